#pragma once

#include <QMutex>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

#include "common/downloader_interface.h"
#include "moviefileparser/avi/avioldindexchunk.h"
#include "moviefileparser/avi/readers_first_lock.h"
#include "moviefileparser/avi/riffchunks.h"
#include "moviefileparser/moviefile.h"

class QFile;
class QIODevice;
class QTemporaryFile;
class DownloadThread;
class HttpRequestHeader;
class TimeRangeRequestThread;

// A RIFF/AVI movie on disk: local, or filled by a download while it plays.
//
// Layout: "RIFF" form "AVI ", an optional "zorv" list (where the file's part
// lies in the whole movie), "hdrl", other chunks, "movi", "idx1", and the
// "ZMET" metadata chunk at the end.
//
// Locks: `mutex_` (recursive) is held by Initialize for all of its work
// (for a streaming file, up to starting the request, which takes
// `download_mutex_` first), by the download callbacks and by the metadata
// operations, so the set-up never overlaps them. `index_lock_` guards
// `index_`: written while the index changes, read around every look-up. The
// property getters read plain values without a lock: they change only
// during the set-up.
//
// Streaming: the whole-file request and every time-range request deliver
// their bodies to the DownloaderInterface callbacks on the request's own
// thread. Locks, outermost first: `download_mutex_` (a request is being
// started or replaced), `mutex_`, `index_lock_`; `running_request_mutex_`
// is innermost and held for a moment only. `range_lock_` guards the
// primary reader and the pending range-request threads; no thread is ever
// waited for while it is held, and nothing else is taken inside it except
// the primary reader's position, which is lock-free.
//
// A file that is let go while readers may still read it stops its requests
// at once (StopDownloads): a callback that waits for the index gives up
// rather than wait for a reader that may not come back.
class AVIFile : public MovieFile, public DownloaderInterface {
  Q_OBJECT

 public:
  class AVIMovieReader;
  // Body bytes of a response as the handlers read them: the HTTP client's,
  // or a buffer's in tests.
  class ResponseBody {
   public:
    virtual ~ResponseBody() = default;
    virtual qint64 Available() = 0;
    virtual qint64 Read(char* data, qint64 max_size) = 0;
    // Ends the response at once (the HTTP client's abort).
    virtual void Abort() {}
  };
  explicit AVIFile(const QString& path);               // local file
  AVIFile(const QString& url, const QString& path);    // streaming file
  ~AVIFile() override;

  using MovieFile::Initialize;
  int Initialize(const QString& sid) override;

  int GetAudioCodecType() override { return audio_codec_type_; }
  int GetVideoCodecType() override { return video_codec_type_; }
  int GetAudioCodec() override { return audio_codec_; }
  int GetVideoCodec() override { return video_codec_; }
  int GetHeight() override { return height_; }
  int GetWidth() override { return width_; }
  unsigned GetVideoRate() override { return video_rate_; }
  unsigned GetVideoScale() override { return video_scale_; }
  unsigned GetAudioSampleRate() override { return audio_sample_rate_; }
  unsigned GetAudioChannels() override { return audio_channels_; }
  unsigned GetMovieLength() override { return movie_length_; }
  unsigned GetVideoFrameCount() override { return video_frame_count_; }
  unsigned GetAudioFrameCount() override { return audio_frame_count_; }
  unsigned GetSamplesPerAudioFrame() override { return samples_per_audio_frame_; }
  QList<quint32> GetSegmentBoundaries() override;
  bool IsComplete() override;
  MovieReader* CreateReader() override;
  QString GetErrorMessage() override;
  int ReadMetadata(MovieMetadata* metadata) override;
  int SaveMetadata(const MovieMetadata& metadata) override;
  QString GetDownloadFailure() override;
  void StopDownloads() override;
  void WaitForStoppedDownloads() override;

  // DownloaderInterface: every response's data and end, on its download thread.
  void HandleDownloadedPackets(HttpClient* http, const HttpResponseHeader& response_header) override;
  void HandleDownloadFinished(HttpClient* http, int result) override;

