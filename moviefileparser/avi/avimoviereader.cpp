/*
 * Each reader reads packets through its own unbuffered handle on the movie's path and keeps a
 * video and an audio entry index into the file's index. The file does the reading in ReadPacketAt,
 * taking the reader's mutex and then the index lock, the same order Seek uses. Seek turns a time
 * into entry indices and moves video back to a key frame. The primary reader is the one
 * CreateReader registers while no other is primary. When it seeks into a part not yet on disk, it
 * asks the file to download that part. On its next read it moves its video index to the entry
 * where the response begins.
 */
#include "moviefileparser/avi/avimoviereader.h"

#include <QCoreApplication>
#include <QFile>

#include "common/packet.h"
#include "moviefileparser/avi/avifile_messages.h"

namespace {

const char* const kBadVideoPacket = QT_TRANSLATE_NOOP("AVIFile", "A corrupt video packet was found.");
const char* const kBigVideoPacket =
    QT_TRANSLATE_NOOP("AVIFile", "A corrupt video packet was found. The packet was too large.");
const char* const kReadVideoPacket = QT_TRANSLATE_NOOP("AVIFile", "An error occurred while reading a video packet.");
const char* const kBadAudioPacket = QT_TRANSLATE_NOOP("AVIFile", "A corrupt audio packet was found.");
const char* const kBigAudioPacket =
    QT_TRANSLATE_NOOP("AVIFile", "A corrupt audio packet was found. The packet was too large.");
const char* const kReadAudioPacket = QT_TRANSLATE_NOOP("AVIFile", "An error occurred while reading a audio packet.");
const char* const kNotKeyFrame =
    QT_TRANSLATE_NOOP("AVIFile", "The file appears to be invalid. The first frame was not a key frame.");
using avifile_msg::kUnsupported;

// Translates in the "AVIFile" context, the same context the QT_TRANSLATE_NOOP texts above are
// marked in.
QString Text(const char* text) { return QCoreApplication::translate("AVIFile", text); }

}  // namespace

