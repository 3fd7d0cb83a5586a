#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <utility>

#include "common/clock.h"

class MovieMetadata;
class MovieReader;

// A movie on disk, local or filled by a download while it plays. Made by the
// factories below; the caller owns it and deletes it after every reader of it.
//
// Movie times are unsigned 32-bit ms counted from the file's first video
// frame. Every operation may be called from any thread; implementations guard
// their own state.
class MovieFile : public QObject {
  Q_OBJECT

 public:
  // The result of every movie-file and reader operation. Failures other than
  // NOT_PRESENT, DATA_NOT_READY and END_OF_STREAM leave a text for the user in
  // GetErrorMessage.
  enum Status : int {
    OK = 0,
    NOT_PRESENT = 1,          // no such thing there (metadata chunk, base class)
    DATA_NOT_READY = 2,       // not downloaded yet: ask again later
    INVALID_DATA = 3,         // corrupt or unsupported structure
    END_OF_STREAM = 4,        // no further packet of that stream
    SERVER_NOT_VERIFIED = 5,  // certificate of the download server refused
    VIDEO_NOT_AVAILABLE = 6,  // the server answered 404
    SERVER_ERROR = 7,         // the server answered another HTTP failure
    IO_ERROR = 8,             // a file could not be found, read, written, ...
  };

  ~MovieFile() override;

  virtual int Initialize();
  // Parses and sets up the file (or, for a streaming file, starts and follows
  // its download). OK once the headers are set up; DATA_NOT_READY while a
  // streaming file's headers have not arrived. May be called repeatedly. A
  // non-empty sid is kept and sent with the file's downloads.
  virtual int Initialize(const QString& sid) = 0;
  virtual int InitializeWithTimeout(unsigned timeout_ms);
  // Calls Initialize at once and then every 100 ms while it answers
  // DATA_NOT_READY, until timeout_ms have passed. Blocks the calling thread.
  virtual int InitializeWithTimeout(unsigned timeout_ms, const QString& sid);
  // The clock, ms, that InitializeWithTimeout measures its time limit by;
  // the default is the steady clock. Tests set the time by hand with it.
  void SetTimeoutClock(MillisecondClock now) { timeout_clock_ = std::move(now); }

  // 0 no audio stream, 2 MPEG audio layer 3, 1 any other audio.
  virtual int GetAudioCodecType() = 0;
  // 0 no video stream, 2 handler "divx", 1 any other video.
  virtual int GetVideoCodecType() = 0;
  virtual int GetAudioCodec() = 0;  // codec code handed to the decoder module
  virtual int GetVideoCodec() = 0;  // four-character handler code
  virtual int GetHeight() = 0;      // pixels
  virtual int GetWidth() = 0;       // pixels
  // A video frame lasts scale * 1000 / rate ms.
  virtual unsigned GetVideoRate() = 0;
  virtual unsigned GetVideoScale() = 0;
  virtual unsigned GetAudioSampleRate() = 0;  // Hz, 0 without audio
  virtual unsigned GetAudioChannels() = 0;    // 0 without audio
  virtual unsigned GetMovieLength() = 0;      // ms
  virtual unsigned GetVideoFrameCount() = 0;
  virtual unsigned GetAudioFrameCount() = 0;  // audio chunks
  // 576 or 1152 for MPEG audio layer 3, else 0.
  virtual unsigned GetSamplesPerAudioFrame() = 0;
  // The downloaded parts as [begin, end) ms pairs, in order.
  virtual QList<quint32> GetSegmentBoundaries() = 0;
  virtual bool IsComplete() = 0;
  // A new reader at the start of both streams; the caller owns it and deletes
  // it before the movie file.
  virtual MovieReader* CreateReader() = 0;
  virtual QString GetErrorMessage() = 0;
  // Fills the metadata from the file. The base class answers NOT_PRESENT.
  virtual int ReadMetadata(MovieMetadata* metadata);
  // Writes the metadata into the file. The base class answers NOT_PRESENT.
  virtual int SaveMetadata(const MovieMetadata& metadata);

  // The text of a download that ended for good after the file was set up
  // (the file keeps what arrived and asks for nothing more until it is
  // opened again); null while the download goes on, has completed, or the
  // file is local. A failure before the set-up is Initialize's answer.
  virtual QString GetDownloadFailure() { return QString(); }

  // Ends the file's download and time-range requests and asks for nothing
  // more, without waiting: each request ends on its own thread a moment
  // later. Readers go on with what is on disk. For a movie that is let go
  // while other threads may still read it; cannot be undone. Any thread.
  virtual void StopDownloads() {}
  // After StopDownloads: waits until no request of the file runs any more.
  // That may take as long as a disk write: never on the GUI thread.
  virtual void WaitForStoppedDownloads() {}

  // True when some downloaded pair [b, e) holds ms.
  bool IsTimeDownloaded(unsigned ms);

  // An empty type picks by the path's extension; otherwise "avi" and "kqn"
  // (any case) give a local AVI movie file, anything else null.
  static MovieFile* CreateMovieFile(const QString& path, const QString& type);
  // ".avi" or ".kqn" (any case): a local AVI movie file; else null.
  static MovieFile* CreateMovieFileByExtension(const QString& path);
  // A movie file that downloads url into path while it plays.
  static MovieFile* CreateStreamingMovieFile(const QString& url, const QString& path);

 // The movie file on disk, and whether it is a local movie (not downloaded
  // while it plays). Both are fixed at construction.
  const QString& GetPath() const { return path_; }
  bool IsLocal() const { return is_local_; }

  // The video service's host suffix, handed in by whoever opens the file (the
  // opening thread has it from the deployment). Only URLs inside it get
  // time-range requests, whether the URL was given at construction or read
  // from a partly downloaded file. Empty, the default: none do. Set it
  // before Initialize, on the thread that initialises.
  void SetServiceDomain(const QString& domain) { service_domain_ = domain; }
  const QString& GetServiceDomain() const { return service_domain_; }

 signals:
  // A download request of the file failed or was answered with 503; emitted
  // on the download thread before the file decides whether to retry.
  void DownloadErrorOccurred();

 protected:
  explicit MovieFile(const QString& path);                     // local file
  MovieFile(const QString& url, const QString& path);          // streaming file

  QString url_;    // where the movie is downloaded from; may be empty
  QString path_;   // the movie file on disk
  bool is_local_;
  QString service_domain_;  // see SetServiceDomain

 private:
  MillisecondClock timeout_clock_ = SteadyMillisecondClock();  // see SetTimeoutClock
};
