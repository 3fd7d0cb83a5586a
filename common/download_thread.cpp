#include "common/download_thread.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cstring>

#include "common/proxy_provider_interface.h"
#include "common/thread_end_order.h"
#include "platform/app_paths.h"

// ---- HttpClient ----

// After an abort the reply is closed; what it held is gone, and so is what
// the client held for it.
bool HttpClient::IsOpen() const { return reply_ != nullptr && !abort_requested_ && reply_->isOpen(); }

void HttpClient::abort() {
  if (reply_ == nullptr) return;
  abort_requested_ = true;
  held_.clear();
  held_pos_ = 0;
}

qint64 HttpClient::bytesAvailable() const {
  return IsOpen() ? HeldSize() + reply_->bytesAvailable() : 0;
}

qint64 HttpClient::ReadHeld(char* data, qint64 max_size) {
  const qint64 n = std::min(max_size, HeldSize());
  if (n <= 0) return 0;
  std::memcpy(data, held_.constData() + held_pos_, static_cast<size_t>(n));
  held_pos_ += n;
  if (held_pos_ == held_.size()) {
    held_.clear();
    held_pos_ = 0;
  }
  return n;
}

qint64 HttpClient::read(char* data, qint64 max_size) {
  if (!IsOpen()) return -1;
  if (HeldSize() == 0 || max_size <= 0) return reply_->read(data, max_size);
  const qint64 n = ReadHeld(data, max_size);
  if (n == max_size) return n;
  const qint64 more = reply_->read(data + n, max_size - n);
  return more > 0 ? n + more : n;
}

QByteArray HttpClient::read(qint64 max_size) {
  if (!IsOpen()) return QByteArray();
  if (HeldSize() == 0 || max_size <= 0) return reply_->read(max_size);
  QByteArray out(static_cast<qsizetype>(std::min(max_size, bytesAvailable())), Qt::Uninitialized);
  const qint64 n = read(out.data(), out.size());
  out.truncate(static_cast<qsizetype>(std::max<qint64>(n, 0)));
  return out;
}

QByteArray HttpClient::readAll() {
  if (!IsOpen()) return QByteArray();
  if (HeldSize() == 0) return reply_->readAll();
  QByteArray out = held_.mid(held_pos_);
  held_.clear();
  held_pos_ = 0;
  return out + reply_->readAll();
}

void HttpClient::Hold(qint64 limit) {
  if (!IsOpen()) return;
  const qint64 n = std::min(limit - HeldSize(), reply_->bytesAvailable());
  if (n <= 0) return;
  // Drop what has been read once it is half the array: each byte moves at
  // most once more on average.
  if (held_pos_ > 0 && held_pos_ >= held_.size() / 2) {
    held_.remove(0, held_pos_);
    held_pos_ = 0;
  }
  held_ += reply_->read(n);
}

// ---- RedirectedDownloader ----

void RedirectedDownloader::HandleDownloadedPackets(HttpClient* http,
                                                   const HttpResponseHeader& response_header) {
  downloader_->HandleDownloadedPackets(http, response_header);
}

void RedirectedDownloader::HandleDownloadFinished(HttpClient* http, int result) {
  // Ends the nested thread's loop once this slot has returned, which releases
  // the outer thread that waits for it.
  if (thread_ != nullptr) thread_->quit();
  downloader_->HandleDownloadFinished(http, result);
}

// ---- DownloadThread ----

