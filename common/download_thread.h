// One HTTP or HTTPS request on a thread of its own.
//
// The thread owns a QNetworkAccessManager for the length of its event loop,
// applies the configured proxy (an HTTPS request is tunnelled through it with
// CONNECT), verifies the server against the application's certificate file
// and nothing else, guards the request with an inactivity timeout, follows
// 301, 302 and 307 through a nested DownloadThread, and reports to its
// DownloaderInterface from the download thread itself. A proxy that refuses
// the request for want of valid credentials answers 407, for the tunnel as
// for a plain request: the request ends with kDownloadOk and that status.
// A tunnel that the proxy refuses with 401, 403 or 407 ends the same way,
// marked HttpClient::isTunnelRefused; its other failures (500, 502, ...) are
// transport errors.
//
// Lifetime: the owner constructs it, may call SetProxy / SetTimeout, starts
// it, and deletes it from another thread than the download thread. After the
// finished callback the thread idles until it is deleted; deleting it earlier
// stops the request (innermost redirect first) without a finished callback.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QSslError>
#include <QString>
#include <QThread>
#include <QUrl>

#include <atomic>
#include <memory>

#include "common/downloader_interface.h"
#include "common/http_header.h"

class QNetworkAccessManager;
class QNetworkReply;
class QTcpSocket;
class QTimer;
class DownloadThread;

// Stands between a nested redirect thread and the receiver of the outer
// request: passes the callbacks on and ends the nested thread's loop once it
// has finished.
class RedirectedDownloader : public DownloaderInterface {
 public:
  explicit RedirectedDownloader(DownloaderInterface* downloader) : downloader_(downloader) {}
  void SetThread(DownloadThread* thread) { thread_ = thread; }
  void HandleDownloadedPackets(HttpClient* http,
                               const HttpResponseHeader& response_header) override;
  void HandleDownloadFinished(HttpClient* http, int result) override;

 private:
  DownloaderInterface* downloader_;   // receiver of the outer request; not owned
  DownloadThread* thread_ = nullptr;  // the nested thread; not owned
};

class DownloadThread : public QThread {
  Q_OBJECT

 public:
  // Redirect chains longer than this are refused (HttpClient::isRefused).
  static constexpr int kMaxRedirects = 10;
  // Body bytes the client holds before it stops reading from the socket
  // until the receiver has read some.
  static constexpr qint64 kReadBufferSize = 4 * 1024 * 1024;  // bytes
  // The read buffer of an HTTPS reply; the client holds the rest of
  // kReadBufferSize itself when a receiver leaves bytes unread. Qt's network
  // thread hands a TLS body on in pieces of one TLS read (4 kB), one
  // cross-thread event each, while the reply's buffer has room; once it is
  // full, the decrypted bytes gather in the TLS socket (whose own buffer Qt
  // sets to 64 kB) and go on as one piece when the receiver has read. A
  // reply buffer of that same size keeps the thread in the second mode:
  // 200 MB over loopback take ~300 ms instead of ~500 ms with a 4 MB buffer
  // (48 or 96 kB: ~400 ms). See bench/bench_download.cpp.
  // Plain HTTP reads the socket directly in pieces as large as the buffer
  // allows, so it keeps kReadBufferSize.
  static constexpr qint64 kTlsReplyBufferSize = 64 * 1024;  // bytes

  // A request with the caller's header (may be null: a plain GET) and body.
  // The header is owned by the caller and must outlive the thread.
  DownloadThread(DownloaderInterface* parent, const QString& url,
                 HttpRequestHeader* request_header, const QByteArray& request_body);
  // A GET without header or body.
  DownloadThread(DownloaderInterface* parent, const QString& url);
  ~DownloadThread() override;

  // Replace the proxy the installed provider chose (common/
  // proxy_provider_interface.h); an empty host goes direct.
  // Only before start().
  void SetProxy(const QString& host, int port, const QString& user, const QString& password);
  // Inactivity timeout in ms; 0 or less means none. Only before start().
  void SetTimeout(int ms) { timeout_ms_ = ms; }
  // Follow a redirect only to the same scheme, host and port; any other
  // location ends the request with kDownloadHttpError, so a form with a
  // password never leaves the server it was meant for. Carried into nested
  // redirects. Only before start().
  void SetSameOriginRedirectsOnly(bool on) { same_origin_redirects_only_ = on; }

