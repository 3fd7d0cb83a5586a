// The streaming half of AVIFile: the whole-file request, time-range requests,
// the response callbacks that write media bytes in place and keep the index
// current, and the retry policy.

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QMutexLocker>
#include <QTemporaryFile>
#include <QUrl>
#include <QUrlQuery>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "common/download_thread.h"
#include "common/http_header.h"
#include "dddownload/request_header.h"
#include "moviefileparser/avi/avifile.h"
#include "moviefileparser/avi/avifile_messages.h"
#include "moviefileparser/avi/avimoviereader.h"
#include "moviefileparser/avi/timerangerequestthread.h"

namespace {

namespace msg {
using namespace avifile_msg;  // the texts other parts of the file report as well
const char* const kTempFile = QT_TRANSLATE_NOOP(
    "AVIFile",
    "Could not create a temporary file for downloading. Your disk may be full or you might not have "
    "sufficient permissions.");
const char* const kSaveVideo = QT_TRANSLATE_NOOP("AVIFile", "Could not save downloaded video to the hard disk.");
const char* const kNotVerified = QT_TRANSLATE_NOOP("AVIFile", "Could not verify the identity of the server.");
const char* const kIncomplete = QT_TRANSLATE_NOOP("AVIFile", "An incomplete file was provided by the server.");
const char* const kServerError = QT_TRANSLATE_NOOP("AVIFile", "An error occured while downloading the video: %1 %2");
const char* const kNotAvailable =
    QT_TRANSLATE_NOOP("AVIFile", "This video is not yet available. Please try again later.");
const char* const kProxyRefused =
    QT_TRANSLATE_NOOP("AVIFile", "The proxy server refused the user name and password in the proxy settings.");
const char* const kRefused = QT_TRANSLATE_NOOP("AVIFile", "Could not download the video: %1.");
}  // namespace msg

QString Text(const char* text) { return QCoreApplication::translate("AVIFile", text); }

QString WithError(const char* text, const QIODevice* device) {
  return Text(text) + QStringLiteral(" (") + device->errorString() + QLatin1Char(')');
}

constexpr unsigned kWholeMovie = 2147483647;  // ms: "to the end of the movie"
constexpr qint64 kMaxRefusalText = 64 * 1024;  // bytes of a 403 body that are read

// Writes all n bytes. A write that stops short (a disk that fills up half-way
// through) leaves no error behind; writing the rest once more does, so the
// device's error text says why.
bool WriteAll(QIODevice* device, const char* data, qint64 n) {
  while (n > 0) {
    const qint64 written = device->write(data, n);
    if (written <= 0) return false;
    data += written;
    n -= written;
  }
  return true;
}

void Drain(AVIFile::ResponseBody* body, char* buffer) {
  while (body->Available() > 0) {
    if (body->Read(buffer, std::min(body->Available(), AVIFile::kCopyBufferSize)) <= 0) return;
  }
}

class ClientBody : public AVIFile::ResponseBody {
 public:
  explicit ClientBody(HttpClient* http) : http_(http) {}
  qint64 Available() override { return http_->bytesAvailable(); }
  qint64 Read(char* data, qint64 max_size) override { return http_->read(data, max_size); }
  void Abort() override { http_->abort(); }

 private:
  HttpClient* http_;
};

}  // namespace

AVIFile::~AVIFile() {
  // The running request is told to end at once, while the range threads
  // are waited for.
  StopDownloads();
  // Range threads first: one that is inside its request deletes the running
  // download, whose callbacks schedule nothing once closing_ is set.
  QList<TimeRangeRequestThread*> threads;
  {
    QMutexLocker lock(&primary_reader_mutex_);
    closing_ = true;
    if (range_request_thread_ != nullptr) threads << range_request_thread_;
    threads << finished_range_threads_;
    range_request_thread_ = nullptr;
    finished_range_threads_.clear();
    for (TimeRangeRequestThread* thread : threads) thread->Cancel();
  }
  qDeleteAll(threads);
  QMutexLocker lock(&download_mutex_);
  DeleteRunningRequest();
  delete request_header_;
  request_header_ = nullptr;
}