namespace {

// Overwrites a password held in clear text before the string is dropped.
// fill() detaches first, so a shared buffer is copied and only our copy is
// overwritten.
void WipeSecret(QString* text) {
  if (text == nullptr || text->isEmpty()) return;
  text->fill(QLatin1Char('*'));
}

bool IsRedirectStatus(int status) { return status == 301 || status == 302 || status == 307; }

bool IsHttpScheme(const QString& scheme) {
  return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// Errors that QNetworkReply raises for a complete response whose status is
// 4xx/5xx: to us that is an answer, not a transport failure.
bool IsStatusError(QNetworkReply::NetworkError error) {
  return (error >= QNetworkReply::ContentAccessDenied &&
          error <= QNetworkReply::UnknownContentError) ||
         error == QNetworkReply::ProtocolInvalidOperationError ||
         (error >= QNetworkReply::InternalServerError &&
          error <= QNetworkReply::UnknownServerError);
}

// The only trust anchors of every TLS connection: the certificates of the
// application's certificate file. A missing or empty file trusts nobody.
QList<QSslCertificate> TrustedCertificates() {
  const QString path = platform::ResourcesDir() + QStringLiteral("/videocert.pem");
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    qWarning("download: cannot read the certificate file %s", qUtf8Printable(path));
    return {};
  }
  return QSslCertificate::fromData(file.readAll(), QSsl::Pem);
}

// "host" or "host:port" when the URL names a port.
QString HostValue(const QUrl& url) {
  QString host = url.host(QUrl::FullyEncoded);
  if (host.contains(QLatin1Char(':'))) host = QLatin1Char('[') + host + QLatin1Char(']');
  if (url.port() != -1) host += QLatin1Char(':') + QString::number(url.port());
  return host;
}

// Path, query and fragment of a URL as sent on a request line.
QString RequestPath(const QUrl& url) {
  QString path = url.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::FullyEncoded);
  if (path.isEmpty() || !path.startsWith(QLatin1Char('/'))) path.prepend(QLatin1Char('/'));
  return path;
}

}  // namespace

DownloadThread::DownloadThread(DownloaderInterface* parent, const QString& url,
                               HttpRequestHeader* request_header,
                               const QByteArray& request_body)
    : DownloadThread(parent, url, request_header, request_body, 0) {}

DownloadThread::DownloadThread(DownloaderInterface* parent, const QString& url)
    : DownloadThread(parent, url, nullptr, QByteArray(), 0) {}

DownloadThread::DownloadThread(DownloaderInterface* parent, const QString& url,
                               HttpRequestHeader* request_header,
                               const QByteArray& request_body, int redirect_depth)
    : parent_(parent),
      url_(url),
      request_header_(request_header),
      request_body_(request_body),
      redirect_depth_(redirect_depth) {
  if (parent == nullptr) qFatal("ASSERT: \"parent != NULL\" in DownloadThread::DownloadThread");
  ApplyConfiguredProxy(url);
}

DownloadThread::~DownloadThread() {
  if (QThread::currentThread() == this) {
    qFatal("ASSERT: a DownloadThread must not be deleted from its own thread");
  }
  StopAndWait();
  delete redirect_thread_;  // already stopped; its own nested threads too
  redirect_thread_ = nullptr;
  WipeSecret(&proxy_password_);
}

DownloadThread* DownloadThread::Cancel() {
  QMutexLocker locker(&redirect_mutex_);
  cancelled_ = true;  // no redirect is started after this
  return redirect_thread_;
}

void DownloadThread::Stop() {
  if (DownloadThread* nested = Cancel()) nested->Stop();
  // Before exec() this makes exec() return at once.
  quit();
}

void DownloadThread::StopAndWait() {
  // Innermost first: an outer thread is blocked until its nested one ends.
  if (DownloadThread* nested = Cancel()) nested->StopAndWait();
  // A quit that arrives before exec() makes exec() return at once; repeating
  // it covers every other window.
  do {
    quit();
  } while (!wait(QDeadlineTimer(100)));
  NoteThreadEndSeen(this);
}

void DownloadThread::SetProxy(const QString& host, int port, const QString& user,
                              const QString& password) {
  proxy_host_ = host;
  proxy_port_ = port;
  proxy_user_ = user;
  WipeSecret(&proxy_password_);
  proxy_password_ = password;
}

void DownloadThread::ApplyConfiguredProxy(const QString& url) {
  ProxyProviderInterface* provider = GetProxyProvider();
  if (provider == nullptr) return;
  DownloadProxy proxy;
  if (!provider->GetProxyForUrl(url, &proxy)) return;
  SetProxy(proxy.host, proxy.port, proxy.user, proxy.password);
  WipeSecret(&proxy.password);
}

