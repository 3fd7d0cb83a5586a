#include "quon/client_auth.h"

#include <QThread>

#include <chrono>
#include <memory>

#include "common/download_thread.h"
#include "common/thread_reaper.h"
#include "dddownload/request_header.h"
#include "platform/deployment.h"
#include "player/secure_storage.h"

namespace {

std::atomic<int> wait_limit_ms{10000};  // ms

// ASCII characters the form encoding escapes, in the order the replacements
// have always been applied ("%" first, so no escape is escaped again). Each
// replacement touches only its own character, so one pass gives the same text.
bool NeedsEscape(char16_t c) {
  switch (c) {
    case u'%': case u' ': case u';': case u'&': case u'=': case u'<': case u'?':
    case u'>': case u'@': case u'"': case u'[': case u'#': case u'\\': case u'$':
    case u']': case u'^': case u'\'': case u'`': case u'+': case u'{': case u',':
    case u'|': case u'/': case u'}': case u':': case u'~':
      return true;
    default:
      return false;
  }
}

void AppendEscaped(QString* out, unsigned char byte) {
  static const char kHex[] = "0123456789ABCDEF";
  out->append(QLatin1Char('%'));
  out->append(QLatin1Char(kHex[byte >> 4]));
  out->append(QLatin1Char(kHex[byte & 0xF]));
}

}  // namespace

// ---- ClientAuthResponse ----

ClientAuthResponse::ClientAuthResponse() {
  for (const char* key : {"Email", "Passwd", "logintoken", "logincaptcha", "source", "Url", "Error",
                          "CaptchaToken", "CaptchaUrl", "SID", "LSID", "auth"}) {
    values_.insert(QString::fromLatin1(key), QString());
  }
  values_.insert(QStringLiteral("service"), QStringLiteral("quon"));
}

void ClientAuthResponse::Parse(const QString& text) {
  const QStringList lines = text.split(QLatin1Char('\n'));
  for (const QString& line : lines) {
    if (line.isEmpty()) break;  // also the end of the text
    const qsizetype at = line.indexOf(QLatin1Char('='));
    if (at < 0) {
      Set(line, QString());
    } else {
      Set(line.left(at), line.mid(at + 1));
    }
  }
}

void ClientAuthResponse::Set(const QString& key, const QString& value) {
  if (value.isEmpty()) {
    values_.insert(QStringLiteral("auth"), key);
  } else {
    values_.insert(key, value);
  }
}

// ---- the request ----

QString UrlEncode(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t c = text.at(i).unicode();
    if (c < 0x80) {
      if (NeedsEscape(c)) {
        AppendEscaped(&out, static_cast<unsigned char>(c));
      } else {
        out.append(QChar(c));
      }
      continue;
    }
    // Outside ASCII: the UTF-8 bytes of the character (a surrogate pair is
    // one character; a lone surrogate becomes U+FFFD).
    qsizetype length = 1;
    if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
      length = 2;
    }
    QByteArray utf8 = QChar::isSurrogate(c) && length == 1 ? QByteArray("\xEF\xBF\xBD")
                                                           : text.mid(i, length).toUtf8();
    for (const char byte : utf8) AppendEscaped(&out, static_cast<unsigned char>(byte));
    utf8.fill('\0');  // may be a piece of a password
    i += length - 1;
  }
  return out;
}

QString ClientAuthBody(const QString& email, const QString& password, const QString& login_token,
                       const QString& login_captcha) {
  QString body = QStringLiteral("Email=") + UrlEncode(email) + QStringLiteral("&Passwd=");
  QString encoded_password = UrlEncode(password);
  body += encoded_password;
  SecureStorage::Wipe(&encoded_password);
  body += QStringLiteral("&PersistentCookie=false&source=videoplayer&skipvpage=true");
  if (!login_token.isEmpty()) body += QStringLiteral("&logintoken=") + UrlEncode(login_token);
  if (!login_captcha.isEmpty()) body += QStringLiteral("&logincaptcha=") + UrlEncode(login_captcha);
  return body;
}

int ClientAuthWaitLimitMs() { return wait_limit_ms.load(); }
void SetClientAuthWaitLimitMs(int ms) { wait_limit_ms.store(ms); }