  // Starts the download of [begin_ms, begin_ms + length_ms) of the file's
  // time line (ms from the file's first frame); the request names the begin
  // in the service's movie time. Replaces the running request; length 0 only
  // ends it. `requester`: the range-request thread that asks, or null.
  int RequestTimeRange(unsigned begin_ms, unsigned length_ms, TimeRangeRequestThread* requester = nullptr);
  // The next part to download, in file time; false when the movie is complete.
  bool GetNextMissingRange(int* begin_ms, int* length_ms);
  // ms from `begin` to the next downloaded part; 2147483647 when none follows.
  int GetLengthToNextSegment(unsigned begin);
  // Replaces the pending range request by one that waits delay_ms first.
  void ScheduleRangeRequest(unsigned begin_ms, unsigned length_ms, int delay_ms);
  // The delay before retry number `count` + 1: base * 2^count, at most max (ms).
  static int RetryDelay(int count, int base_ms = kRetryBaseMs, int max_ms = kRetryMaxMs);
  // Tests shorten the waits: the retry delay's base and cap, and the
  // inactivity timeout of every request (ms). Before the first request.
  void SetRetryDelays(int base_ms, int max_ms) {
    retry_base_ms_ = base_ms;
    retry_max_ms_ = max_ms;
  }
  void SetDownloadTimeout(int ms) { download_timeout_ms_ = ms; }
  int retry_count() const { return retry_count_; }
  bool range_requests_possible() const { return range_requests_possible_; }
  // The kept failure of the download and its text (0 / null while none).
  int download_error();
  QString download_error_message();
  // True when `url` is a valid http or https URL on `domain` (or a host
  // below it), compared without regard to case. An empty domain matches none.
  static bool IsServiceHost(const QString& url, const QString& domain);

  static constexpr int kRetryBaseMs = 1000;
  static constexpr int kRetryMaxMs = 300000;
  static constexpr int kDownloadTimeoutMs = 60000;

  // Time of the file's first video frame within the whole movie (ms).
  unsigned GetStartTime() const { return start_time_ms_; }
  // Where the lists and chunks start in the file (bytes; -1 when unknown).
  qint64 movi_position() const { return movi_position_; }
  qint64 index_position() const { return index_position_; }
  qint64 metadata_position() const { return metadata_position_; }

  // A copy of the index's entries, taken under the index lock.
  QVector<IndexEntry> VideoIndexEntries();
  QVector<IndexEntry> AudioIndexEntries();

  // The header walk over a file that may still be growing: fills the given
  // records and positions. DATA_NOT_READY (with an empty text) when the
  // device is too short for the next step; never reads into "movi".
  static int ParseHeaders(QString* error_message, QIODevice* device, RIFFChunkHeader* riff_header,
                          ZorvListChunk* zorv_list, AVIHeaderListChunk* header_list,
                          RIFFChunkHeader* movi_header, qint64* zorv_position,
                          qint64* header_list_position, qint64* movi_position);

 protected:
  // Parses the headers of `file_` (local) or `temp_file_` (a streaming file's
  // first response) and sets up properties, length, index and URL. A
  // streaming file also copies the response to its final path, writes the
  // placeholder index there and sizes the "movi" list to its full length.
  int SetUpFromHeaders();
  // A streaming file's first response, copied from `temp_file_` to a new
  // file at `path_`, open for reading and writing; null when it cannot be
  // made or written (nothing is left at `path_` then).
  std::unique_ptr<QFile> CopyTempFile();
  // Reads the "idx1" index, or generates it by walking "movi"; a generated
  // index is appended to the file only when write_generated_index is set and
  // the file ends right after a complete "movi" list.
  int LoadIndex(bool write_generated_index);
  // Writes the index at `file_`'s position and marks the file as indexed.
  bool AppendIndex();
  // Whether `url_` is a download URL of the service and allows range requests.
  void ClassifyUrl();
  // Ends the running request and prepares a fresh temporary file for the
  // next response. Called with `download_mutex_` held.
  int ResetDownload();
  // Ends the running request and waits for its thread. Called with
  // `download_mutex_` held.
  void DeleteRunningRequest();
  // Makes `thread` the running request and starts it, unless the downloads
  // were stopped: then it is deleted unstarted. Called with
  // `download_mutex_` held.
  void StartRequest(DownloadThread* thread);
  // The whole-file request of a streaming file.
  virtual int StartDownload();

