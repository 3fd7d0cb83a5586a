#include "Shared/URLConnection/ZRModalSafeURLConnection.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSemaphore>
#include <QThread>
#include <QWindow>

namespace {

constexpr int kCreateTimeoutMs = 5000;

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

// Wires the reply's news to the sinks; `sent` remembers whether the response
// was announced. `context` owns the connections.
void WireReply(QNetworkReply* reply, QObject* context, bool* sent, ReplySinks sinks) {
  auto announce = [reply, sent, response = sinks.response] {
    if (*sent) return;
    *sent = true;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    response(status.isValid() ? status.toInt() : 0, length.isValid() ? length.toLongLong() : -1);
  };
  QObject::connect(reply, &QNetworkReply::readyRead, context, [reply, announce, data = sinks.data] {
    announce();
    if (!reply->isOpen()) return;  // cancelled on hearing the response
    const QByteArray bytes = reply->readAll();
    if (!bytes.isEmpty()) data(bytes);
  });
  QObject::connect(reply, &QNetworkReply::finished, context,
                   [reply, announce, sinks] {
                     if (reply->error() == QNetworkReply::OperationCanceledError) return;
                     if (IsTransportError(reply->error())) {
                       sinks.failed(reply->errorString());
                       return;
                     }
                     announce();
                     const QByteArray rest = reply->readAll();
                     if (!rest.isEmpty()) sinks.data(rest);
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
  if (!ModalWindowIsUp()) {
    manager_ = std::make_unique<QNetworkAccessManager>();
    reply_ = manager_->get(request);  // a child of the manager
    WireReply(reply_, this, &response_sent_, sinks);
    return true;
  }

  // The modal-safe path: the request runs on a thread of its own, and its
  // news comes back queued to this (main) thread; the sinks drop what
  // arrives after cancel().
  thread_ = new QThread;
  thread_->setObjectName(QStringLiteral("ZRModalSafeURLConnection"));
  delegate_ = new ZRModalSafeURLConnectionDelegate(request);
  // Shared with the worker, which may release it after a time-out here.
  auto semaphore = std::make_shared<QSemaphore>(0);
  delegate_->moveToThread(thread_);
  connect(thread_, &QThread::started, delegate_, &ZRModalSafeURLConnectionDelegate::createConnection);
  connect(thread_, &QThread::finished, delegate_, &QObject::deleteLater);
  connect(delegate_, &ZRModalSafeURLConnectionDelegate::done, thread_, &QThread::quit, Qt::DirectConnection);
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
    thread_->quit();
    thread_->wait();
    delete thread_;  // its finished signal has deleted the delegate
  }
}

void ZRModalSafeURLConnection::cancel() {
  if (cancelled_) return;
  cancelled_ = true;
  if (reply_) {
    disconnect(reply_, nullptr, this, nullptr);
    reply_->abort();
  }
  if (delegate_ != nullptr) {
    QMetaObject::invokeMethod(delegate_, &ZRModalSafeURLConnectionDelegate::cancel, Qt::QueuedConnection);
  }
}

ZRModalSafeURLConnectionDelegate::~ZRModalSafeURLConnectionDelegate() {
  if (connection_ != nullptr) {
    disconnect(connection_, nullptr, this, nullptr);
    connection_->abort();
  }
}

void ZRModalSafeURLConnectionDelegate::createConnection() {
  manager_ = new QNetworkAccessManager(this);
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
  WireReply(connection_, this, &response_sent_, sinks);
  emit created();
}

void ZRModalSafeURLConnectionDelegate::cancel() {
  if (connection_ != nullptr) {
    disconnect(connection_, nullptr, this, nullptr);
    connection_->abort();
  }
  emit done();
}