  // Tells the request to end (its nested redirects too) and returns at once:
  // the thread leaves its loop as soon as the callback it may be in has
  // returned, without a finished callback, and its connection closes. Any
  // thread but its own; the object is still deleted by its owner.
  void Stop();

 protected:
  void run() override;

 private slots:
  void HandleHttpRequestFinished();
  void ProcessDownloadedPackets();
  void HandleMetaData();
  void HandleDownloadProgress(qint64 received, qint64 total);
  void sslError(const QList<QSslError>& errors);
  void Timeout();

 private:
  DownloadThread(DownloaderInterface* parent, const QString& url,
                 HttpRequestHeader* request_header, const QByteArray& request_body,
                 int redirect_depth);
  void ApplyConfiguredProxy(const QString& url);
  void SendRequest();
  void FollowRedirect();
  void Finish(int result, const QString& error = QString());
  // Ends the request with kDownloadHttpError, marked as one that asking
  // again cannot mend (HttpClient::isRefused).
  void Refuse(const QString& error);
  bool IsFollowedRedirect() const;
  void DropReply();
  // Ends the request that the receiver aborted (HttpClient::abort).
  void AbortRequest();
  // The toolkit reports every refused tunnel but one answered 407 with a
  // challenge (and 404, 503) alike, without the proxy's status: a refusal
  // of the credentials (401, 403, 407) looks like a proxy that failed for a
  // while (500, 502). One more CONNECT of our own, of which only the status
  // line is read, tells them apart. `error`: the toolkit's text.
  void ProbeTunnel(const QString& error);
  void ProbeConnected();
  void ProbeRead();
  // The probe's answer: the proxy's status and reason, or 0 when it gave
  // none that can be read.
  void EndProbe(int status, const QString& reason);
  // Marks the request cancelled: no redirect is followed after this. Returns
  // the nested thread of a redirect already followed, or null.
  DownloadThread* Cancel();
  // Cancels the nested thread (recursively, innermost first), then ends this
  // thread's loop and waits for it. Owner's thread.
  void StopAndWait();

  DownloaderInterface* parent_;        // receiver of the callbacks; not owned
  QString url_;                        // replaced by the redirect target when followed
  HttpRequestHeader* request_header_;  // not owned; null: plain GET
  QByteArray request_body_;
  const int redirect_depth_;           // redirects followed before this thread

  QString proxy_host_;  // empty: direct
  int proxy_port_ = 0;
  QString proxy_user_;      // empty: no authentication
  QString proxy_password_;  // clear text while the request object lives

  int timeout_ms_ = -1;  // ms
  bool same_origin_redirects_only_ = false;

  // Download thread only, valid while run() is running.
  QNetworkAccessManager* manager_ = nullptr;
  QNetworkReply* reply_ = nullptr;
  QTimer* timer_ = nullptr;
  HttpClient client_;
  qint64 reply_buffer_size_ = kReadBufferSize;  // bytes; the reply's own read buffer
  // The body as the toolkit counts it: bytes arrived, and the length the
  // answer announced (-1: none).
  qint64 body_received_ = 0;
  qint64 body_length_ = -1;
  int result_ = kDownloadOk;
  bool finished_reported_ = false;
  // The CONNECT of ProbeTunnel while it runs, the answer's bytes so far and
  // the toolkit's text of the failure it explains.
  QTcpSocket* probe_ = nullptr;
  QByteArray probe_answer_;
  QString probe_error_;

  // Made by the download thread when it follows a redirect; read by the
  // owner's thread when it stops this one. Both under redirect_mutex_.
  QMutex redirect_mutex_;
  DownloadThread* redirect_thread_ = nullptr;  // owned
  std::unique_ptr<HttpRequestHeader> redirect_header_;  // the nested request's header
  std::unique_ptr<RedirectedDownloader> redirected_downloader_;
  std::atomic<bool> cancelled_{false};  // set by the owner's thread when deleting
};
