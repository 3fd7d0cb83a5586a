#include "Shared/URLConnection/ZRModalSafeURLConnection.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSemaphore>
#include <QThread>
#include <QWindow>

#include <memory>

#include "common/proxy_provider_interface.h"
#include "common/thread_reaper.h"

namespace {

constexpr int kCreateTimeoutMs = 5000;
// The most body bytes a reply holds before they are read (bytes): beyond it
// the network stops reading from the socket, so a server that sends faster
// than the receiver takes cannot fill the memory.
constexpr qint64 kReadBufferBytes = 1 << 20;
// The body goes to the receiver in pieces of at most this many bytes, so that
// it can stop a body close to its cap.
constexpr qint64 kPieceBytes = 64 * 1024;

// Callbacks of one request, called on the thread of the reply.
struct ReplySinks {
  std::function<void(int, qint64)> response;
  std::function<void(const QByteArray&)> data;
  std::function<void()> finished;
  std::function<void(const QString&)> failed;
};

// A reply with an HTTP status ends as a finished load, whatever the status
// (callers judge it); one cut off, refused or timed out ends as a failure.
bool IsTransportError(QNetworkReply::NetworkError error) {
  const int code = error;
  const bool http_status_error = (code >= 201 && code <= 299) || (code >= 401 && code <= 499);
  return error != QNetworkReply::NoError && !http_status_error;
}

// The proxy of the player's settings for the request (the provider the
// application installed, as for every download), or NoProxy. False when the
// configured proxy cannot be used: the request is then not made at all, as
// going direct would bypass the proxy the user chose. Calling thread.
bool ProxyForRequest(const QNetworkRequest& request, QNetworkProxy* result) {
  *result = QNetworkProxy(QNetworkProxy::NoProxy);
  ProxyProviderInterface* provider = GetProxyProvider();
  if (provider == nullptr) return true;
  DownloadProxy proxy;
  if (!provider->GetProxyForUrl(request.url().toString(), &proxy) || proxy.host.isEmpty()) return true;
  const bool usable = proxy.port > 0 && proxy.port <= 65535;
  if (usable) {
    *result = QNetworkProxy(QNetworkProxy::HttpProxy, proxy.host, quint16(proxy.port), proxy.user, proxy.password);
  }
  proxy.password.fill(QLatin1Char('*'));  // our copy only; the proxy object keeps its own
  return usable;
}

// Hands what the reply holds to `data` piece by piece, counting it in
// `received`; stops when the receiver cancelled (the reply is closed then).
void DeliverBody(QNetworkReply* reply, qint64* received, const std::function<void(const QByteArray&)>& data) {
  while (reply->isOpen() && reply->bytesAvailable() > 0) {
    const QByteArray piece = reply->read(kPieceBytes);
    if (piece.isEmpty()) return;
    *received += piece.size();
    data(piece);
  }
}

// Wires the reply's news to the sinks; `sent` remembers whether the response
// was announced, `cancelled` is set by the owner's cancel() (the reply then
// ends silently: its OperationCanceledError is the owner's own doing, while
// the same error from a transfer timeout is a failure). `context` owns the
// connections.
void WireReply(QNetworkReply* reply, QObject* context, bool* sent, const bool* cancelled, ReplySinks sinks) {
  reply->setReadBufferSize(kReadBufferBytes);
  auto received = std::make_shared<qint64>(0);  // body bytes, on the reply's thread
  auto announce = [reply, sent, response = sinks.response] {
    if (*sent) return;
    *sent = true;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    response(status.isValid() ? status.toInt() : 0, length.isValid() ? length.toLongLong() : -1);
  };
  QObject::connect(reply, &QNetworkReply::readyRead, context, [reply, announce, received, data = sinks.data] {
    announce();  // may cancel: the reply is closed then
    DeliverBody(reply, received.get(), data);
  });
  QObject::connect(reply, &QNetworkReply::finished, context,
                   [reply, announce, cancelled, received, sinks] {
                     if (*cancelled) return;
                     // A timed-out transfer ends with OperationCanceledError
                     // too, and fails like a dropped connection.
                     if (IsTransportError(reply->error())) {
                       sinks.failed(reply->errorString());
                       return;
                     }
                     announce();
                     DeliverBody(reply, received.get(), sinks.data);
                     if (*cancelled) return;
                     // A body shorter than its Content-Length was cut off,
                     // also when the network reports no error: with a
                     // bounded read buffer Qt 6.4 can end a reply whose
                     // socket closed early as if it were complete.
                     const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
                     if (length.isValid() && *received < length.toLongLong()) {
                       sinks.failed(QStringLiteral("The connection closed before the whole body arrived"));
                       return;
                     }
                     sinks.finished();
                   });
}

bool ModalWindowIsUp() {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (app == nullptr || QThread::currentThread() != app->thread()) return false;
  return QGuiApplication::modalWindow() != nullptr;
}

}  // namespace

std::unique_ptr<ZRModalSafeURLConnection> ZRModalSafeURLConnection::connectionWithRequest(
    const QNetworkRequest& request) {
  std::unique_ptr<ZRModalSafeURLConnection> connection(new ZRModalSafeURLConnection);
  if (!connection->initWithRequest(request)) return nullptr;
  return connection;
}