void AVIFile::StopDownloads() {
  // No lock that a request holds while it waits, nor one a reader holds:
  // the callbacks that are running give up as soon as they see the flag,
  // and a pending range request sees it before it asks.
  std::lock_guard lock(running_request_mutex_);
  downloads_stopped_ = true;
  if (download_thread_ != nullptr) download_thread_->Stop();
}

void AVIFile::WaitForStoppedDownloads() {
  // A request that is being started meanwhile holds download_mutex_, and
  // starts nothing once the downloads are stopped.
  QMutexLocker lock(&download_mutex_);
  DeleteRunningRequest();
}

void AVIFile::DeleteRunningRequest() {
  DownloadThread* thread;
  {
    std::lock_guard lock(running_request_mutex_);
    thread = download_thread_;
    download_thread_ = nullptr;
  }
  // The thread's destructor ends the request and waits for a callback that
  // is running; stopping_ turns its finish callback into a no-op.
  stopping_ = true;
  delete thread;
  stopping_ = false;
}

void AVIFile::StartRequest(DownloadThread* thread) {
  {
    std::lock_guard lock(running_request_mutex_);
    if (!downloads_stopped_) {
      download_thread_ = thread;
      thread->start(QThread::LowPriority);
      return;
    }
  }
  delete thread;  // never started: ends at once
}

bool AVIFile::IsServiceHost(const QString& url, const QString& domain) {
  const QUrl parsed(url);
  const QString host = parsed.host();
  const QString scheme = parsed.scheme().toLower();
  if (!parsed.isValid() || host.isEmpty() || domain.isEmpty()) return false;
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return false;
  return host.compare(domain, Qt::CaseInsensitive) == 0 ||
         host.endsWith(QLatin1Char('.') + domain, Qt::CaseInsensitive);
}

int AVIFile::download_error() {
  QMutexLocker lock(&mutex_);
  return download_error_;
}

QString AVIFile::download_error_message() {
  QMutexLocker lock(&mutex_);
  return download_error_message_;
}

int AVIFile::RetryDelay(int count, int base_ms, int max_ms) {
  const int n = std::clamp(count, 0, 40);
  const qint64 delay = static_cast<qint64>(base_ms) << n;
  return static_cast<int>(std::min<qint64>(delay, max_ms));
}

int AVIFile::ResetDownload() {
  DeleteRunningRequest();

  auto temp = std::make_unique<QTemporaryFile>();
  const bool opened = temp->open();
  QMutexLocker lock(&mutex_);
  if (!opened) {
    download_error_message_ = Text(msg::kTempFile);
    return IO_ERROR;
  }
  temp_file_ = std::move(temp);
  download_initialized_ = false;
  response_status_ = 0;
  response_dropping_ = false;
  response_progress_ = false;
  response_position_ = write_position_ = bytes_remaining_ = -1;
  response_riff_header_ = RIFFChunkHeader();
  response_zorv_list_ = ZorvListChunk();
  response_header_list_ = AVIHeaderListChunk();
  response_movi_header_ = RIFFChunkHeader();
  response_zorv_position_ = response_header_list_position_ = response_movi_position_ = -1;
  return OK;
}

namespace {

// Starts a GET of `url` for `file` with the service's request header.
// `header` receives the new header (the caller owns it).
DownloadThread* StartGet(DownloaderInterface* file, const QString& url, const QString& sid, int timeout_ms,
                         HttpRequestHeader** header) {
  const QUrl parsed(url);
  const QString path =
      QString::fromLatin1(parsed.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority));
  *header = CreateRequestHeader(QStringLiteral("GET"), parsed.host(), path.isEmpty() ? QStringLiteral("/") : path);
  if (!sid.isEmpty()) (*header)->setValue(QStringLiteral("Cookie"), QStringLiteral("SID=") + sid);
  auto* thread = new DownloadThread(file, url, *header, QByteArray());
  thread->SetTimeout(timeout_ms);
  return thread;
}

}  // namespace