void DownloadThread::run() {
  const ThreadEndNote end_note(this);
  result_ = kDownloadOk;
  finished_reported_ = false;
  client_ = HttpClient();
  if (cancelled_) return;

  QNetworkAccessManager manager;
  manager.setAutoDeleteReplies(false);
  manager.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
  if (!proxy_host_.isEmpty()) {
    // Plain requests are sent to it with absolute URIs; HTTPS is tunnelled
    // with CONNECT, and the TLS handshake then runs inside the tunnel.
    manager.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, proxy_host_,
                                   static_cast<quint16>(proxy_port_), proxy_user_,
                                   proxy_password_));
  } else {
    manager.setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
  }
  QTimer timer;
  timer.setSingleShot(true);
  connect(&timer, &QTimer::timeout, this, &DownloadThread::Timeout, Qt::DirectConnection);
  manager_ = &manager;
  timer_ = &timer;

  SendRequest();
  if (timeout_ms_ > 0 && !finished_reported_) timer.start(timeout_ms_);

  exec();

  timer.stop();
  if (probe_ != nullptr) {
    probe_->abort();
    delete probe_;
    probe_ = nullptr;
  }
  DropReply();
  timer_ = nullptr;
  manager_ = nullptr;
}

void DownloadThread::SendRequest() {
  if (!proxy_host_.isEmpty() && (proxy_port_ <= 0 || proxy_port_ > 65535)) {
    // Going direct instead would bypass the proxy the user chose.
    Refuse(QStringLiteral("Invalid proxy port: %1").arg(proxy_port_));
    return;
  }
  QUrl url(url_);
  if (!url.isValid() || !IsHttpScheme(url.scheme()) || url.host().isEmpty()) {
    Refuse(QStringLiteral("Invalid URL: %1").arg(url_));
    return;
  }
  // With a header, its request line names the path; scheme, host and port
  // come from the URL.
  QUrl target = url;
  if (request_header_ != nullptr) {
    target = QUrl(url.toString(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment |
                               QUrl::FullyEncoded | QUrl::StripTrailingSlash) +
                  request_header_->path());
  }

  QNetworkRequest request(target);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::ManualRedirectPolicy);
  // HTTP/1.1 only: receivers read the reason phrase, which HTTP/2 lacks.
  request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                       QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  // Cookies go only where the caller's header puts them.
  request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  // The body is handed on as it arrives, byte for byte.
  request.setRawHeader("Accept-Encoding", "identity");
  if (request_header_ != nullptr) {
    for (const auto& [key, value] : request_header_->values()) {
      // The length is the body's; the client computes it.
      if (key.compare(QLatin1String("Content-Length"), Qt::CaseInsensitive) == 0) continue;
      request.setRawHeader(key.toLatin1(), value.toUtf8());
    }
  }
  if (url.scheme() == QLatin1String("https")) {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(TrustedCertificates());  // replaces the system's anchors
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    tls.setProtocol(QSsl::SecureProtocols);
    request.setSslConfiguration(tls);
  }

  // Without a header the request is a plain GET; a body goes only with one.
  const QByteArray method = request_header_ != nullptr ? request_header_->method().toLatin1()
                                                       : QByteArrayLiteral("GET");
  if (request_header_ == nullptr || (method == "GET" && request_body_.isEmpty())) {
    reply_ = manager_->get(request);
  } else {
    reply_ = manager_->sendCustomRequest(request, method, request_body_);
  }
  reply_buffer_size_ = url.scheme() == QLatin1String("https") ? kTlsReplyBufferSize
                                                              : kReadBufferSize;
  reply_->setReadBufferSize(reply_buffer_size_);
  body_received_ = 0;
  body_length_ = -1;
  client_.reply_ = reply_;
  connect(reply_, &QNetworkReply::metaDataChanged, this, &DownloadThread::HandleMetaData,
          Qt::DirectConnection);
  connect(reply_, &QNetworkReply::readyRead, this, &DownloadThread::ProcessDownloadedPackets,
          Qt::DirectConnection);
  connect(reply_, &QNetworkReply::downloadProgress, this, &DownloadThread::HandleDownloadProgress,
          Qt::DirectConnection);
  connect(reply_, &QNetworkReply::finished, this, &DownloadThread::HandleHttpRequestFinished,
          Qt::DirectConnection);
  connect(reply_, &QNetworkReply::sslErrors, this, &DownloadThread::sslError,
          Qt::DirectConnection);
}

void DownloadThread::HandleMetaData() {
  if (reply_ == nullptr) return;
  const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (!status.isValid()) return;
  HttpResponseHeader header;
  header.setStatusLine(
      status.toInt(),
      QString::fromLatin1(reply_->attribute(QNetworkRequest::HttpReasonPhraseAttribute)
                              .toByteArray()));
  for (const auto& [key, value] : reply_->rawHeaderPairs()) {
    header.addValue(QString::fromLatin1(key), QString::fromLatin1(value));
  }
  client_.last_response_ = header;
  // The response's header is data too: the timeout measures silence.
  if (timeout_ms_ > 0 && timer_ != nullptr && !finished_reported_) timer_->start(timeout_ms_);
}

