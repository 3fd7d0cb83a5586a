// Fetches one URL into one file and tells its owner how it went.
//
// The owner constructs it on its own thread, may set a timeout and a proxy,
// calls Start once and deletes it on the same thread after DownloadFinished.
// The body is written on the download thread as it arrives. A failed download
// leaves no file behind; a successful one leaves the whole body in the file,
// flushed before DownloadFinished so that a reader who opens it by name sees
// every byte.
#pragma once

#include <QObject>
#include <QString>

#include "common/downloader_interface.h"
#include "common/http_header.h"

class QFile;
class DownloadThread;

class FileDownloader : public QObject, public DownloaderInterface {
  Q_OBJECT

 public:
  // A GET of `url` into `file_path`.
  FileDownloader(const QString& url, const QString& file_path);
  // Sends the caller's header with an empty body instead of a plain GET. The
  // caller owns the header and deletes it only after the download has ended.
  FileDownloader(const QString& url, HttpRequestHeader* request_header, const QString& file_path);
  // Deletes the thread first (which stops the request), then the file.
  ~FileDownloader() override;

  // Inactivity timeout handed to the request, in ms; -1 (the default) or 0
  // means none. Only before Start.
  void SetTimeout(int ms) { timeout_ms_ = ms; }
  // A proxy of this downloader's own in place of the configured one; an empty
  // host keeps the configured proxy. Only before Start.
  void SetProxy(const QString& host, int port, const QString& user, const QString& password);

  // Opens the file and starts the request; returns at once. When the file
  // cannot be opened, DownloadFinished is emitted before this returns and
  // nothing of the downloader is touched after that, so a receiver may
  // delete it. A second call is a programming error and ends the process.
  void Start();

  // DownloaderInterface, on the download thread.
  void HandleDownloadedPackets(HttpClient* http, const HttpResponseHeader& response_header) override;
  void HandleDownloadFinished(HttpClient* http, int result) override;

 signals:
  // Exactly once per Start, from the download thread (or from Start itself
  // when the file cannot be opened). `error` is empty on success.
  void DownloadFinished(QString error);

 private:
  // Writes what the client holds into the file; false when the file did not
  // take every byte. Download thread.
  bool WriteAvailable(HttpClient* http);
  // Closes and removes the file, once. Download thread (or Start).
  void RemoveFile();
  // Ends the request early; the finished callback still follows.
  void AbortRequest(HttpClient* http);
  void Finish();

  bool download_started_ = false;
  QString url_;
  bool finished_ = false;
  HttpRequestHeader* request_header_ = nullptr;  // not owned; null: plain GET
  QString file_path_;
  QFile* file_ = nullptr;            // owned
  bool file_removed_ = false;        // the file has been removed from the disk
  DownloadThread* thread_ = nullptr;  // owned
  QString error_message_;            // empty while nothing went wrong
  int result_ = kDownloadOk;         // DownloadResult of the request
  int timeout_ms_ = -1;              // ms; -1: none
  QString proxy_host_;               // empty: the configured proxy applies
  int proxy_port_ = 0;
  QString proxy_user_;
  QString proxy_password_;  // clear text while the downloader lives
};

// Bytes available to an unprivileged user on the volume that holds `path`;
// -1 when the volume cannot be asked (for example, `path` does not exist).
qint64 GetFreeDiskSpace(const QString& path);
