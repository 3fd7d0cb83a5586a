/*
 * Opens an AVI movie, either from a local file or from a download that grows in a temporary file,
 * parses its RIFF headers, builds or reads its frame index, and reads and writes a metadata chunk.
 * Initialize picks the path: a local file is parsed at once, while a streaming one starts a
 * download and returns DATA_NOT_READY. SetUpFromHeaders works on the local file or, when
 * streaming, on the temporary file, and derives codecs, sizes, timing and the index. mutex_ guards
 * set-up state and error_message_; index_lock_ guards index_. The file is laid out as RIFF header,
 * optional zorv list, header list, movi list, index, then the ZMET metadata chunk, and each append
 * patches the RIFF size.
 */
#include "moviefileparser/avi/avifile.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QUrl>

#include <algorithm>

#include "common/file_downloader.h"
#include "moviefileparser/avi/avifile_messages.h"
#include "player/movie_metadata.h"

namespace {

// The user-visible texts of the movie file. They are translated where they
// are reported.
namespace msg {
using namespace avifile_msg;  // the texts other parts of the file report as well
// QT_TRANSLATE_NOOP only marks the text for extraction; the pointer still holds the untranslated
// English, which Text turns into the user's language.
const char* const kFileNotFound = QT_TRANSLATE_NOOP("AVIFile", "File not found.");
const char* const kNoPermission = QT_TRANSLATE_NOOP("AVIFile", "Insufficient permissions to read file.");
const char* const kUnknownError = QT_TRANSLATE_NOOP("AVIFile", "An unknown error occurred.");
const char* const kReadMetadata =
    QT_TRANSLATE_NOOP("AVIFile", "An error occurred while trying to read the movie's metadata.");
const char* const kMetadataCorrupt = QT_TRANSLATE_NOOP("AVIFile", "This file's metadata is corrupt.");
const char* const kSaveMetadata =
    QT_TRANSLATE_NOOP("AVIFile", "An error occurred while trying to save the movie's metadata.");
// Used only inside the save-metadata error, when the chunk at metadata_position_ is not "ZMET".
const char* const kUnknownChunk = QT_TRANSLATE_NOOP("AVIFile", "Unknown chunk found.");
const char* const kRiffRead =
    QT_TRANSLATE_NOOP("AVIFile", "An error occurred while reading from file's riff header.");
const char* const kRiffCorrupt = QT_TRANSLATE_NOOP("AVIFile", "The file's riff header is corrupt.");
const char* const kZorvHdrlRead =
    QT_TRANSLATE_NOOP("AVIFile", "An error occurred while reading from file's zorv/hdrl header.");
const char* const kHdrlRead =
    QT_TRANSLATE_NOOP("AVIFile", "An error occurred while reading from file's hdrl header.");
const char* const kHdrlCorrupt = QT_TRANSLATE_NOOP("AVIFile", "The file's hdrl list is corrupt.");
const char* const kNoStreams =
    QT_TRANSLATE_NOOP("AVIFile", "The file does not contain any audio or video streams.");
const char* const kJunkRead =
    QT_TRANSLATE_NOOP("AVIFile", "An error occurred while reading from the file's junk section.");
const char* const kCopyTemp = QT_TRANSLATE_NOOP("AVIFile", "Could not copy temp file to final location.");
const char* const kDiskFull =
    QT_TRANSLATE_NOOP("AVIFile", "Could not save file to the hard disk. The disk may be full.");
const char* const kIndexRead = QT_TRANSLATE_NOOP("AVIFile", "An error occurred while reading the file's index.");
const char* const kIndexCorrupt = QT_TRANSLATE_NOOP("AVIFile", "The file's index is corrupt.");
const char* const kIndexWrite = QT_TRANSLATE_NOOP("AVIFile", "An error occurred while writing the file's index.");
const char* const kIndexGenerate = QT_TRANSLATE_NOOP(
    "AVIFile", "An error occurred while generating the file's index. The file may be corrupt.");
const char* const kNotComplete =
    QT_TRANSLATE_NOOP("AVIFile", "The file is not complete. Please try redownloading it.");
}  // namespace msg

// The context must be "AVIFile", the same as in the marks above, or the lookup finds no
// translation and returns the English text.
QString Text(const char* text) { return QCoreApplication::translate("AVIFile", text); }

// The text followed by the failing device's own error string.
QString WithError(const char* text, const QIODevice* device) {
  // Only for devices that can report an error string; texts about corrupt data use Text alone.
  return Text(text) + QStringLiteral(" (") + device->errorString() + QLatin1Char(')');
}


constexpr quint32 kMpegLayer3 = 0x55;
// Serves as movie_length_ for a streaming file until ComputeLength replaces it with the value from
// the headers.
constexpr unsigned kUnknownLength = 2147483647;  // ms, while the headers are unknown

}  // namespace