int AVIFile::StartDownload() {
  QMutexLocker lock(&download_mutex_);
  const int result = ResetDownload();
  if (result != OK) return result;
  range_begin_ms_ = 0;
  range_length_ms_ = kWholeMovie;
  delete request_header_;
  request_header_ = nullptr;
  QString sid;
  {
    QMutexLocker file_lock(&mutex_);
    sid = sid_;
  }
  StartRequest(StartGet(this, url_, sid, download_timeout_ms_, &request_header_));
  return OK;
}

int AVIFile::RequestTimeRange(unsigned begin_ms, unsigned length_ms, TimeRangeRequestThread* requester) {
  QMutexLocker lock(&download_mutex_);
  // A thread replaced while it waited for this lock asks for nothing.
  if (requester != nullptr && requester->cancelled()) return OK;
  // A download that ended for good asks for nothing until the movie is
  // opened again; one that was stopped, never again.
  if (download_ended_ || downloads_stopped_) return OK;
  const int result = ResetDownload();
  // The deleted download may have scheduled its next range on its way out:
  // this request replaces that one too.
  CancelPendingRangeRequest(requester);
  if (result != OK) return result;
  if (length_ms == 0) return OK;

  QString url;
  QString sid;
  unsigned start_ms;
  {
    QMutexLocker file_lock(&mutex_);
    url = url_;
    sid = sid_;
    start_ms = start_time_ms_;
  }
  // "begin" is a time of the whole movie, "len" a duration: the file's own
  // times are moved by the time of its first frame.
  QUrl parsed(url);
  QUrlQuery query(parsed);
  query.removeQueryItem(QStringLiteral("begin"));
  query.removeQueryItem(QStringLiteral("len"));
  query.addQueryItem(QStringLiteral("begin"), QString::number(static_cast<quint64>(begin_ms) + start_ms));
  query.addQueryItem(QStringLiteral("len"), QString::number(length_ms));
  parsed.setQuery(query);

  range_begin_ms_ = begin_ms;
  range_length_ms_ = length_ms;
  delete request_header_;
  request_header_ = nullptr;
  StartRequest(StartGet(this, parsed.toString(QUrl::FullyEncoded), sid, download_timeout_ms_, &request_header_));
  return OK;
}

void AVIFile::CancelPendingRangeRequest(TimeRangeRequestThread* keep) {
  QMutexLocker lock(&primary_reader_mutex_);
  // Threads cancelled earlier are deleted once they have ended; nobody
  // waits here for one that is still running.
  for (auto it = finished_range_threads_.begin(); it != finished_range_threads_.end();) {
    if ((*it)->isFinished()) {
      delete *it;
      it = finished_range_threads_.erase(it);
    } else {
      ++it;
    }
  }
  TimeRangeRequestThread* thread = range_request_thread_;
  if (thread == nullptr || thread == keep) return;
  range_request_thread_ = nullptr;
  thread->Cancel();
  finished_range_threads_ << thread;
}

void AVIFile::ScheduleRangeRequest(unsigned begin_ms, unsigned length_ms, int delay_ms) {
  CancelPendingRangeRequest();
  QMutexLocker lock(&primary_reader_mutex_);
  if (closing_ || download_ended_ || downloads_stopped_) return;
  if (range_request_thread_ != nullptr) {
    range_request_thread_->Cancel();
    finished_range_threads_ << range_request_thread_;
  }
  range_request_thread_ = new TimeRangeRequestThread(this, begin_ms, length_ms, delay_ms);
  range_request_thread_->start();
}