bool DownloadThread::IsFollowedRedirect() const {
  return IsRedirectStatus(client_.last_response_.statusCode()) &&
         !client_.last_response_.value(QStringLiteral("Location")).isEmpty();
}

void DownloadThread::ProcessDownloadedPackets() {
  if (reply_ == nullptr || finished_reported_ || cancelled_) return;
  if (timeout_ms_ > 0) timer_->start(timeout_ms_);
  if (IsFollowedRedirect()) {
    reply_->readAll();  // a redirect's body is nobody's
    return;
  }
  parent_->HandleDownloadedPackets(&client_, client_.last_response_);
  if (client_.abort_requested_) {
    AbortRequest();
    return;
  }
  // What the receiver left unread moves out of a small reply buffer, so the
  // receiver can still leave kReadBufferSize bytes unread in all before the
  // download pauses.
  if (reply_ != nullptr && reply_buffer_size_ < kReadBufferSize) {
    client_.Hold(kReadBufferSize - reply_buffer_size_);
  }
}

void DownloadThread::sslError(const QList<QSslError>& errors) {
  // Never ignored: the handshake fails and the reply finishes with an error.
  if (result_ != kDownloadOk) return;
  result_ = kDownloadSslError;
  QStringList texts;
  for (const QSslError& error : errors) texts << error.errorString();
  client_.error_string_ = texts.join(QStringLiteral("; "));
}

void DownloadThread::Timeout() {
  if (probe_ != nullptr) {
    EndProbe(0, QString());
    return;
  }
  if (reply_ == nullptr || finished_reported_) return;
  if (result_ == kDownloadOk) {
    result_ = kDownloadTimedOut;
    client_.error_string_ = QStringLiteral("Timed out");
  }
  reply_->abort();  // finishes the reply with an error, reported below
}

void DownloadThread::HandleDownloadProgress(qint64 received, qint64 total) {
  body_received_ = received;
  body_length_ = total;
}

void DownloadThread::HandleHttpRequestFinished() {
  if (reply_ == nullptr || finished_reported_ || cancelled_) return;
  HandleMetaData();
  const QNetworkReply::NetworkError error = reply_->error();
  if (error == QNetworkReply::ProxyAuthenticationRequiredError && result_ == kDownloadOk) {
    // The proxy refused us (no credentials, or not these): that is its
    // answer, 407, for a plain request as for the tunnel, and asking again
    // with the same credentials gets the same one. The toolkit leaves no
    // status of its own for a refused tunnel.
    if (client_.last_response_.statusCode() != 407) {
      client_.last_response_ = HttpResponseHeader();
      client_.last_response_.setStatusLine(407, QStringLiteral("Proxy Authentication Required"));
      client_.tunnel_refused_ = true;
    }
    Finish(kDownloadOk);
    return;
  }
  const bool answered = client_.last_response_.isValid();
  if (!answered && error == QNetworkReply::UnknownNetworkError && result_ == kDownloadOk &&
      !proxy_host_.isEmpty() && QUrl(url_).scheme() == QLatin1String("https")) {
    ProbeTunnel(reply_->errorString());
    return;
  }
  bool transport_error = error != QNetworkReply::NoError && !(answered && IsStatusError(error));
  // A success whose body stopped short of its announced length lost its
  // connection: the toolkit finishes such an answer without an error when it
  // has sent the request again on its own after a first connection closed.
  const int status = client_.last_response_.statusCode();
  if (!transport_error && status >= 200 && status < 300 && body_length_ >= 0 &&
      body_received_ < body_length_) {
    transport_error = true;
    if (client_.error_string_.isEmpty()) client_.error_string_ = QStringLiteral("Connection closed");
  }
  if (transport_error && result_ == kDownloadOk) result_ = kDownloadHttpError;
  if (transport_error && client_.error_string_.isEmpty()) {
    client_.error_string_ = reply_->errorString();
  }
  if (!transport_error && result_ == kDownloadOk && IsFollowedRedirect()) {
    FollowRedirect();
    return;
  }
  Finish(result_);
}