AVIFile::AVIFile(const QString& path) : MovieFile(path) { Reset(); }

AVIFile::AVIFile(const QString& url, const QString& path) : MovieFile(url, path) { Reset(); }

// Puts every field into its not-set-up state: -1 means a file offset is not known yet, and 0 rates
// mark timing as unusable (GetSegmentBoundaries tests video_rate_). Both constructors call it, so
// a new object always begins here.
void AVIFile::Reset() {
  initialized_ = false;
  initialize_started_ = false;
  error_message_.clear();
  zorv_position_ = header_list_position_ = movi_position_ = index_position_ = metadata_position_ = -1;
  download_initialized_ = false;
  start_time_ms_ = 0;
  response_status_ = 0;
  download_error_ = 0;
  response_position_ = write_position_ = bytes_remaining_ = -1;
  range_begin_ms_ = range_length_ms_ = 0;
  is_service_url_ = range_requests_possible_ = stopping_ = download_ended_ = false;
  primary_reader_ = nullptr;
  // Each Reset allocates a fresh buffer of kCopyBufferSize; CopyTempFile relies on it being
  // present.
  copy_buffer_ = std::make_unique<char[]>(kCopyBufferSize);
  retry_count_ = 0;
  video_codec_ = audio_codec_ = 0;
  video_codec_type_ = audio_codec_type_ = 1;
  height_ = width_ = 0;
  video_rate_ = video_scale_ = audio_sample_rate_ = audio_channels_ = 0;
  movie_length_ = video_frame_count_ = audio_frame_count_ = samples_per_audio_frame_ = 0;
}

int AVIFile::Initialize(const QString& sid) {
  // Fast return once set up; the check is repeated at 131 under the lock, since a download
  // callback may finish the set-up in between.
  if (initialized_) return OK;
  {
    // The download callbacks take the same lock, so the set-up from a first
    // response never overlaps this.
    QMutexLocker lock(&mutex_);
    if (!sid.isEmpty()) sid_ = sid;
    if (initialized_) return OK;
    // A download that has already failed reports its stored code and text on every later call.
    if (download_error_ != 0) {
      error_message_ = download_error_message_;
      return download_error_;
    }
    // A streaming set-up runs only once; later calls wait with DATA_NOT_READY until the headers
    // have arrived. A local file is never marked pending, because it is parsed within this call.
    if (initialize_started_ && !is_local_) return DATA_NOT_READY;
    initialize_started_ = true;
    if (is_local_) return InitializeLocal();
    // Placeholder length until the headers say how long the movie is.
    movie_length_ = kUnknownLength;
  }
  // Without mutex_: starting a request takes download_mutex_, which comes
  // before it.
  return InitializeStreaming();
}

int AVIFile::InitializeLocal() {
  const QFileInfo info(path_);
  if (!info.exists()) {
    error_message_ = Text(msg::kFileNotFound);
    return IO_ERROR;
  }
  if (!info.isReadable()) {
    error_message_ = Text(msg::kNoPermission);
    return IO_ERROR;
  }
  file_ = std::make_unique<QFile>(path_);
  // Read-write is tried first so a generated index and metadata can be written into the file; if
  // that fails, a read-only open still lets the movie play.
  if (!file_->open(QIODevice::ReadWrite) && !file_->open(QIODevice::ReadOnly)) {
    error_message_ = Text(msg::kUnknownError);
    return IO_ERROR;
  }
  return SetUpFromHeaders();
}

