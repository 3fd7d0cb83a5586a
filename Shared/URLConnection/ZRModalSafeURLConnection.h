// A URL connection whose news reaches the main thread also while a modal
// dialog runs its own event loop.
//
// Made on the main thread outside a modal dialog it is an ordinary
// connection: a QNetworkAccessManager of the main thread serves the request.
// Made while a modal window is up it serves the request on a worker thread
// of its own (ZRModalSafeURLConnectionDelegate) and hands every piece of
// news to the main thread as a queued signal, so the update engine is only
// ever entered on the main thread either way.
//
// Signals (main thread), in this order: didReceiveResponse once, then
// didReceiveData for each piece of the body, then didFinishLoading or
// didFailWithError. A reply with an HTTP status finishes, whatever the
// status; a refused, dropped or timed-out transfer (the request's transfer
// timeout), or a body shorter than its Content-Length, fails. Only cancel() is silent: nothing more is emitted after it.
// The connection never answers an authentication challenge.
//
// The request goes through the proxy of the player's settings: the provider
// the application installed for every download (common/
// proxy_provider_interface.h), asked on the creating thread.
#pragma once

#include <QByteArray>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class QNetworkAccessManager;
class QNetworkReply;
class QThread;
class ZRModalSafeURLConnectionDelegate;

class ZRModalSafeURLConnection : public QObject {
  Q_OBJECT

 public:
  // A started connection for the request, or null when none could be made
  // (the configured proxy has no usable port, or the modal-safe path's
  // worker made none within 5 s). The caller owns it.
  static std::unique_ptr<ZRModalSafeURLConnection> connectionWithRequest(const QNetworkRequest& request);

  ~ZRModalSafeURLConnection() override;

  // True when the request runs on a worker thread (a modal window was up).
  bool isModalSafe() const { return delegate_ != nullptr; }
  void cancel();

 signals:
  // status: the HTTP status, 0 when the response has none; expected_length:
  // the Content-Length in bytes, -1 when unknown.
  void didReceiveResponse(int status, qint64 expected_length);
  void didReceiveData(const QByteArray& data);
  void didFinishLoading();
  void didFailWithError(const QString& error);
  // Internal: carries cancel() to the worker thread's delegate.
  void cancelRequested(QPrivateSignal);

 private:
  ZRModalSafeURLConnection() = default;
  bool initWithRequest(const QNetworkRequest& request);
  void Forward(QNetworkReply* reply);

  // Ordinary path: the manager and reply live on the main thread.
  std::unique_ptr<QNetworkAccessManager> manager_;
  QPointer<QNetworkReply> reply_;
  // Modal-safe path: the worker thread and the object that runs the request
  // there (deleted on that thread when it ends; only compared with null
  // here, never dereferenced).
  QThread* thread_ = nullptr;
  ZRModalSafeURLConnectionDelegate* delegate_ = nullptr;
  bool cancelled_ = false;
  bool response_sent_ = false;
};

// The worker thread's side of the modal-safe path: creates the request's
// connection on its thread and reports through queued signals.
class ZRModalSafeURLConnectionDelegate : public QObject {
  Q_OBJECT

 public:
  ZRModalSafeURLConnectionDelegate(const QNetworkRequest& request, const QNetworkProxy& proxy)
      : request_(request), proxy_(proxy) {}
  ~ZRModalSafeURLConnectionDelegate() override;

 public slots:
  // Worker thread: makes the manager and starts the request; emits created
  // once the connection exists.
  void createConnection();
  // Worker thread: aborts the request without further news.
  void cancel();

 signals:
  void created();
  void responseReceived(int status, qint64 expected_length);
  void dataReceived(const QByteArray& data);
  void finished();
  void failed(const QString& error);
  // The request is over (finished, failed or cancelled): the thread may end.
  void done();

 private:
  QNetworkRequest request_;
  QNetworkProxy proxy_;
  QNetworkAccessManager* manager_ = nullptr;  // child of this object
  QNetworkReply* connection_ = nullptr;
  bool response_sent_ = false;
  bool cancelled_ = false;  // set by cancel(); worker thread only
};