bool AVIFile::GetNextMissingRange(int* begin_ms, int* length_ms) {
  if (IsComplete()) return false;
  bool tail_missing;
  {
    ReadersFirstLock::Reader index_lock(&index_lock_);
    const QVector<IndexEntry>& video = index_.video_entries();
    const QVector<IndexEntry>& audio = index_.audio_entries();
    tail_missing = (!video.isEmpty() && (video.last().flags & kNotDownloadedFlag)) ||
                   (!audio.isEmpty() && (audio.last().flags & kNotDownloadedFlag));
  }
  const QList<quint32> b = GetSegmentBoundaries();
  auto set = [&](quint32 begin, quint32 length) {
    *begin_ms = static_cast<int>(std::min<quint32>(begin, kWholeMovie));
    *length_ms = static_cast<int>(std::min<quint32>(length, kWholeMovie));
    return true;
  };
  if (!b.isEmpty() && b.at(0) != 0) return set(0, b.at(0));

  bool has_reader;
  unsigned video_position = 0;
  unsigned audio_position = 0;
  {
    QMutexLocker lock(&primary_reader_mutex_);
    has_reader = primary_reader_ != nullptr;
    if (has_reader) {
      video_position = primary_reader_->GetVideoPosition();
      audio_position = primary_reader_->GetAudioPosition();
    }
  }
  const bool has_audio = audio_codec_type_ != 0;
  for (qsizetype k = 1; k < b.size(); k += 2) {
    if (!(b.at(k) < movie_length_ || tail_missing)) continue;
    if (!has_reader || b.at(k) >= video_position || (has_audio && b.at(k) >= audio_position)) {
      return set(b.at(k), k == b.size() - 1 ? kWholeMovie : b.at(k + 1) - b.at(k));
    }
  }
  if (b.size() < 2) return set(0, kWholeMovie);
  return set(b.at(1), b.size() > 2 ? b.at(2) - b.at(1) : kWholeMovie);
}

int AVIFile::GetLengthToNextSegment(unsigned begin) {
  const QList<quint32> b = GetSegmentBoundaries();
  for (qsizetype k = 0; k < b.size(); k += 2) {
    if (b.at(k) > begin) return static_cast<int>(std::min<quint32>(b.at(k) - begin, kWholeMovie));
  }
  return static_cast<int>(kWholeMovie);
}

void AVIFile::PrimaryReaderReads() {
  // A partly downloaded movie asks for its next missing part as soon as it
  // is read, so that the rest arrives while the part on disk plays, not
  // only once playback has run into the gap. Once: later requests come from
  // seeks and from each finished request.
  if (!is_local_ || primary_reader_asked_.exchange(true)) return;
  SeekedToPresentPart();
}

bool AVIFile::RequestTimeRangeForSeek(unsigned target_ms) {
  primary_reader_asked_ = true;
  if (!range_requests_possible_ || download_ended_ || downloads_stopped_) return false;
  {
    ReadersFirstLock::Writer index_lock(&index_lock_);
    seek_begin_ms_ = target_ms;
    seek_response_entry_ = -1;
  }
  // The result is not checked: a request that cannot start leaves the
  // reader answering DATA_NOT_READY.
  RequestTimeRange(target_ms, static_cast<unsigned>(GetLengthToNextSegment(target_ms)));
  retry_count_ = 0;
  return true;
}

void AVIFile::SeekedToPresentPart() {
  primary_reader_asked_ = true;
  if (!range_requests_possible_ || download_ended_ || downloads_stopped_) return;
  int begin = 0;
  int length = 0;
  if (!GetNextMissingRange(&begin, &length)) return;
  // A request that runs to the end of the movie ends where any other such
  // request ends.
  auto end = [](quint64 b, quint64 l) { return l >= kWholeMovie ? quint64{kWholeMovie} << 1 : b + l; };
  if (end(static_cast<quint64>(begin), static_cast<quint64>(length)) == end(range_begin_ms_, range_length_ms_)) {
    return;
  }
  RequestTimeRange(static_cast<unsigned>(begin), static_cast<unsigned>(length));
  retry_count_ = 0;
}

int AVIFile::ResponseVideoEntry(int* entry) {
  // The caller holds index_lock_ for reading.
  if (seek_response_entry_ < 0) return DATA_NOT_READY;
  *entry = seek_response_entry_;
  return OK;
}