  friend class TimeRangeRequestThread;
  // Cancels the pending range request; waits for it only while it has not
  // begun its request. `keep` is left alone. Takes `range_lock_`.
  void CancelPendingRangeRequest(TimeRangeRequestThread* keep = nullptr);
  // Phase one of a response: collects its bytes until its headers parse,
  // sets the file up from the first response and moves the first media bytes
  // in place. False when the response failed (response_status_ set).
  bool CollectResponseHeaders(ResponseBody* body, int status_code);
  void WriteResponseBody(ResponseBody* body);
  void UpdateIndexWhileDownloading();
  // False when `path_` no longer names the file that `file_` writes (it, or
  // its folder, was deleted, moved or replaced). Called with mutex_ held.
  bool FileStillReachable();
  // A response failed in a way that no retry mends: its remaining bytes are
  // read and dropped and its end keeps `response_status_` as the error.
  void FailResponse(int status, const QString& text);
  void ScheduleRetry();
  // The first part of the range [begin_ms, begin_ms + length_ms) that is not
  // on disk, up to the next part that is (file time, ms; a length of
  // 2147483647 runs to the end of the movie); false when the whole range is
  // on disk.
  bool FirstMissingPart(unsigned* begin_ms, unsigned* length_ms);
  // The download ends for good with `status` (its text is in
  // download_error_message_): no request is made any more, not even for a
  // seek, until the movie is opened again. Called with mutex_ held.
  void EndDownload(int status);
  // A refusal: the body's "Error-Message" value, else the status line.
  void Handle403(const QString& reason_phrase);
  // A primary reader's seek landed in a downloaded part: fetch the next gap.
  void SeekedToPresentPart();
  // The primary reader reads a packet (its thread, no lock held): a local
  // file whose reader has not sought yet fetches its next gap.
  void PrimaryReaderReads();

 public:
  // One arrival of a response's body with its HTTP status (the work of
  // HandleDownloadedPackets).
  void HandleResponseData(ResponseBody* body, int status_code);

 protected:

  // Reader support. A primary reader's seek into a part that is not on disk
  // asks for it here; false while no download layer can fetch it (the reader
  // then answers DATA_NOT_READY).
  virtual bool RequestTimeRangeForSeek(unsigned target_ms);
  // After such a request: OK with the video entry at which the response's
  // data begins, DATA_NOT_READY until its data has begun to arrive.
  virtual int ResponseVideoEntry(int* entry);
  // Reads the next packet of a stream for the reader, under the index lock.
  int ReadVideoPacketAt(AVIMovieReader* reader, Packet* packet, bool advance);
  int ReadAudioPacketAt(AVIMovieReader* reader, Packet* packet, bool advance);
  int ReadPacketAt(AVIMovieReader* reader, Packet* packet, bool advance, bool video);
  void ForgetPrimaryReader(AVIMovieReader* reader);

  // Set by the set-up (on the download thread for a streaming file) and read
  // by Initialize on the opening thread before it takes `mutex_`.
  std::atomic<bool> initialized_ = false;
  bool initialize_started_ = false;  // under mutex_
  QString error_message_;
  std::unique_ptr<QFile> file_;
  // A standard mutex, not QRecursiveMutex: Qt's is locked inside the Qt
  // library, where ThreadSanitizer cannot see it.
  std::recursive_mutex mutex_;
  ReadersFirstLock index_lock_;
  RIFFChunkHeader riff_header_;
  ZorvListChunk zorv_list_;
  AVIHeaderListChunk header_list_;
  RIFFChunkHeader movi_header_;
  AVIOldIndexChunk index_;
  RIFFChunkHeader metadata_header_;

  qint64 zorv_position_ = -1;
  qint64 header_list_position_ = -1;
  qint64 movi_position_ = -1;
  qint64 index_position_ = -1;     // the end of the "movi" list
  qint64 metadata_position_ = -1;  // "ZMET"; -1 until known
  unsigned start_time_ms_ = 0;

