#include "common/file_downloader.h"

#include <sys/statfs.h>

#include <QFile>

#include "common/download_thread.h"

FileDownloader::FileDownloader(const QString& url, const QString& file_path)
    : url_(url), file_path_(file_path) {}

FileDownloader::FileDownloader(const QString& url, HttpRequestHeader* request_header,
                               const QString& file_path)
    : url_(url), request_header_(request_header), file_path_(file_path) {}

FileDownloader::~FileDownloader() {
  // The thread first: once it has ended, nothing writes the file any more.
  delete thread_;
  thread_ = nullptr;
  delete file_;
  file_ = nullptr;
  proxy_password_.fill(QLatin1Char('*'));  // detaches; overwrites our copy only
}

void FileDownloader::SetProxy(const QString& host, int port, const QString& user,
                              const QString& password) {
  proxy_host_ = host;
  proxy_port_ = port;
  proxy_user_ = user;
  proxy_password_.fill(QLatin1Char('*'));
  proxy_password_ = password;
}

void FileDownloader::Start() {
  if (download_started_) qFatal("ASSERT: \"!download_started_\" in FileDownloader::Start");
  download_started_ = true;
  finished_ = false;

  delete file_;
  file_ = new QFile(file_path_);
  file_removed_ = false;
  // Unbuffered: every write reaches the file system at once, so a full disk
  // shows as a short write of the piece that did not fit.
  if (file_path_.isEmpty() ||
      !file_->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
    error_message_ = tr("An error occured while writing to the file");
    finished_ = true;
    // The receiver may delete this object: nothing is touched after this.
    emit DownloadFinished(error_message_);
    return;
  }

  delete thread_;
  if (request_header_ != nullptr) {
    thread_ = new DownloadThread(this, url_, request_header_, QByteArray());
  } else {
    thread_ = new DownloadThread(this, url_);
  }
  if (!proxy_host_.isEmpty()) {
    thread_->SetProxy(proxy_host_, proxy_port_, proxy_user_, proxy_password_);
  }
  thread_->SetTimeout(timeout_ms_);
  thread_->start(QThread::InheritPriority);
}

bool FileDownloader::WriteAvailable(HttpClient* http) {
  const QByteArray bytes = http->readAll();
  if (bytes.isEmpty()) return true;
  return file_->write(bytes) == bytes.size();
}

void FileDownloader::RemoveFile() {
  if (file_ == nullptr || file_removed_) return;
  file_removed_ = true;
  file_->remove();  // closes it first
}

void FileDownloader::AbortRequest(HttpClient* http) {
  // Nothing more is read from the server; the finished callback follows and
  // reports the text already set.
  http->abort();
}

void FileDownloader::HandleDownloadedPackets(HttpClient* http,
                                             const HttpResponseHeader& response_header) {
  if (!error_message_.isEmpty()) return;  // aborted already
  if (response_header.statusCode() == 200) {
    if (!WriteAvailable(http)) {
      error_message_ = tr("An error occured while writing to the file");
      AbortRequest(http);
    }
    return;
  }
  RemoveFile();
  error_message_ = tr("A server error occured: %1 %2")
                       .arg(response_header.statusCode())
                       .arg(response_header.reasonPhrase());
  AbortRequest(http);
}

void FileDownloader::HandleDownloadFinished(HttpClient* http, int result) {
  result_ = result;
  if (error_message_.isEmpty() && result == kDownloadOk) {
    // An answer with no body at all never reached the data path: its status
    // is judged here. A 200 may also leave its last bytes in the client.
    const HttpResponseHeader& response = http->lastResponse();
    if (response.statusCode() != 200) {
      error_message_ = tr("A server error occured: %1 %2")
                           .arg(response.statusCode())
                           .arg(response.reasonPhrase());
    } else if (!WriteAvailable(http) || !file_->flush()) {
      error_message_ = tr("An error occured while writing to the file");
    }
  }

  if (!error_message_.isEmpty()) {
    RemoveFile();
  } else if (result != kDownloadOk) {
    RemoveFile();
    switch (result) {
      case kDownloadSslError:
        error_message_ = tr("Could not verify the server's identity (SSL certificate invalid)");
        break;
      case kDownloadTimedOut:
        error_message_ = tr("Connection timed out");
        break;
      case kDownloadHttpError:
        error_message_ = http->errorString();
        // Never report a failure as success for want of a text.
        if (error_message_.isEmpty()) error_message_ = tr("Connection failed");
        break;
      default:
        qFatal("ASSERT: \"false\" in FileDownloader::HandleDownloadFinished");
    }
  }
  Finish();
}

void FileDownloader::Finish() {
  finished_ = true;
  emit DownloadFinished(error_message_);
}

qint64 GetFreeDiskSpace(const QString& path) {
  struct statfs info;
  if (statfs(path.toUtf8().constData(), &info) != 0) return -1;
  // f_bavail counts fundamental blocks (f_frsize; older kernels leave it 0
  // and count in f_bsize).
  const qint64 block = info.f_frsize != 0 ? static_cast<qint64>(info.f_frsize)
                                          : static_cast<qint64>(info.f_bsize);
  return block * static_cast<qint64>(info.f_bavail);
}