namespace {
// Bytes of the proxy's answer read before its status line must have ended.
constexpr qsizetype kMaxProbeAnswer = 4096;
// How long the probe may take when the request has no timeout of its own.
constexpr int kProbeTimeoutMs = 30000;
}  // namespace

void DownloadThread::ProbeTunnel(const QString& error) {
  probe_error_ = error;
  DropReply();
  probe_answer_.clear();
  probe_ = new QTcpSocket();  // made here: it belongs to the download thread
  probe_->setProxy(QNetworkProxy::NoProxy);
  connect(probe_, &QTcpSocket::connected, this, &DownloadThread::ProbeConnected, Qt::DirectConnection);
  connect(probe_, &QTcpSocket::readyRead, this, &DownloadThread::ProbeRead, Qt::DirectConnection);
  connect(
      probe_, &QTcpSocket::errorOccurred, this, [this] { EndProbe(0, QString()); }, Qt::DirectConnection);
  if (timer_ != nullptr) timer_->start(timeout_ms_ > 0 ? std::min(timeout_ms_, kProbeTimeoutMs) : kProbeTimeoutMs);
  probe_->connectToHost(proxy_host_, static_cast<quint16>(proxy_port_));
}

void DownloadThread::ProbeConnected() {
  if (probe_ == nullptr) return;
  const QUrl url(url_);
  QString host = url.host(QUrl::FullyEncoded);
  if (host.contains(QLatin1Char(':'))) host = QLatin1Char('[') + host + QLatin1Char(']');
  const QByteArray target = (host + QLatin1Char(':') + QString::number(url.port(443))).toLatin1();
  QByteArray request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
  if (!proxy_user_.isEmpty()) {
    QByteArray credentials = (proxy_user_ + QLatin1Char(':') + proxy_password_).toLatin1();
    request += "Proxy-Authorization: Basic " + credentials.toBase64() + "\r\n";
    credentials.fill('*');
  }
  request += "\r\n";
  probe_->write(request);
  request.fill('*');
}

void DownloadThread::ProbeRead() {
  if (probe_ == nullptr) return;
  probe_answer_ += probe_->read(kMaxProbeAnswer - probe_answer_.size());
  const qsizetype end = probe_answer_.indexOf("\r\n");
  if (end < 0) {
    if (probe_answer_.size() >= kMaxProbeAnswer) EndProbe(0, QString());
    return;
  }
  // "HTTP/1.1 401 Unauthorized"
  const QByteArray line = probe_answer_.left(end);
  const QList<QByteArray> parts = line.split(' ');
  bool ok = false;
  const int status = parts.size() >= 2 && line.startsWith("HTTP/1.") && parts.at(1).size() == 3
                         ? parts.at(1).toInt(&ok)
                         : 0;
  const QByteArray reason = parts.size() >= 3 ? line.mid(parts.at(0).size() + parts.at(1).size() + 2) : QByteArray();
  EndProbe(ok ? status : 0, QString::fromLatin1(reason.trimmed()));
}

void DownloadThread::EndProbe(int status, const QString& reason) {
  if (probe_ == nullptr) return;
  // Possibly inside one of its own signals: it goes, and closes, once that
  // has returned.
  probe_->disconnect(this);
  probe_->deleteLater();
  probe_ = nullptr;
  probe_answer_.clear();
  if (status == 401 || status == 403 || status == 407) {
    client_.last_response_ = HttpResponseHeader();
    client_.last_response_.setStatusLine(status, reason);
    client_.tunnel_refused_ = true;
    Finish(kDownloadOk);
    return;
  }
  // Any other answer is the proxy's trouble, not ours: a transport error,
  // which the receiver may retry.
  client_.error_string_ = status > 0 ? QStringLiteral("%1 (%2 %3)").arg(probe_error_).arg(status).arg(reason)
                                     : probe_error_;
  Finish(kDownloadHttpError);
}

void DownloadThread::Finish(int result, const QString& error) {
  if (finished_reported_) return;
  finished_reported_ = true;
  if (timer_ != nullptr) timer_->stop();
  result_ = result;
  if (!error.isEmpty()) client_.error_string_ = error;
  if (cancelled_) return;  // the owner is deleting us: nobody to tell
  parent_->HandleDownloadFinished(&client_, result);
}

void DownloadThread::Refuse(const QString& error) {
  client_.refused_ = true;
  Finish(kDownloadHttpError, error);
}