// `primary` comes from CreateReader and only makes this reader notify the file and request missing
// parts.
AVIFile::AVIMovieReader::AVIMovieReader(AVIFile* avi_file, const QString& path, bool primary)
    : file_(std::make_unique<QFile>(path)), avi_file_(avi_file), is_primary_(primary) {
  // A failed open shows at the first read.
  file_->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

// Clears the file's primary reader if it is this one, so the next reader created can become
// primary.
AVIFile::AVIMovieReader::~AVIMovieReader() { avi_file_->ForgetPrimaryReader(this); }

int AVIFile::AVIMovieReader::PeekVideoPacket(Packet* packet) {
  // Peek and Read both tell the file first; they differ only in `advance`, which decides whether
  // the entry index moves.
  if (is_primary_) avi_file_->PrimaryReaderReads();
  return avi_file_->ReadVideoPacketAt(this, packet, false);
}
int AVIFile::AVIMovieReader::ReadVideoPacket(Packet* packet) {
  if (is_primary_) avi_file_->PrimaryReaderReads();
  return avi_file_->ReadVideoPacketAt(this, packet, true);
}
int AVIFile::AVIMovieReader::PeekAudioPacket(Packet* packet) {
  if (is_primary_) avi_file_->PrimaryReaderReads();
  return avi_file_->ReadAudioPacketAt(this, packet, false);
}
int AVIFile::AVIMovieReader::ReadAudioPacket(Packet* packet) {
  if (is_primary_) avi_file_->PrimaryReaderReads();
  return avi_file_->ReadAudioPacketAt(this, packet, true);
}

unsigned AVIFile::AVIMovieReader::GetVideoPosition() {
  const unsigned rate = avi_file_->GetVideoRate();
  // A rate of 0 returns 0 rather than dividing by it.
  if (rate == 0) return 0;
  return MulDiv(static_cast<quint32>(video_index_), avi_file_->GetVideoScale(), 1000, rate);
}

unsigned AVIFile::AVIMovieReader::GetAudioPosition() {
  const unsigned sample_rate = avi_file_->GetAudioSampleRate();
  // No audio stream, or a zero sample rate, gives 0.
  if (avi_file_->GetAudioCodecType() == 0 || sample_rate == 0) return 0;
  return MulDiv(static_cast<quint32>(audio_index_), avi_file_->GetSamplesPerAudioFrame(), 1000, sample_rate);
}

QString AVIFile::AVIMovieReader::GetErrorMessage() {
  // Guarded because ReadPacketAt's failures write the text too, on the reading thread.
  QMutexLocker lock(&error_mutex_);
  return error_message_;
}

void AVIFile::AVIMovieReader::SetError(const QString& text) {
  QMutexLocker lock(&error_mutex_);
  error_message_ = text;
}

int AVIFile::AVIMovieReader::Seek(unsigned ms) {
  QMutexLocker lock(&mutex_);
  const unsigned length = avi_file_->GetMovieLength();
  unsigned target = ms;
  // The target is clamped to the last millisecond: length 10000 and ms 12000 give 9999; an empty
  // length gives 0.
  if (target >= length) target = length == 0 ? 0 : length - 1;

  // Rate, scale and sample rate are never 0 in a file that was set up.
  const unsigned rate = avi_file_->GetVideoRate();
  const unsigned scale = avi_file_->GetVideoScale();
  if (rate == 0 || scale == 0) {
    SetError(Text(kUnsupported));
    return MovieFile::INVALID_DATA;
  }
  // 64-bit so target * rate cannot overflow: 1500 ms at rate 30, scale 1 gives entry 1500*30/1000
  // = 45.
  const quint64 video = static_cast<quint64>(target) * rate / (static_cast<quint64>(scale) * 1000);
  quint64 audio = 0;
  const unsigned samples = avi_file_->GetSamplesPerAudioFrame();
  if (samples != 0) {
    // Audio frame = target * sample rate / (samples per frame * 1000): 1500 ms at 48000 Hz with
    // 1152 samples gives 62. With 0 samples per frame, the audio index stays 0.
    audio = static_cast<quint64>(target) * avi_file_->GetAudioSampleRate() / (static_cast<quint64>(samples) * 1000);
  }
  const bool has_audio = avi_file_->GetAudioCodecType() != 0;

  bool missing;
  {
    ReadersFirstLock::Reader index_lock(&avi_file_->index_lock_);
    const QVector<IndexEntry>& video_entries = avi_file_->index_.video_entries();
    const QVector<IndexEntry>& audio_entries = avi_file_->index_.audio_entries();
    // A target beyond the index is an error; the audio bound is checked only when the file has
    // audio.
    if (video >= static_cast<quint64>(video_entries.size()) ||
        (has_audio && audio >= static_cast<quint64>(audio_entries.size()))) {
      SetError(Text(kUnsupported));
      return MovieFile::INVALID_DATA;
    }
    // The part is missing if either stream's entry lacks its data.
    missing = (video_entries.at(static_cast<int>(video)).flags & kNotDownloadedFlag) != 0 ||
              (has_audio && (audio_entries.at(static_cast<int>(audio)).flags & kNotDownloadedFlag) != 0);
  }

  if (missing) {
    // Only the primary reader, and only when range requests are possible, asks for the part; every
    // other case waits with DATA_NOT_READY.
    if (is_primary_ && avi_file_->range_requests_possible_) {
      // A repeated seek to the same target returns at once instead of replacing the request
      // already made for it.
      if (target == last_requested_ms_) return MovieFile::OK;
      if (avi_file_->RequestTimeRangeForSeek(target)) {
        // The video index is left for ReadPacketAt to take from the response, since the response
        // may begin at another entry; audio is set now.
        resync_video_ = true;
        audio_index_ = static_cast<int>(audio);
        last_requested_ms_ = target;
        return MovieFile::OK;
      }
    }
    return MovieFile::DATA_NOT_READY;
  }

  resync_video_ = false;
  // Lets the file fetch the next gap after this downloaded part.
  if (is_primary_) avi_file_->SeekedToPresentPart();
  int video_index = static_cast<int>(video);
  {
    // Back to the key frame at or before the target.
    ReadersFirstLock::Reader index_lock(&avi_file_->index_lock_);
    const QVector<IndexEntry>& entries = avi_file_->index_.video_entries();
    while (video_index > 0 && (entries.at(video_index).flags & kKeyFrameFlag) == 0) --video_index;
    // An entry 0 that is not a key frame is refused unless it is empty (size 0).
    if (video_index == 0 && (entries.at(0).flags & kKeyFrameFlag) == 0 && entries.at(0).size != 0) {
      SetError(Text(kNotKeyFrame));
      return MovieFile::INVALID_DATA;
    }
  }
  video_index_ = video_index;
  audio_index_ = static_cast<int>(audio);
  return MovieFile::OK;
}

void AVIFile::ForgetPrimaryReader(AVIMovieReader* reader) {
  QMutexLocker lock(&primary_reader_mutex_);
  if (primary_reader_ == reader) primary_reader_ = nullptr;
}

MovieReader* AVIFile::CreateReader() {
  QMutexLocker lock(&primary_reader_mutex_);
  // A reader is primary only while no other primary exists; later readers stay secondary even
  // after the primary goes away.
  const bool primary = primary_reader_ == nullptr;
  auto* reader = new AVIMovieReader(this, path_, primary);
  if (primary) primary_reader_ = reader;
  return reader;
}

int AVIFile::ReadVideoPacketAt(AVIMovieReader* reader, Packet* packet, bool advance) {
  return ReadPacketAt(reader, packet, advance, true);
}

int AVIFile::ReadAudioPacketAt(AVIMovieReader* reader, Packet* packet, bool advance) {
  return ReadPacketAt(reader, packet, advance, false);
}

int AVIFile::ReadPacketAt(AVIMovieReader* reader, Packet* packet, bool advance, bool video) {
  // The reader's lock before the index lock, as in Seek.
  QMutexLocker reader_lock(&reader->mutex_);
  ReadersFirstLock::Reader index_lock(&index_lock_);
  // After a seek request, both streams wait until the response reports its first video entry.
  if (reader->resync_video_) {
    int entry = 0;
    if (ResponseVideoEntry(&entry) != OK) return DATA_NOT_READY;
    reader->resync_video_ = false;
    reader->video_index_ = entry;
  }
  const int index = video ? reader->video_index_.load() : reader->audio_index_.load();
  const QVector<IndexEntry>& entries = video ? index_.video_entries() : index_.audio_entries();
  // A negative index or one past the last entry is the end of the stream.
  if (index < 0 || index >= entries.size()) return END_OF_STREAM;
  const IndexEntry& entry = entries.at(index);
  if (entry.flags & kNotDownloadedFlag) return DATA_NOT_READY;

  const QString suffix = QStringLiteral(" (# %1)").arg(index);
  auto fail = [&](const char* text, int status) {
    QMutexLocker lock(&reader->error_mutex_);
    reader->error_message_ = Text(text) + suffix;
    return status;
  };
  const char* read_error = video ? kReadVideoPacket : kReadAudioPacket;
  // Index offsets count from the list's type field, 8 bytes past the start of the "movi" list.
  const qint64 position = movi_position_ + 8 + entry.offset;
  QFile* file = reader->file_.get();
  // Unbuffered: no bytes are kept between reads that a download could have
  // overwritten since. A handle that did not open at first is tried again.
  RIFFChunkHeader header;
  // A handle that failed to open is retried on each read until it opens.
  if ((!file->isOpen() && !file->open(QIODevice::ReadOnly | QIODevice::Unbuffered)) || !file->seek(position) ||
      !header.Read(file)) {
    return fail(read_error, IO_ERROR);
  }
  // The chunk must be a plain chunk whose id belongs to the stream asked for.
  const bool id_ok = header.kind == RIFFChunkHeader::kChunk &&
                     (video ? IsVideoChunkId(header.fourcc) : IsAudioChunkId(header.fourcc));
  if (!id_ok) return fail(video ? kBadVideoPacket : kBadAudioPacket, INVALID_DATA);
  if (header.size > kMaxPacketSize) return fail(video ? kBigVideoPacket : kBigAudioPacket, INVALID_DATA);
  // Exactly the chunk's data: a decoder given the pad byte after an odd
  // chunk takes it for part of the picture.
  const quint32 n = header.size;
  packet->Resize(n);
  if (n > 0 && file->read(packet->data, n) != static_cast<qint64>(n)) return fail(read_error, IO_ERROR);
  // The time is taken before advancing, so it is the time of this packet's own entry.
  packet->time_ms = video ? reader->GetVideoPosition() : reader->GetAudioPosition();
  packet->chunk_id = header.fourcc;
  // A peek leaves the index where it was, so the next read returns the same packet.
  if (advance) {
    if (video) {
      ++reader->video_index_;
    } else {
      ++reader->audio_index_;
    }
  }
  return OK;
}