  // Download state. The response handling that fills it lives with the
  // download layer; the streaming set-up reads `temp_file_`, which holds the
  // first response's bytes.
  std::unique_ptr<QTemporaryFile> temp_file_;
  QMutex download_mutex_;  // held while a request is started
  bool download_initialized_ = false;
  int response_status_ = 0;
  int download_error_ = 0;
  QString download_error_message_;
  qint64 response_position_ = -1;
  qint64 write_position_ = -1;
  qint64 bytes_remaining_ = -1;
  std::atomic<unsigned> range_begin_ms_ = 0;   // the running request's range, file time (ms)
  std::atomic<unsigned> range_length_ms_ = 0;
  bool is_service_url_ = false;
  bool range_requests_possible_ = false;
  std::atomic<bool> stopping_ = false;
  std::atomic<bool> download_ended_ = false;  // set once by EndDownload
  // Set once by StopDownloads: no request is started or written any more.
  std::atomic<bool> downloads_stopped_ = false;
  // Held only for a moment: while the running request is replaced, started
  // or told to stop. Lets StopDownloads reach the running request without
  // `download_mutex_`, which a replacement holds while it waits.
  std::mutex running_request_mutex_;
  std::atomic<bool> primary_reader_asked_ = false;  // a primary reader has sought or read
  QMutex primary_reader_mutex_;  // `range_lock_`: primary_reader_, range_request_thread_, finished_range_threads_, closing_
  AVIMovieReader* primary_reader_ = nullptr;
  TimeRangeRequestThread* range_request_thread_ = nullptr;  // owned; the pending request
  QList<TimeRangeRequestThread*> finished_range_threads_;   // owned; cancelled while requesting
  bool closing_ = false;  // the file is being destroyed: nothing new is scheduled
  DownloadThread* download_thread_ = nullptr;      // owned; changed under both download_mutex_ and running_request_mutex_
  HttpRequestHeader* request_header_ = nullptr;    // owned; the running request's header
  // The response records of the running request and where they lie in temp_file_.
  RIFFChunkHeader response_riff_header_;
  ZorvListChunk response_zorv_list_;
  AVIHeaderListChunk response_header_list_;
  RIFFChunkHeader response_movi_header_;
  qint64 response_zorv_position_ = -1;
  qint64 response_header_list_position_ = -1;
  qint64 response_movi_position_ = -1;
  // The begin (file time, ms) of the range that the primary reader's last
  // seek asked for, and the video entry at which a response for it began
  // (-1 until one has). A retry asks for the same begin; later requests for
  // other gaps leave both alone. Under index_lock_.
  unsigned seek_begin_ms_ = 4294967295u;
  int seek_response_entry_ = -1;
  bool response_dropping_ = false;   // the response failed: its bytes are dropped
  bool response_progress_ = false;   // the response completed at least one chunk
  int retry_base_ms_ = kRetryBaseMs;
  int retry_max_ms_ = kRetryMaxMs;
  int download_timeout_ms_ = kDownloadTimeoutMs;
  std::unique_ptr<char[]> copy_buffer_;  // kCopyBufferSize bytes, reused for every transfer
  QString sid_;
  std::atomic<int> retry_count_ = 0;

  int video_codec_ = 0;
  int audio_codec_ = 0;
  int video_codec_type_ = 1;
  int audio_codec_type_ = 1;
  int height_ = 0;
  int width_ = 0;
  unsigned video_rate_ = 0;
  unsigned video_scale_ = 0;
  unsigned audio_sample_rate_ = 0;
  unsigned audio_channels_ = 0;
  unsigned movie_length_ = 0;  // ms; 2147483647 while a streaming file's headers are unknown
  unsigned video_frame_count_ = 0;
  unsigned audio_frame_count_ = 0;
  unsigned samples_per_audio_frame_ = 0;

 public:
  static constexpr qint64 kCopyBufferSize = 100000;  // bytes
  // Most index entries that a stream header may announce: 16 bytes each in
  // memory and on disk; 2^24 entries are 77 hours of video at 60 fps.
  static constexpr quint64 kMaxAnnouncedEntries = 1 << 24;

 private:
  void Reset();
  int InitializeLocal();
  int InitializeStreaming();
  void ComputeLength();
};