bool ZRModalSafeURLConnection::initWithRequest(const QNetworkRequest& request) {
  // Nothing is reported once cancel() has run, also from news already
  // under way on the stack.
  const ReplySinks sinks{
      [this](int status, qint64 length) {
        if (!cancelled_) emit didReceiveResponse(status, length);
      },
      [this](const QByteArray& data) {
        if (!cancelled_) emit didReceiveData(data);
      },
      [this] {
        if (!cancelled_) emit didFinishLoading();
      },
      [this](const QString& error) {
        if (!cancelled_) emit didFailWithError(error);
      },
  };
  QNetworkProxy proxy;
  if (!ProxyForRequest(request, &proxy)) return false;
  if (!ModalWindowIsUp()) {
    manager_ = std::make_unique<QNetworkAccessManager>();
    manager_->setProxy(proxy);
    reply_ = manager_->get(request);  // a child of the manager
    WireReply(reply_, this, &response_sent_, &cancelled_, sinks);
    return true;
  }

  // The modal-safe path: the request runs on a thread of its own, and its
  // news comes back queued to this (main) thread; the sinks drop what
  // arrives after cancel().
  thread_ = new QThread;
  thread_->setObjectName(QStringLiteral("ZRModalSafeURLConnection"));
  delegate_ = new ZRModalSafeURLConnectionDelegate(request, proxy);
  // Shared with the worker, which may release it after a time-out here.
  auto semaphore = std::make_shared<QSemaphore>(0);
  delegate_->moveToThread(thread_);
  connect(thread_, &QThread::started, delegate_, &ZRModalSafeURLConnectionDelegate::createConnection);
  connect(thread_, &QThread::finished, delegate_, &QObject::deleteLater);
  connect(delegate_, &ZRModalSafeURLConnectionDelegate::done, thread_, &QThread::quit, Qt::DirectConnection);
  connect(this, &ZRModalSafeURLConnection::cancelRequested, delegate_, &ZRModalSafeURLConnectionDelegate::cancel,
          Qt::QueuedConnection);
  connect(delegate_, &ZRModalSafeURLConnectionDelegate::created, delegate_, [semaphore] { semaphore->release(); },
          Qt::DirectConnection);
  connect(delegate_, &ZRModalSafeURLConnectionDelegate::responseReceived, this,
          [sinks](int status, qint64 length) { sinks.response(status, length); }, Qt::QueuedConnection);
  connect(delegate_, &ZRModalSafeURLConnectionDelegate::dataReceived, this,
          [sinks](const QByteArray& data) { sinks.data(data); }, Qt::QueuedConnection);
  connect(delegate_, &ZRModalSafeURLConnectionDelegate::finished, this,
          [sinks] { sinks.finished(); }, Qt::QueuedConnection);
  connect(delegate_, &ZRModalSafeURLConnectionDelegate::failed, this,
          [sinks](const QString& error) { sinks.failed(error); }, Qt::QueuedConnection);
  thread_->start();
  return semaphore->tryAcquire(1, kCreateTimeoutMs);
}

ZRModalSafeURLConnection::~ZRModalSafeURLConnection() {
  cancel();
  if (thread_ != nullptr) {
    // Not waited for: the worker's network manager may take seconds to wind
    // down its own thread. The worker uses nothing of this object; its
    // finished signal deletes the delegate there, and the reaper deletes the
    // thread once it has ended.
    ThreadReaper::Instance()->Retire(thread_);
    thread_->quit();
    thread_ = nullptr;
  }
}

void ZRModalSafeURLConnection::cancel() {
  if (cancelled_) return;
  cancelled_ = true;
  if (reply_) {
    disconnect(reply_, nullptr, this, nullptr);
    reply_->abort();
  }
  // Through a connection rather than the pointer: the worker may already
  // have ended and deleted its delegate (a failure ends it by itself).
  if (delegate_ != nullptr) emit cancelRequested(QPrivateSignal());
}

ZRModalSafeURLConnectionDelegate::~ZRModalSafeURLConnectionDelegate() {
  if (connection_ != nullptr) {
    disconnect(connection_, nullptr, this, nullptr);
    connection_->abort();
  }
}

void ZRModalSafeURLConnectionDelegate::createConnection() {
  manager_ = new QNetworkAccessManager(this);
  manager_->setProxy(proxy_);
  connection_ = manager_->get(request_);
  const ReplySinks sinks{
      [this](int status, qint64 length) { emit responseReceived(status, length); },
      [this](const QByteArray& data) { emit dataReceived(data); },
      [this] {
        emit finished();
        emit done();
      },
      [this](const QString& error) {
        emit failed(error);
        emit done();
      },
  };
  WireReply(connection_, this, &response_sent_, &cancelled_, sinks);
  emit created();
}

void ZRModalSafeURLConnectionDelegate::cancel() {
  cancelled_ = true;
  if (connection_ != nullptr) {
    disconnect(connection_, nullptr, this, nullptr);
    connection_->abort();
  }
  emit done();
}