// Success here only means the download started, so the caller is told the data is not ready; a
// failure copies the download's message under mutex_.
int AVIFile::InitializeStreaming() {
  const int result = StartDownload();
  if (result != OK) {
    QMutexLocker lock(&mutex_);
    error_message_ = download_error_message_;
    return result;
  }
  return DATA_NOT_READY;
}

// Parses again from offset 0 on every call and clears its outputs first, so a streaming caller can
// repeat it as the temporary file grows. It returns DATA_NOT_READY whenever the device is still
// shorter than the next thing to read, INVALID_DATA for wrong structure and IO_ERROR for failed
// reads. The positions it writes are where each chunk begins.
int AVIFile::ParseHeaders(QString* error_message, QIODevice* device, RIFFChunkHeader* riff_header,
                          ZorvListChunk* zorv_list, AVIHeaderListChunk* header_list,
                          RIFFChunkHeader* movi_header, qint64* zorv_position, qint64* header_list_position,
                          qint64* movi_position) {
  error_message->clear();
  zorv_list->Clear();
  auto need = [device](qint64 n) { return device->size() >= n; };
  // A list header is 12 bytes with its type: every peek at a header that may
  // be a list waits for 12, or a response cut there would read as corrupt.
  constexpr qint64 kHeader = 12;

  if (!need(8)) return DATA_NOT_READY;
  // The RIFF header must be a RIFF chunk of form type "AVI "; any other file is refused before
  // anything else is read.
  if (!device->seek(0) || !riff_header->Read(device)) {
    *error_message = WithError(msg::kRiffRead, device);
    return IO_ERROR;
  }
  if (!riff_header->Is(RIFFChunkHeader::kRiff, FourCC("AVI "))) {
    *error_message = Text(msg::kRiffCorrupt);
    return INVALID_DATA;
  }

  RIFFChunkHeader next;
  if (!need(device->pos() + kHeader)) return DATA_NOT_READY;
  if (!next.Peek(device)) {
    *error_message = Text(msg::kZorvHdrlRead);
    return IO_ERROR;
  }
  // The zorv list is optional: without it, the same position is read as the header list below.
  if (next.Is(RIFFChunkHeader::kList, FourCC("zorv"))) {
    const qint64 start = device->pos();
    *zorv_position = start;
    // The whole list must be present before it is parsed, not just its header.
    if (!need(next.End(start))) return DATA_NOT_READY;
    if (!zorv_list->Read(device, next.End(start))) {
      *error_message = Text(msg::kZorvHdrlRead);
      return INVALID_DATA;
    }
  }

  if (!need(device->pos() + kHeader)) return DATA_NOT_READY;
  if (!next.Peek(device)) {
    *error_message = Text(msg::kHdrlRead);
    return IO_ERROR;
  }
  {
    const qint64 start = device->pos();
    *header_list_position = start;
    if (!need(next.End(start))) return DATA_NOT_READY;
    if (!header_list->Read(device, next.End(start))) {
      *error_message = Text(msg::kHdrlCorrupt);
      return INVALID_DATA;
    }
  }
  // A header list that names neither a video nor an audio stream is refused here; SetUpFromHeaders
  // still requires video.
  if (!header_list->video_stream && !header_list->audio_stream) {
    *error_message = Text(msg::kNoStreams);
    return INVALID_DATA;
  }

  // Skips every chunk between the header list and "movi", such as JUNK padding, by seeking to its
  // end. It waits for each skipped chunk to arrive completely, so the next header is read from
  // data that is really there.
  for (;;) {
    const qint64 start = device->pos();
    if (!need(start + kHeader)) return DATA_NOT_READY;
    if (!next.Peek(device)) {
      *error_message = Text(msg::kJunkRead);
      return IO_ERROR;
    }
    if (next.Is(RIFFChunkHeader::kList, FourCC("movi"))) {
      if (!need(start + kHeader)) return DATA_NOT_READY;
      if (!movi_header->Peek(device)) {
        *error_message = Text(msg::kMoviRead);
        return IO_ERROR;
      }
      if (!movi_header->Is(RIFFChunkHeader::kList, FourCC("movi"))) {
        *error_message = Text(msg::kInvalidStreams);
        return INVALID_DATA;
      }
      *movi_position = start;
      return OK;
    }
    if (!need(next.End(start))) return DATA_NOT_READY;
    if (!device->seek(next.End(start))) {
      *error_message = Text(msg::kJunkRead);
      return IO_ERROR;
    }
  }
}