void AVIFile::FailResponse(int status, const QString& text) {
  response_status_ = status;
  download_error_message_ = text;
  response_dropping_ = true;
}

void AVIFile::HandleDownloadedPackets(HttpClient* http, const HttpResponseHeader& response_header) {
  ClientBody body(http);
  HandleResponseData(&body, response_header.statusCode());
}

bool AVIFile::FileStillReachable() {
  // The open handle goes on writing into a file that was deleted, or whose
  // folder was: the movie would arrive whole into nothing. The path must
  // still name the very file we write.
  struct stat open_file {};
  struct stat named {};
  if (!file_ || ::fstat(file_->handle(), &open_file) != 0) return true;  // nothing to compare
  return ::stat(QFile::encodeName(path_).constData(), &named) == 0 && named.st_dev == open_file.st_dev &&
         named.st_ino == open_file.st_ino;
}

void AVIFile::HandleResponseData(ResponseBody* body, int status_code) {
  QMutexLocker lock(&mutex_);
  // A stopped file writes nothing more: its readers keep what is on disk.
  if (downloads_stopped_) response_dropping_ = true;
  if (!response_dropping_) {
    if (!download_initialized_) {
      if (CollectResponseHeaders(body, status_code)) UpdateIndexWhileDownloading();
    } else {
      WriteResponseBody(body);
      if (!response_dropping_) UpdateIndexWhileDownloading();
    }
  }
  if (!response_dropping_ && download_initialized_ && !FileStillReachable()) {
    FailResponse(IO_ERROR, Text(msg::kSaveVideo) + QStringLiteral(" (") + qt_error_string(ENOENT) + QLatin1Char(')'));
  }
  // A failed response ends at once, whatever the server still has to send;
  // its end keeps the failure.
  if (response_dropping_) {
    body->Abort();
    Drain(body, copy_buffer_.get());
  }
}

