// Signing in to the account service: one HTTPS form POST to
// "/accounts/ClientAuth", whose answer is key=value lines with the session id
// "SID" on success or an "Error" code.
//
// RequestClientAuth runs on the GUI thread and blocks it (no events) for up
// to ClientAuthWaitLimitMs() while an AuthTokenDownloader's DownloadThread
// performs the request; the request's end is not waited for.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "common/downloader_interface.h"

class DownloadThread;
class HttpRequestHeader;

// The reply as a map from keys to values, pre-filled with the keys the
// service may send: all empty except "service", which is "quon".
class ClientAuthResponse {
 public:
  ClientAuthResponse();

  // Reads key=value lines (split at "\n") up to the first empty line. The key
  // is what comes before the first "=", the value everything after it; a
  // trailing "\r" stays in the value. Each line goes through Set.
  void Parse(const QString& text);
  // A non-empty value replaces the key's value; an empty one (a line without
  // "=" or with nothing after it) stores the key itself as "auth".
  void Set(const QString& key, const QString& value);

  QString Sid() const { return Value(QStringLiteral("SID")); }
  QString Lsid() const { return Value(QStringLiteral("LSID")); }
  QString Service() const { return Value(QStringLiteral("service")); }
  QString Error() const { return Value(QStringLiteral("Error")); }
  QString CaptchaToken() const { return Value(QStringLiteral("CaptchaToken")); }
  QString CaptchaUrl() const { return Value(QStringLiteral("CaptchaUrl")); }
  QString Url() const { return Value(QStringLiteral("Url")); }
  QString Value(const QString& key) const { return values_.value(key); }
  const QMap<QString, QString>& values() const { return values_; }

 private:
  QMap<QString, QString> values_;
};

// The form encoding of one field value. ASCII characters are escaped as the
// service has always received them ("%" first, then " ;&=<?>@\"[#\\$]^'`+{,|/}:~");
// letters, digits, "-_.!*()" and control characters stay. A character
// outside ASCII becomes the percent-escaped bytes of its UTF-8 form, so the
// result is plain ASCII.
QString UrlEncode(const QString& text);

// The body of a sign-in request for these values (each already plain text,
// encoded here with UrlEncode).
QString ClientAuthBody(const QString& email, const QString& password, const QString& login_token,
                       const QString& login_captcha);

// Performs one sign-in request and waits for its answer, at most
// ClientAuthWaitLimitMs(). No answer in time, an empty answer or a transport
// failure give a reply whose "Error" is not one of the service's codes.
// GUI thread.
ClientAuthResponse RequestClientAuth(const QString& email, const QString& password,
                                     const QString& login_token, const QString& login_captcha);

// How long RequestClientAuth waits for the service: 10000 ms. Tests may
// shorten it; any thread before the request starts.
int ClientAuthWaitLimitMs();
void SetClientAuthWaitLimitMs(int ms);

// The receiver of the sign-in request. Its callbacks run on the download
// thread and fill the caller's variables; `done` is set last. The waiting
// thread stops the request (by destroying this object, or with Stop) before
// it reads the reply, the failure flag or the error text.
class AuthTokenDownloader : public DownloaderInterface {
 public:
  AuthTokenDownloader(const QString& url, HttpRequestHeader* header, const QString& body,
                      std::atomic<bool>* done, QString* reply, bool* error, QString* error_text);
  // Stops a running request (no callback after it returns).
  ~AuthTokenDownloader() override;

  // Starts the request: the body as bytes (UrlEncode leaves only ASCII), no
  // inactivity timeout, redirects only within the same server.
  void Start();
  // Waits until the request has ended or `ms` have passed; true when done.
  bool WaitDone(int ms);
  // Stops the request and waits for its thread; afterwards no callback runs.
  void Stop();

  void HandleDownloadedPackets(HttpClient* http,
                               const HttpResponseHeader& response_header) override;
  void HandleDownloadFinished(HttpClient* http, int result) override;

 private:
  DownloadThread* thread_ = nullptr;  // owned
  QString url_;
  std::atomic<bool>* done_;
  HttpRequestHeader* request_header_;  // the caller's
  QString* reply_;
  QString body_;
  bool* error_flag_;
  QString* error_text_;
  // Wakes WaitDone when the request ends; done_ is also set under it.
  std::mutex mutex_;
  std::condition_variable done_changed_;
};