ClientAuthResponse RequestClientAuth(const QString& email, const QString& password,
                                     const QString& login_token, const QString& login_captcha) {
  const QString host = platform::GetDeployment().account_host;
  const QString url = QStringLiteral("https://") + host;
  std::unique_ptr<HttpRequestHeader> header(
      CreateRequestHeader(QStringLiteral("POST"), host, QStringLiteral("/accounts/ClientAuth")));
  header->setValue(QStringLiteral("Content-Type"),
                   QStringLiteral("application/x-www-form-urlencoded"));
  QString body = ClientAuthBody(email, password, login_token, login_captcha);
  // One byte per character: the encoded body is ASCII.
  header->setValue(QStringLiteral("Content-Length"), QString::number(body.size()));

  // On the heap: a request that did not answer in time is not waited for,
  // and its thread may still report into these until it has ended.
  struct Request {
    std::unique_ptr<HttpRequestHeader> header;
    std::atomic<bool> done{false};
    bool failed = false;
    QString reply;
    QString error_text;
    std::unique_ptr<AuthTokenDownloader> downloader;
  };
  auto* request = new Request;
  request->header = std::move(header);
  request->downloader = std::make_unique<AuthTokenDownloader>(url, request->header.get(), body, &request->done,
                                                              &request->reply, &request->failed,
                                                              &request->error_text);
  SecureStorage::Wipe(&body);
  request->downloader->Start();
  // The GUI processes no events meanwhile.
  const bool done = request->downloader->WaitDone(ClientAuthWaitLimitMs());
  // Once done, the finished callback, the last, has run: what it wrote is
  // ours to read. Otherwise nothing of it is read.
  ClientAuthResponse response;
  if (!done || request->reply.isEmpty()) {
    // No answer in time, or an empty one.
    if (done && request->failed) {
      response.Parse(QStringLiteral("Error=") + request->error_text);
    } else {
      response.Parse(QStringLiteral("Error=Unable to contact Zorvan Video"));
    }
  } else {
    response.Parse(request->reply);
  }
  // Stopping the request waits for its thread (the network's teardown, a
  // redirect that asks the keyring): that happens off this thread.
  ThreadReaper::Instance()->Dispose([request] { delete request; });
  return response;
}

// ---- AuthTokenDownloader ----

AuthTokenDownloader::AuthTokenDownloader(const QString& url, HttpRequestHeader* header,
                                         const QString& body, std::atomic<bool>* done,
                                         QString* reply, bool* error, QString* error_text)
    : url_(url),
      done_(done),
      request_header_(header),
      reply_(reply),
      body_(body),
      error_flag_(error),
      error_text_(error_text) {}

AuthTokenDownloader::~AuthTokenDownloader() {
  Stop();
  SecureStorage::Wipe(&body_);
}

void AuthTokenDownloader::Start() {
  QByteArray bytes = body_.toLatin1();
  delete thread_;
  thread_ = new DownloadThread(this, url_, request_header_, bytes);
  bytes.fill('\0');  // the thread keeps its own copy
  thread_->SetSameOriginRedirectsOnly(true);
  thread_->start(QThread::InheritPriority);
}

bool AuthTokenDownloader::WaitDone(int ms) {
  std::unique_lock locker(mutex_);
  return done_changed_.wait_for(locker, std::chrono::milliseconds(ms),
                                [this] { return done_->load(); });
}

void AuthTokenDownloader::Stop() {
  // Deleting the thread stops the request and waits for it; a callback that
  // is running finishes first.
  delete thread_;
  thread_ = nullptr;
}

void AuthTokenDownloader::HandleDownloadedPackets(HttpClient*, const HttpResponseHeader&) {
  // The answer stays in the client until the end.
}

void AuthTokenDownloader::HandleDownloadFinished(HttpClient* http, int result) {
  switch (result) {
    case kDownloadOk: {
      // The status is not judged: the service's error answers carry their
      // "Error" line in the body.
      const QByteArray bytes = http->readAll();
      const qsizetype zero = bytes.indexOf('\0');
      const QString text = QString::fromLatin1(zero < 0 ? bytes : bytes.left(zero));
      if (!text.isEmpty()) *reply_ = text;
      break;
    }
    case kDownloadSslError:
      *error_flag_ = true;
      *error_text_ = QStringLiteral("Could not verify the server's identity");
      break;
    case kDownloadTimedOut:
      *error_flag_ = true;
      *error_text_ = QStringLiteral("Unable to log in. Connection timed out");
      break;
    case kDownloadHttpError:
      *error_flag_ = true;
      *error_text_ = http->errorString();
      break;
    default:
      qFatal("ASSERT: \"false\" in AuthTokenDownloader::HandleDownloadFinished");
  }
  std::lock_guard locker(mutex_);
  done_->store(true);
  done_changed_.notify_all();
}