bool AVIFile::CollectResponseHeaders(ResponseBody* body, int status_code) {
  char* buffer = copy_buffer_.get();
  if (!temp_file_->seek(temp_file_->size())) {
    FailResponse(IO_ERROR, WithError(msg::kSaveVideo, temp_file_.get()));
    return false;
  }
  for (qint64 left = body->Available(); left > 0;) {
    const qint64 n = body->Read(buffer, std::min(left, kCopyBufferSize));
    if (n <= 0) break;
    if (!WriteAll(temp_file_.get(), buffer, n)) {
      FailResponse(IO_ERROR, WithError(msg::kSaveVideo, temp_file_.get()));
      return false;
    }
    left -= n;
  }
  // Other statuses keep their body in temp_file_ for the finish handler.
  if (status_code != 200) return false;
  if (!temp_file_->flush()) {
    FailResponse(IO_ERROR, WithError(msg::kSaveVideo, temp_file_.get()));
    return false;
  }

  QString text;
  int result = ParseHeaders(&text, temp_file_.get(), &response_riff_header_, &response_zorv_list_,
                            &response_header_list_, &response_movi_header_, &response_zorv_position_,
                            &response_header_list_position_, &response_movi_position_);
  if (result == DATA_NOT_READY) return false;
  if (result != OK) {
    FailResponse(result, text);
    return false;
  }
  if (!initialized_) {
    result = SetUpFromHeaders();
    if (result != OK) {
      // The final file exists only when this set-up made it.
      if (file_) {
        file_->close();
        file_.reset();
        QFile::remove(path_);
      }
      FailResponse(result, error_message_);
      return false;
    }
    Q_ASSERT(initialized_);
  }

  // Where this response's frames and bytes belong. Every value comes from
  // the server: it must point inside the file's streams and "movi" list
  // before anything is written.
  const ZDATChunk* response_zdat = response_zorv_list_.zdat.get();
  const ZDATChunk* file_zdat = zorv_list_.zdat.get();
  qint64 video_offset = 0;
  qint64 audio_offset = 0;
  qint64 byte_offset = 0;
  if (response_zdat != nullptr) {
    if (file_zdat == nullptr) {
      FailResponse(INVALID_DATA, Text(msg::kInvalidStreams));
      return false;
    }
    video_offset = static_cast<qint64>(response_zdat->first_video_frame) - file_zdat->first_video_frame;
    audio_offset = static_cast<qint64>(response_zdat->first_audio_frame) - file_zdat->first_audio_frame;
    byte_offset = static_cast<qint64>(static_cast<quint32>(response_zdat->movi_offset)) -
                  static_cast<quint32>(file_zdat->movi_offset);
  }
  qint64 video_count;
  qint64 audio_count;
  {
    ReadersFirstLock::Reader index_lock(&index_lock_);
    video_count = index_.video_entries().size();
    audio_count = index_.audio_entries().size();
  }
  const qint64 movi_end = movi_position_ + static_cast<qint64>(movi_header_.size) + 8;
  const qint64 position = movi_position_ + byte_offset + 12;
  if (video_offset < 0 || video_offset > video_count || audio_offset < 0 || audio_offset > audio_count ||
      byte_offset < 0 || position > movi_end || response_movi_header_.size < 4) {
    FailResponse(INVALID_DATA, Text(msg::kInvalidStreams));
    return false;
  }

  response_position_ = position;
  {
    // A reader that was let go may hold the index and never come back: a
    // stop does not wait for it.
    ReadersFirstLock::Writer index_lock(&index_lock_, downloads_stopped_);
    if (!index_lock.held()) {
      response_dropping_ = true;
      return false;
    }
    index_.AddResponseSegments(static_cast<int>(video_offset), static_cast<int>(audio_offset), position);
    if (range_begin_ms_ == seek_begin_ms_) seek_response_entry_ = static_cast<int>(video_offset);
  }
  bytes_remaining_ = std::min<qint64>(static_cast<qint64>(response_movi_header_.size) - 4, movi_end - position);

  // The media bytes that came with the headers, never more than belong to
  // the file's "movi" list.
  if (!file_->seek(position)) {
    FailResponse(IO_ERROR, WithError(msg::kSaveVideo, file_.get()));
    return false;
  }
  if (!temp_file_->seek(response_movi_position_ + 12)) {
    FailResponse(IO_ERROR, WithError(msg::kSaveVideo, temp_file_.get()));
    return false;
  }
  while (bytes_remaining_ > 0) {
    const qint64 left = temp_file_->size() - temp_file_->pos();
    if (left <= 0) break;
    const qint64 n = std::min({left, bytes_remaining_, kCopyBufferSize});
    if (temp_file_->read(buffer, n) != n) {
      FailResponse(IO_ERROR, WithError(msg::kSaveVideo, temp_file_.get()));
      return false;
    }
    if (!WriteAll(file_.get(), buffer, n)) {
      FailResponse(IO_ERROR, WithError(msg::kSaveVideo, file_.get()));
      return false;
    }
    bytes_remaining_ -= n;
  }
  // A full disk may show only when the written bytes leave the buffer.
  if (!file_->flush()) {
    FailResponse(IO_ERROR, WithError(msg::kSaveVideo, file_.get()));
    return false;
  }
  write_position_ = file_->pos();
  download_initialized_ = true;
  return true;
}

void AVIFile::WriteResponseBody(ResponseBody* body) {
  char* buffer = copy_buffer_.get();
  if (!file_->seek(write_position_)) {
    FailResponse(IO_ERROR, WithError(msg::kSaveVideo, file_.get()));
    return;
  }
  qint64 available = body->Available();
  while (available > 0 && bytes_remaining_ > 0) {
    const qint64 n = std::min({available, bytes_remaining_, kCopyBufferSize});
    if (body->Read(buffer, n) != n) {
      FailResponse(IO_ERROR, Text(msg::kSaveVideo));
      return;
    }
    if (!WriteAll(file_.get(), buffer, n)) {
      FailResponse(IO_ERROR, WithError(msg::kSaveVideo, file_.get()));
      return;
    }
    available -= n;
    bytes_remaining_ -= n;
  }
  if (!file_->flush()) {
    FailResponse(IO_ERROR, WithError(msg::kSaveVideo, file_.get()));
    return;
  }
  write_position_ = file_->pos();
  // The response's own index and whatever follows its media are not ours.
  if (bytes_remaining_ == 0) Drain(body, buffer);
}

