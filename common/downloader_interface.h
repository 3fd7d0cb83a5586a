// The callbacks of one HTTP or HTTPS request (see DownloadThread).
#pragma once

#include <QByteArray>
#include <QString>

#include "common/http_header.h"

class QNetworkReply;

// Result of a request, passed to DownloaderInterface::HandleDownloadFinished.
enum DownloadResult {
  kDownloadOk = 0,         // no transport error; the receiver judges the HTTP status
  kDownloadHttpError = 1,  // transport or protocol failure; text in HttpClient::errorString
  kDownloadSslError = 2,   // certificate not verified, or the host name does not match it
  kDownloadTimedOut = 3,   // no data arrived for the timeout
};

// The request's client as a receiver sees it: the body that has arrived and
// not been read yet, the last response header and the error text. Valid only
// during the callback it is passed to.
class HttpClient {
 public:
  // Body bytes that have arrived and not been read yet.
  qint64 bytesAvailable() const;
  qint64 read(char* data, qint64 max_size);
  QByteArray read(qint64 max_size);
  QByteArray readAll();
  // The last response's status line and values; invalid before one arrived.
  const HttpResponseHeader& lastResponse() const { return last_response_; }
  // Why the request failed; empty when it did not.
  const QString& errorString() const { return error_string_; }
  // With kDownloadHttpError: the request was refused on our side in a way
  // that asking again cannot mend (a redirect that is not followed: HTTPS to
  // HTTP, too many, to an invalid location or another server; an invalid URL
  // or proxy port). A receiver that retries failures does not retry these.
  bool isRefused() const { return refused_; }
  // With kDownloadOk: the proxy itself refused the HTTPS tunnel (its answer
  // to CONNECT was 401, 403 or 407, now in lastResponse()). Such an answer
  // never comes from the server the URL names, and asking again with the
  // same credentials gets the same one.
  bool isTunnelRefused() const { return tunnel_refused_; }
  // Ends the request at once: nothing more is read from the server, unread
  // body bytes are dropped, and once the running callback has returned the
  // request finishes with kDownloadHttpError and the text "Aborted".
  // Meant for HandleDownloadedPackets; after the end it does nothing.
  void abort();

 private:
  friend class DownloadThread;
  bool IsOpen() const;
  qint64 HeldSize() const { return held_.size() - held_pos_; }
  // Moves unread body bytes out of the reply into held_ until held_ has
  // `limit` unread bytes. Download thread.
  void Hold(qint64 limit);
  // Up to max_size bytes from the front of held_.
  qint64 ReadHeld(char* data, qint64 max_size);

  QNetworkReply* reply_ = nullptr;  // null once the reply is gone
  // Body bytes that the receiver left unread, moved out of a reply whose own
  // read buffer is small (see DownloadThread::kTlsReplyBufferSize). They come
  // before the reply's bytes. held_pos_: bytes of held_ already read.
  QByteArray held_;
  qsizetype held_pos_ = 0;
  HttpResponseHeader last_response_;
  QString error_string_;
  bool abort_requested_ = false;  // abort() was called; the thread acts on it
  bool refused_ = false;
  bool tunnel_refused_ = false;
};

// Implemented by whoever asks for a request. Both operations are called on the
// request's own thread (the DownloadThread), one at a time.
class DownloaderInterface {
 public:
  virtual ~DownloaderInterface() {}

  // Body data has arrived; read what is wanted from `http`. `response_header`
  // is the response's status and values. Called once per arrival; never for
  // a redirect response that is being followed. The client holds at most
  // DownloadThread::kReadBufferSize unread bytes: a receiver that leaves more
  // unread pauses the download (until the timeout, if one is set).
  virtual void HandleDownloadedPackets(HttpClient* http,
                                       const HttpResponseHeader& response_header) = 0;

  // The request has ended; `result` is a DownloadResult. `http` still holds
  // any unread body, the last response header and the error text. Called
  // exactly once per request, unless the request is deleted before it ends.
  virtual void HandleDownloadFinished(HttpClient* http, int result) = 0;
};