// Copies the downloaded temporary file to path_ in chunks of kCopyBufferSize. It returns the
// still-open copy, or nullptr when the target already exists, cannot be opened, or any read, write
// or flush fails.
std::unique_ptr<QFile> AVIFile::CopyTempFile() {
  // Through the open temporary file: asking it for its name would give the
  // unnamed file one in the temporary folder, which a killed player leaves
  // behind. Like the temporary file the copy is the user's alone, and a file
  // that is already there is never written over.
  auto target = std::make_unique<QFile>(path_);
  if (!target->open(QIODevice::ReadWrite | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
    return nullptr;
  }
  char* buffer = copy_buffer_.get();
  bool ok = temp_file_->seek(0);
  while (ok) {
    const qint64 n = temp_file_->read(buffer, kCopyBufferSize);
    // read returns 0 at the end of the file, which means success; a negative value is a read
    // error.
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    ok = target->write(buffer, n) == n;
  }
  if (ok && target->flush()) return target;
  target->close();
  // The target was created by NewOnly above, so this removes only this function's own partial
  // copy, never an existing file.
  QFile::remove(path_);  // made above
  return nullptr;
}

// Validates the parsed headers, then fills the codec, size and timing fields. For a local file it
// reads or generates the index and the metadata url; for a streaming file it lays out the final
// file with placeholders. The video stream is required, because all timing is derived from its
// rate and scale.
int AVIFile::SetUpFromHeaders() {
  QIODevice* device = is_local_ ? static_cast<QIODevice*>(file_.get()) : temp_file_.get();
  Q_ASSERT(device != nullptr);
  int result = ParseHeaders(&error_message_, device, &riff_header_, &zorv_list_, &header_list_, &movi_header_,
                            &zorv_position_, &header_list_position_, &movi_position_);
  // A local file does not grow, so data that is not there yet means the file is truncated.
  if (is_local_ && result == DATA_NOT_READY) {
    error_message_ = Text(msg::kNotComplete);
    return INVALID_DATA;
  }
  if (result != OK) return result;

  // Timing needs the video stream's rate and scale and, for audio, a sample
  // rate: a file without them cannot be timed or seeked.
  const AVIStreamListChunk* video = header_list_.video_stream.get();
  const AVIStreamListChunk* audio = header_list_.audio_stream.get();
  if (video == nullptr) {
    error_message_ = Text(msg::kUnsupported);
    return INVALID_DATA;
  }
  if (video->stream_header->rate == 0 || video->stream_header->scale == 0 ||
      (audio != nullptr && audio->stream_format->wave->samples_per_second == 0)) {
    error_message_ = Text(msg::kHdrlCorrupt);
    return INVALID_DATA;
  }

  video_codec_ = static_cast<int>(video->stream_header->handler);
  // Type 2 marks the "divx" handler and 1 any other; these values are what the codec-type getters
  // report.
  video_codec_type_ = video->stream_header->handler == FourCC("divx") ? 2 : 1;
  if (audio != nullptr) {
    quint32 handler = audio->stream_header->handler;
    // Common muxers write 0 or 1 as the audio handler; the wave format's tag
    // names the codec then.
    if (handler == 0 || handler == 1) handler = audio->stream_format->wave->format_tag;
    audio_codec_ = static_cast<int>(handler);
    // 0x55 is the WAVE format tag for MPEG layer 3, so type 2 is MP3 audio; type 0 below means
    // there is no audio, which ComputeLength and GetSegmentBoundaries test.
    audio_codec_type_ = handler == kMpegLayer3 ? 2 : 1;
  } else {
    audio_codec_type_ = 0;
  }
  height_ = static_cast<int>(header_list_.main_header.height);
  width_ = static_cast<int>(header_list_.main_header.width);
  video_rate_ = video->stream_header->rate;
  video_scale_ = video->stream_header->scale;
  video_frame_count_ = video->stream_header->length;
  if (audio != nullptr) {
    audio_sample_rate_ = audio->stream_format->wave->samples_per_second;
    audio_channels_ = audio->stream_format->wave->channels;
    audio_frame_count_ = audio->stream_header->length;
    // MP3 frames hold 1152 samples at 32000 Hz and above and 576 below; other audio gets 0, which
    // ComputeLength and GetSegmentBoundaries use when timing audio frames.
    samples_per_audio_frame_ = audio_codec_type_ != 2 ? 0 : audio_sample_rate_ < 32000 ? 576 : 1152;
  } else {
    audio_sample_rate_ = audio_channels_ = audio_frame_count_ = samples_per_audio_frame_ = 0;
  }

  // The index chunk follows the movi list: its 8-byte header plus its size. For example, a list at
  // 2048 with size 1000 puts the index at 3056.
  index_position_ = movi_position_ + static_cast<qint64>(movi_header_.size) + 8;

  if (is_local_) {
    // ReadWrite includes the WriteOnly bit, so a generated index is written back only when the
    // read-write open at 157 succeeded.
    result = LoadIndex(file_->openMode().testFlag(QIODevice::WriteOnly));
    if (result == OK) {
      {
        ReadersFirstLock::Reader index_lock(&index_lock_);
        // The metadata chunk is expected right after the index chunk.
        metadata_position_ = index_position_ + index_.ChunkSize();
      }
      MovieMetadata metadata;
      if (ReadMetadata(&metadata) == OK) url_ = metadata.values.value(QStringLiteral("url"));
      // A metadata chunk that does not read leaves no error behind the set-up.
      error_message_.clear();
    }
  } else {
    // Every chunk takes at least its 8-byte header in the "movi" list: stream
    // lengths beyond that are corrupt and are refused before anything is
    // allocated or written.
    const quint64 movi_room = movi_header_.size >= 4 ? (movi_header_.size - 4) / 8 : 0;
    const quint64 announced = static_cast<quint64>(video_frame_count_) + audio_frame_count_;
    if (announced > movi_room || announced > kMaxAnnouncedEntries) {
      error_message_ = Text(msg::kInvalidStreams);
      return INVALID_DATA;
    }
    std::unique_ptr<QFile> copy = CopyTempFile();
    if (!copy) {
      error_message_ = Text(msg::kCopyTemp);
      return IO_ERROR;
    }
    {
      ReadersFirstLock::Writer index_lock(&index_lock_);
      // Placeholder entries for every announced frame exist before any data arrives, so the index
      // covers the whole movie while it downloads.
      index_.AddPlaceholders(static_cast<int>(video_frame_count_), static_cast<int>(audio_frame_count_));
    }
    file_ = std::move(copy);
    const qint64 movi_end = movi_position_ + static_cast<qint64>(movi_header_.size) + 8;
    qint64 needed;
    {
      ReadersFirstLock::Reader index_lock(&index_lock_);
      needed = movi_position_ + static_cast<qint64>(movi_header_.size) + index_.header().size + 100000016;
    }
    const qint64 available = GetFreeDiskSpace(QFileInfo(path_).absolutePath());
    // Resizing to the end of the movi list reserves its room up front, so the index appended after
    // it stays in place as chunks are written in.
    if (available < needed || !file_->resize(movi_end)) {
      error_message_ = Text(msg::kDiskFull);
      return IO_ERROR;
    }
    if (!file_->seek(file_->size()) || !AppendIndex()) {
      error_message_ = Text(msg::kUpdateIndexStreaming);
      return IO_ERROR;
    }
  }

  ClassifyUrl();
  ComputeLength();
  if (zorv_list_.zdat) {
    // The first video frame's number is turned into milliseconds the same way frame times are.
    start_time_ms_ = MulDiv(zorv_list_.zdat->first_video_frame, video_scale_, 1000, video_rate_);
  }
  // Only a result of OK marks the file as set up; any other result leaves the next Initialize to
  // try again.
  initialized_ = result == OK;
  return result;
}

void AVIFile::ComputeLength() {
  // A frame lasts scale * 1000 / rate ms, and the last one is shown for its
  // time too: 1500 frames at 25 a second last 60000 ms, not 59960.
  const quint32 video_ms = MulDiv(video_frame_count_, video_scale_, 1000, video_rate_);
  if (audio_codec_type_ == 0) {
    movie_length_ = video_ms;
    return;
  }
  // For example, 2584 MP3 frames of 1152 samples at 44100 Hz last about 67500 ms; the shorter of
  // the two streams sets the movie's length.
  const quint32 audio_ms = MulDiv(audio_frame_count_, samples_per_audio_frame_, 1000, audio_sample_rate_);
  movie_length_ = std::min(video_ms, audio_ms);
}

// With the main header's index flag set, it reads the index found at index_position_; otherwise it
// builds one by scanning the movi list. Either way the frame counts are then taken from the index,
// replacing the header lengths. write_generated_index allows a built index to be appended to the
// file.
int AVIFile::LoadIndex(bool write_generated_index) {
  Q_ASSERT(index_position_ > 0);
  if (header_list_.main_header.flags & AVIMainHeaderChunk::kHasIndexFlag) {
    if (!file_->seek(index_position_)) {
      error_message_ = Text(msg::kIndexRead);
      return IO_ERROR;
    }
    ReadersFirstLock::Writer index_lock(&index_lock_);
    if (!index_.Read(file_.get())) {
      error_message_ = Text(msg::kIndexCorrupt);
      return INVALID_DATA;
    }
  } else {
    if (!file_->seek(movi_position_)) {
      error_message_ = Text(msg::kIndexWrite);
      return IO_ERROR;
    }
    bool append = false;
    {
      ReadersFirstLock::Writer index_lock(&index_lock_);
      // A generation resumes after what an earlier attempt indexed; anything
      // else (say a partly read "idx1") starts over.
      if (index_.video_segment_boundaries().size() > 2 || index_.audio_segment_boundaries().size() > 2) {
        index_.AddPlaceholders(0, 0);
      }
      if (!index_.Generate(file_.get())) {
        error_message_ = Text(msg::kIndexGenerate);
        return INVALID_DATA;
      }
      // Only a complete "movi" list that is the last thing in the file gets
      // the index behind it: anything else there would be overwritten.
      const qint64 size = file_->size();
      // The file must end exactly at the index position, and the RIFF size must match the file
      // size, so nothing after the movi list can be overwritten.
      append = write_generated_index && index_.GeneratedToListEnd() && size == index_position_ &&
               size == static_cast<qint64>(riff_header_.size) + 8;
    }
    if (append && (!file_->seek(index_position_) || !AppendIndex())) {
      error_message_ = Text(msg::kIndexWrite);
      return IO_ERROR;
    }
  }
  ReadersFirstLock::Reader index_lock(&index_lock_);
  video_frame_count_ = static_cast<unsigned>(index_.video_entries().size());
  audio_frame_count_ = static_cast<unsigned>(index_.audio_entries().size());
  return OK;
}

// Writes index_ at the current position, then sets the index flag in the main header and the RIFF
// size field. It returns false if any step fails, and the file may then be partly updated.
bool AVIFile::AppendIndex() {
  {
    ReadersFirstLock::Reader index_lock(&index_lock_);
    if (!index_.Write(file_.get())) return false;
  }
  // The index is the last thing in the file and the form ends with it. (A
  // streaming file's first response announces the size of the whole served
  // file, which already counts an index and more.)
  if (!file_->flush()) return false;
  const qint64 riff_size = file_->size() - 8;
  bool ok = file_->seek(header_list_position_ + 32) &&
            WriteLE32(file_.get(), header_list_.main_header.flags | AVIMainHeaderChunk::kHasIndexFlag);
  // Offset 4 holds the RIFF size, which counts everything after the first 8 bytes: a 10000-byte
  // file gets 9992.
  ok = ok && file_->seek(4) && WriteLE32(file_.get(), static_cast<quint32>(riff_size));
  return ok && file_->flush();
}

// Range requests are possible only for a writable file whose url is a valid, non-empty address on
// the service host, and either on the download path or carrying both begin= and len= parameters.
void AVIFile::ClassifyUrl() {
  is_service_url_ = url_.contains(QLatin1String("/videodownload"));
  const bool has_begin = url_.contains(QLatin1String("&begin=")) || url_.contains(QLatin1String("?begin="));
  const bool has_len = url_.contains(QLatin1String("&len=")) || url_.contains(QLatin1String("?len="));
  range_requests_possible_ = file_ && file_->openMode().testFlag(QIODevice::WriteOnly) &&
                             QUrl(url_).isValid() && !url_.isEmpty() && IsServiceHost(url_, service_domain_) &&
                             (is_service_url_ || (has_begin && has_len));
}

// Returns the time ranges, in ms, that both video and audio have downloaded, as begin/end pairs.
// The two boundary lists hold frame-number pairs and are walked like a merge. For example, video
// frames 0 to 100 at 25 per second give 0 to 4000 ms; with audio at 0 to 3000 ms the result is 0,
// 3000, and only the audio pair advances.
QList<quint32> AVIFile::GetSegmentBoundaries() {
  std::list<int> video;
  std::list<int> audio;
  {
    ReadersFirstLock::Reader index_lock(&index_lock_);
    video = index_.video_segment_boundaries();
    audio = index_.audio_segment_boundaries();
  }
  Q_ASSERT(video.size() % 2 == 0 && audio.size() % 2 == 0);
  QList<quint32> result;
  if (video_rate_ == 0) return result;  // not set up
  auto video_ms = [this](int k) { return MulDiv(static_cast<quint32>(k), video_scale_, 1000, video_rate_); };
  auto audio_ms = [this](int k) {
    return MulDiv(static_cast<quint32>(k), samples_per_audio_frame_, 1000, audio_sample_rate_);
  };
  if (audio_codec_type_ == 0 || audio_sample_rate_ == 0) {
    for (int k : video) result.append(video_ms(k));
    return result;
  }
  auto v = video.begin();
  auto a = audio.begin();
  while (v != video.end() && a != audio.end()) {
    const quint32 vb = video_ms(*v), ve = video_ms(*std::next(v));
    const quint32 ab = audio_ms(*a), ae = audio_ms(*std::next(a));
    // Empty ranges on either side are skipped.
    if (vb == ve) {
      std::advance(v, 2);
      continue;
    }
    if (ab == ae) {
      std::advance(a, 2);
      continue;
    }
    const quint32 b = std::max(vb, ab);
    const quint32 e = std::min(ve, ae);
    if (b < e) {
      result << b << e;
      // The pair that ends first is finished; when both end at once, both move on.
      if (ve <= ae) std::advance(v, 2);
      if (ae <= ve) std::advance(a, 2);
    } else if (vb >= ab) {
      std::advance(a, 2);
    } else {
      std::advance(v, 2);
    }
  }
  return result;
}

// Complete means the first jointly downloaded range reaches the movie's length and neither
// stream's last index entry is still marked as not downloaded.
bool AVIFile::IsComplete() {
  bool last_missing = false;
  {
    ReadersFirstLock::Reader index_lock(&index_lock_);
    const QVector<IndexEntry>& video = index_.video_entries();
    const QVector<IndexEntry>& audio = index_.audio_entries();
    last_missing = (!video.isEmpty() && (video.last().flags & kNotDownloadedFlag)) ||
                   (!audio.isEmpty() && (audio.last().flags & kNotDownloadedFlag));
  }
  const QList<quint32> boundaries = GetSegmentBoundaries();
  return boundaries.size() >= 2 && boundaries.at(1) >= movie_length_ && !last_missing;
}

QString AVIFile::GetErrorMessage() {
  QMutexLocker lock(&mutex_);
  return error_message_;
}

// Returns a copy taken under the reader lock, so the caller may use it while the index changes.
QVector<IndexEntry> AVIFile::VideoIndexEntries() {
  ReadersFirstLock::Reader index_lock(&index_lock_);
  return index_.video_entries();
}

QVector<IndexEntry> AVIFile::AudioIndexEntries() {
  ReadersFirstLock::Reader index_lock(&index_lock_);
  return index_.audio_entries();
}

// Returns OK with no values when there is no file yet or no metadata chunk, and NOT_PRESENT when
// the chunk found there is not "ZMET". The values are cleared first, so a failure leaves them
// empty.
int AVIFile::ReadMetadata(MovieMetadata* metadata) {
  metadata->values.clear();
  QMutexLocker lock(&mutex_);
  if (!file_ || metadata_position_ < 0 || metadata_position_ >= file_->size()) return OK;
  if (!file_->seek(metadata_position_)) {
    error_message_ = WithError(msg::kReadMetadata, file_.get());
    return IO_ERROR;
  }
  if (!metadata_header_.Read(file_.get())) {
    error_message_ = Text(msg::kReadMetadata);
    return IO_ERROR;
  }
  if (!metadata_header_.Is(RIFFChunkHeader::kChunk, FourCC("ZMET"))) return NOT_PRESENT;
  // The size field is outside input: the text must lie in the file and stay
  // within what a metadata text can be before anything is allocated.
  const qint64 n = metadata_header_.size;
  if (n > MovieMetadata::kMaxTextSize) {
    error_message_ = Text(msg::kMetadataCorrupt);
    return INVALID_DATA;
  }
  QBuffer buffer;
  if (!buffer.open(QIODevice::ReadWrite)) {
    error_message_ = WithError(msg::kReadMetadata, &buffer);
    return IO_ERROR;
  }
  const QByteArray text = file_->read(n);
  // A short read from the file also fails here, because fewer than n bytes get written to the
  // buffer.
  if (buffer.write(text) != n || !buffer.seek(0)) {
    error_message_ = WithError(msg::kReadMetadata, &buffer);
    return IO_ERROR;
  }
  if (!metadata->Parse(&buffer)) {
    error_message_ = Text(msg::kMetadataCorrupt);
    return INVALID_DATA;
  }
  return OK;
}

// Appends an empty "ZMET" header at the end of the file if there is no metadata chunk yet, or
// checks the existing one. It then writes the text after the header, trims the file to the chunk's
// end, and patches the chunk and RIFF sizes.
int AVIFile::SaveMetadata(const MovieMetadata& metadata) {
  QMutexLocker lock(&mutex_);
  if (index_position_ <= 0 || !file_) {
    // Not set up: there is no place for the chunk yet.
    error_message_ = Text(msg::kSaveMetadata);
    return IO_ERROR;
  }
  if (metadata_position_ <= 0) {
    const qint64 end = file_->size();
    if (!file_->seek(end) || !file_->write("ZMET", 4) || !WriteLE32(file_.get(), 0)) {
      error_message_ = WithError(msg::kSaveMetadata, file_.get());
      return IO_ERROR;
    }
    metadata_position_ = end;
  } else {
    if (!file_->seek(metadata_position_)) {
      error_message_ = WithError(msg::kSaveMetadata, file_.get());
      return IO_ERROR;
    }
    const bool read = metadata_header_.Read(file_.get());
    if (!read || !metadata_header_.Is(RIFFChunkHeader::kChunk, FourCC("ZMET"))) {
      error_message_ = Text(msg::kSaveMetadata) + QStringLiteral(" (") + Text(msg::kUnknownChunk) +
                       QLatin1Char(')');
      return read ? INVALID_DATA : IO_ERROR;
    }
  }
  // The chunk's size is the byte length of the UTF-8 text.
  const int n = metadata.Write(file_.get());
  if (n < 0) {
    error_message_ = Text(msg::kSaveMetadata);
    return IO_ERROR;
  }
  metadata_header_.size = static_cast<quint32>(n);
  // RIFF chunks are padded to an even length: 5 bytes of text end the chunk at metadata_position_
  // + 14. The resize also cuts off any longer text from an earlier save.
  const qint64 end = metadata_position_ + 8 + n + (n & 1);
  const bool ok = file_->resize(end) && file_->seek(metadata_position_ + 4) &&
                  WriteLE32(file_.get(), static_cast<quint32>(n)) && file_->seek(4) &&
                  WriteLE32(file_.get(), static_cast<quint32>(file_->size() - 8)) && file_->flush();
  if (!ok) {
    error_message_ = WithError(msg::kSaveMetadata, file_.get());
    return IO_ERROR;
  }
  return OK;
}