void AVIFile::UpdateIndexWhileDownloading() {
  Q_ASSERT(download_initialized_);
  if (!file_->flush() || !file_->seek(movi_position_)) {
    FailResponse(IO_ERROR, WithError(msg::kUpdateIndexStreaming, file_.get()));
    return;
  }
  ReadersFirstLock::Writer index_lock(&index_lock_, downloads_stopped_);
  if (!index_lock.held()) {
    // Stopped: the bytes written stay placeholders, as if never downloaded.
    response_dropping_ = true;
    return;
  }
  const std::list<int> video_before = index_.video_segment_boundaries();
  const std::list<int> audio_before = index_.audio_segment_boundaries();
  const bool ok = index_.UpdateWhileDownloading(write_position_, file_.get());
  if (video_before != index_.video_segment_boundaries() || audio_before != index_.audio_segment_boundaries()) {
    response_progress_ = true;
  }
  // The new entries reach the disk before anyone sees them as downloaded.
  if (!file_->flush()) {
    FailResponse(IO_ERROR, WithError(msg::kUpdateIndexStreaming, file_.get()));
    return;
  }
  if (!ok) FailResponse(INVALID_DATA, Text(msg::kInvalidStreams));
}

void AVIFile::ScheduleRetry() {
  unsigned begin = range_begin_ms_;
  unsigned length = range_length_ms_;
  // What the failed request brought stays: the retry asks for the rest of its
  // range. A server that ignores "begin" sends the movie from its start
  // again, as it would anyway.
  if (initialized_ && range_requests_possible_ && !FirstMissingPart(&begin, &length)) {
    int next_begin = 0;
    int next_length = 0;
    if (!GetNextMissingRange(&next_begin, &next_length)) return;  // nothing left to fetch
    begin = static_cast<unsigned>(next_begin);
    length = static_cast<unsigned>(next_length);
  }
  ScheduleRangeRequest(begin, length, RetryDelay(retry_count_, retry_base_ms_, retry_max_ms_));
  ++retry_count_;
}

bool AVIFile::FirstMissingPart(unsigned* begin_ms, unsigned* length_ms) {
  const bool to_end = *length_ms >= kWholeMovie;
  const quint64 end = to_end ? quint64{movie_length_} : quint64{*begin_ms} + *length_ms;
  quint64 from = *begin_ms;
  const QList<quint32> b = GetSegmentBoundaries();
  for (qsizetype k = 0; k + 1 < b.size(); k += 2) {
    if (b.at(k) <= from && from < b.at(k + 1)) {
      from = b.at(k + 1);
      break;
    }
  }
  if (from >= end) return false;
  const quint64 to_next = static_cast<quint64>(GetLengthToNextSegment(static_cast<unsigned>(from)));
  *begin_ms = static_cast<unsigned>(from);
  *length_ms = static_cast<unsigned>(std::min(to_end ? quint64{kWholeMovie} : end - from, to_next));
  return true;
}

void AVIFile::Handle403(const QString& reason_phrase) {
  QHash<QString, QString> values;
  if (temp_file_->seek(0)) {
    const QString body = QString::fromUtf8(temp_file_->read(kMaxRefusalText));
    for (const QString& line : body.split(QLatin1Char('\n'))) {
      const qsizetype colon = line.indexOf(QLatin1Char(':'));
      if (colon < 0) continue;
      const QString key = line.left(colon).trimmed();
      const QString value = line.mid(colon + 1).trimmed();
      if (key.isEmpty() || value.isEmpty()) continue;
      values[key] += value;
    }
  }
  const QString text = values.value(QStringLiteral("Error-Message"));
  if (!text.isEmpty()) {
    download_error_message_ = text;
  } else {
    download_error_message_ = Text(msg::kServerError).arg(403).arg(reason_phrase);
  }
}