void DownloadThread::AbortRequest() {
  // The receiver has given up on this answer: the connection goes now,
  // whatever the server still has to send.
  if (result_ == kDownloadOk) {
    result_ = kDownloadHttpError;
    client_.error_string_ = QStringLiteral("Aborted");
  }
  DropReply();
  Finish(result_);
}

void DownloadThread::DropReply() {
  if (reply_ == nullptr) return;
  disconnect(reply_, nullptr, this, nullptr);
  client_.reply_ = nullptr;
  client_.held_.clear();
  client_.held_pos_ = 0;
  reply_->abort();
  // Possibly inside the reply's own finished signal: deleted later, or with
  // the manager, whose child it is.
  reply_->deleteLater();
  reply_ = nullptr;
}

void DownloadThread::FollowRedirect() {
  const QUrl current(url_);
  const QByteArray location = reply_->rawHeader("Location");
  // Relative locations are resolved against the request URL.
  const QUrl target = current.resolved(QUrl::fromEncoded(location.trimmed()));
  if (redirect_depth_ >= kMaxRedirects) {
    Refuse(QStringLiteral("Too many redirects"));
    return;
  }
  if (!target.isValid() || !IsHttpScheme(target.scheme()) || target.host().isEmpty()) {
    Refuse(QStringLiteral("Redirect to an invalid location: %1").arg(QString::fromLatin1(location)));
    return;
  }
  if (current.scheme() == QLatin1String("https") && target.scheme() == QLatin1String("http")) {
    Refuse(QStringLiteral("Redirect from HTTPS to HTTP refused"));
    return;
  }

  const bool host_changed = current.host().compare(target.host(), Qt::CaseInsensitive) != 0;
  if (same_origin_redirects_only_ &&
      (host_changed || current.scheme() != target.scheme() ||
       current.port(current.scheme() == QLatin1String("https") ? 443 : 80) !=
           target.port(target.scheme() == QLatin1String("https") ? 443 : 80))) {
    Refuse(QStringLiteral("Redirect to another server refused: %1").arg(target.toDisplayString()));
    return;
  }
  QByteArray body = request_body_;
  std::unique_ptr<HttpRequestHeader> header;
  if (request_header_ != nullptr) {
    // A copy: the caller's header is not touched from this thread.
    header = std::make_unique<HttpRequestHeader>(*request_header_);
    header->removeValue(QStringLiteral("Host"));
    header->setValue(QStringLiteral("Host"), HostValue(target));
    QString method = header->method();
    if (host_changed) {
      // Cookies, credentials and the body belong to the host they were meant
      // for; another host gets a plain GET.
      header->removeValue(QStringLiteral("Cookie"));
      header->removeValue(QStringLiteral("Authorization"));
      if (!body.isEmpty() || (method != QLatin1String("GET") && method != QLatin1String("HEAD"))) {
        method = QStringLiteral("GET");
        header->removeValue(QStringLiteral("Content-Type"));
        header->removeValue(QStringLiteral("Content-Length"));
      }
      body = QByteArray();
    }
    header->setRequest(method, RequestPath(target), 1, 1);
  } else if (host_changed) {
    body = QByteArray();
  }
  url_ = target.toString(QUrl::FullyEncoded);

  // The outer request is over; its timer must not fire while the nested one
  // runs, and it reports nothing itself.
  if (timer_ != nullptr) timer_->stop();
  DropReply();
  finished_reported_ = true;

  // Made outside the lock: the constructor may wait for the keyring.
  redirected_downloader_ = std::make_unique<RedirectedDownloader>(parent_);
  redirect_header_ = std::move(header);
  auto* nested = new DownloadThread(redirected_downloader_.get(), url_, redirect_header_.get(),
                                    body, redirect_depth_ + 1);
  redirected_downloader_->SetThread(nested);
  nested->SetTimeout(timeout_ms_);
  nested->SetSameOriginRedirectsOnly(same_origin_redirects_only_);
  {
    QMutexLocker locker(&redirect_mutex_);
    if (cancelled_) {
      delete nested;  // never started
      return;
    }
    redirect_thread_ = nested;
  }
  nested->start(priority());
  // Blocks this thread's loop: the receiver hears only from the nested thread
  // until it has ended (or the owner stops both).
  nested->wait();
}