void AVIFile::EndDownload(int status) {
  // Called with mutex_ held.
  download_error_ = status;
  download_ended_ = true;
  CancelPendingRangeRequest();
}

QString AVIFile::GetDownloadFailure() {
  // Polled by the interface: no lock while the download goes on.
  if (!download_ended_) return QString();
  QMutexLocker lock(&mutex_);
  if (!download_ended_ || !initialized_) return QString();
  return download_error_message_;
}

void AVIFile::HandleDownloadFinished(HttpClient* http, int result) {
  QMutexLocker lock(&mutex_);
  if (stopping_ || downloads_stopped_) return;
  const bool set_up = initialized_;
  if (result != kDownloadOk) {
    emit DownloadErrorOccurred();
    if (result == kDownloadSslError) {
      download_error_message_ = Text(msg::kNotVerified);
      EndDownload(SERVER_NOT_VERIFIED);
      return;
    }
    if (response_status_ != 0) {
      // The response failed on our side (a file that cannot be written, a
      // response that does not parse) and was aborted: asking again would
      // fail the same way, or download the same bytes again for nothing.
      EndDownload(response_status_);
      return;
    }
    if (result == kDownloadHttpError && http->isRefused()) {
      download_error_message_ = Text(msg::kRefused).arg(http->errorString());
      EndDownload(SERVER_ERROR);
      return;
    }
    if (result == kDownloadHttpError) std::fprintf(stderr, "%s\n", qPrintable(http->errorString()));
    ScheduleRetry();
    return;
  }

  if (http->isTunnelRefused()) {
    // The proxy refused the HTTPS tunnel (401, 403 or 407): whatever its
    // status, it is the proxy's word on the credentials, and the same
    // credentials get the same answer.
    download_error_message_ = Text(msg::kProxyRefused);
    EndDownload(SERVER_ERROR);
    return;
  }
  const HttpResponseHeader& response = http->lastResponse();
  switch (response.statusCode()) {
    case 200: {
      if (response_status_ != 0) {
        EndDownload(response_status_);
        return;
      }
      if (!set_up) {
        download_error_message_ = Text(msg::kIncomplete);
        EndDownload(INVALID_DATA);
        return;
      }
      if (!file_->seek(index_position_)) {
        download_error_message_ = WithError(msg::kMoviRead, file_.get());
        EndDownload(IO_ERROR);
        return;
      }
      int begin = 0;
      int length = 0;
      if (range_requests_possible_ && GetNextMissingRange(&begin, &length)) {
        if (response_progress_) {
          ScheduleRangeRequest(static_cast<unsigned>(begin), static_cast<unsigned>(length), 0);
          retry_count_ = 0;
        } else {
          // Nothing of the gap arrived: asking again at once would loop.
          ScheduleRangeRequest(static_cast<unsigned>(begin), static_cast<unsigned>(length),
                               RetryDelay(retry_count_, retry_base_ms_, retry_max_ms_));
          ++retry_count_;
        }
      }
      return;
    }
    case 403:
      Handle403(response.reasonPhrase());
      EndDownload(SERVER_ERROR);
      return;
    case 404:
      download_error_message_ = Text(msg::kNotAvailable);
      EndDownload(VIDEO_NOT_AVAILABLE);
      return;
    case 407:
      // The proxy wants other credentials: the same ones get the same answer.
      download_error_message_ = Text(msg::kProxyRefused);
      EndDownload(SERVER_ERROR);
      return;
    case 503:
      emit DownloadErrorOccurred();
      ScheduleRetry();
      return;
    default:
      std::fprintf(stderr, "%d %s\n", response.statusCode(), qPrintable(response.reasonPhrase()));
      download_error_message_ = Text(msg::kServerError).arg(response.statusCode()).arg(response.reasonPhrase());
      EndDownload(SERVER_ERROR);
      return;
  }
}
