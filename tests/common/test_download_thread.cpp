// DownloadThread against the local test service and its proxies: outcomes,
// streaming, timeouts, redirects, TLS trust and proxy tunnelling.
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "common/download_thread.h"
#include "common/proxy_provider_interface.h"
#include "tests/support/local_service_fixture.h"
#include "tests/support/test_service_client.h"

namespace {

// Records every callback. Called on the download thread; read by the test
// thread, so everything is under mutex_. (Standard mutex and condition
// variable: ThreadSanitizer sees their whole protocol.)
class Recorder : public DownloaderInterface {
 public:
  // false: leave the body in the client until the end, as a receiver of a
  // small answer may. `piece` > 0: read only that many bytes per arrival
  // (through both read calls in turn), the rest at the end.
  explicit Recorder(bool read_as_it_arrives = true, int piece = 0)
      : read_as_it_arrives_(read_as_it_arrives), piece_(piece) {}

  // Appends body data under mutex_ in one of three ways, chosen at construction. With a piece
  // size, it reads at most `piece_` bytes and checks the arithmetic. For example, with 1500 bytes
  // available and a piece of 1000, it must get 1000 and leave 500; with 300 available it must get
  // 300 and leave 0. With reading on and no piece size, it takes everything. With reading off, it
  // leaves the data for HandleDownloadFinished.
  void HandleDownloadedPackets(HttpClient* http, const HttpResponseHeader& header) override {
    std::lock_guard locker(mutex_);
    if (read_as_it_arrives_ && piece_ > 0) {
      // The count before the read is the reference both checks compare against, so it must be
      // taken before either read call.
      const qint64 before = http->bytesAvailable();
      QByteArray got(piece_, Qt::Uninitialized);
      // The parity of packets_ alternates the two read overloads: even arrivals use the raw-buffer
      // read, odd ones the QByteArray read. This way both forms are checked within one download.
      if (packets_ % 2 == 0) {
        // The raw read returns -1 on error; clamping to 0 keeps truncate from getting a negative
        // size.
        got.truncate(static_cast<int>(std::max<qint64>(http->read(got.data(), piece_), 0)));
      } else {
        got = http->read(piece_);
      }
      // Either check failing is recorded rather than asserted, since assertions cannot run on the
      // download thread; the test thread reads the flag later.
      if (got.size() != std::min<qint64>(before, piece_) ||
          http->bytesAvailable() != before - got.size()) {
        miscounted_ = true;
      }
      body_ += got;
    } else if (read_as_it_arrives_) {
      body_ += http->readAll();
    }
    // Counted after the read, so the next arrival uses the other read overload.
    ++packets_;
    // Only the latest arrival's status is kept; the tests compare it with the single status they
    // expect.
    status_ = header.statusCode();
    // test_thread_ was captured when the recorder was built on the test thread, so a callback
    // arriving there is flagged.
    if (QThread::currentThread() == test_thread_) wrong_thread_ = true;
  }
  // Gathers the final state in one locked step: the rest of the body, the result code, the error
  // text, both refusal flags and the last response's status and reason. It then wakes
  // WaitFinished.
  void HandleDownloadFinished(HttpClient* http, int result) override {
    std::lock_guard locker(mutex_);
    // Whatever the receiver left unread is appended here. With reading turned off this is the
    // whole body, which is how the tests see bodies kept in the client.
    body_ += http->readAll();
    ++finished_;
    result_ = result;
    error_ = http->errorString();
    refused_ = http->isRefused();
    tunnel_refused_ = http->isTunnelRefused();
    last_status_ = http->lastResponse().statusCode();
    last_reason_ = http->lastResponse().reasonPhrase();
    if (QThread::currentThread() == test_thread_) wrong_thread_ = true;
    // Notified while holding the lock; the waiter rechecks finished_ in its predicate, so the
    // order of notify and wait does not matter.
    done_.notify_all();
  }

  // Waits up to `ms` for the finished callback.
  bool WaitFinished(int ms = 20000) {
    // The predicate covers both a finish that happened before the wait began and spurious wakeups;
    // false means the time ran out.
    std::unique_lock locker(mutex_);
    return done_.wait_for(locker, std::chrono::milliseconds(ms),
                          [this] { return finished_ != 0; });
  }

  // Each accessor copies its value under the lock, because the download thread may still be
  // writing.
  QByteArray body() { std::lock_guard l(mutex_); return body_; }
  int packets() { std::lock_guard l(mutex_); return packets_; }
  int finished() { std::lock_guard l(mutex_); return finished_; }
  int result() { std::lock_guard l(mutex_); return result_; }
  int status() { std::lock_guard l(mutex_); return status_; }
  int last_status() { std::lock_guard l(mutex_); return last_status_; }
  QString last_reason() { std::lock_guard l(mutex_); return last_reason_; }
  QString error() { std::lock_guard l(mutex_); return error_; }
  bool refused() { std::lock_guard l(mutex_); return refused_; }
  bool tunnel_refused() { std::lock_guard l(mutex_); return tunnel_refused_; }
  bool wrong_thread() { std::lock_guard l(mutex_); return wrong_thread_; }
  // A piece read disagreed with bytesAvailable().
  bool miscounted() { std::lock_guard l(mutex_); return miscounted_; }

 private:
  // Fixed at construction; the callbacks read these without further checks.
  const bool read_as_it_arrives_;
  const int piece_;
  // Initialised on the thread that constructs the recorder, which in these tests is always the
  // test thread.
  QThread* const test_thread_ = QThread::currentThread();
  std::mutex mutex_;
  std::condition_variable done_;
  QByteArray body_;
  // Also drives the alternation of read overloads in HandleDownloadedPackets.
  int packets_ = 0;
  // Counts finished callbacks; the tests expect exactly 1, or 0 when the thread is deleted early.
  int finished_ = 0;
  // -1 until the finished callback runs, so an unfinished download never matches a real result
  // code.
  int result_ = -1;
  // 0 until a body callback arrives; Outcomes uses this to check that none came.
  int status_ = 0;
  int last_status_ = 0;
  QString last_reason_;
  QString error_;
  bool refused_ = false;
  bool tunnel_refused_ = false;
  bool wrong_thread_ = false;
  bool miscounted_ = false;
};

// Reads a little of the first arrival of body data and aborts the request.
class Aborter : public DownloaderInterface {
 public:
  // Takes one byte of the first arrival, aborts, then checks that nothing stays readable
  // afterwards. It checks three ways: the available count, readAll and a one-byte read.
  void HandleDownloadedPackets(HttpClient* http, const HttpResponseHeader&) override {
    std::lock_guard locker(mutex_);
    ++packets_;
    char byte;
    // Reading a byte first means the abort happens with data already partly consumed.
    http->read(&byte, 1);
    http->abort();
    // All three must agree that the client is empty for the flag to be set.
    empty_after_abort_ = http->bytesAvailable() == 0 && http->readAll().isEmpty() &&
                         http->read(&byte, 1) <= 0;
  }
  void HandleDownloadFinished(HttpClient* http, int result) override {
    std::lock_guard locker(mutex_);
    ++finished_;
    result_ = result;
    error_ = http->errorString();
    // True if bytes became readable again between the abort and the finished callback.
    unread_at_finish_ = http->bytesAvailable() != 0;
    done_.notify_all();
  }
  bool WaitFinished(int ms) {
    std::unique_lock locker(mutex_);
    // Same wait as Recorder::WaitFinished: it returns false only if no finished callback arrived
    // in time.
    return done_.wait_for(locker, std::chrono::milliseconds(ms), [this] { return finished_ != 0; });
  }
  int packets() { std::lock_guard l(mutex_); return packets_; }
  int result() { std::lock_guard l(mutex_); return result_; }
  QString error() { std::lock_guard l(mutex_); return error_; }
  bool read_after_abort_was_empty() { std::lock_guard l(mutex_); return empty_after_abort_; }
  bool unread_at_finish() { std::lock_guard l(mutex_); return unread_at_finish_; }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  int packets_ = 0;
  int finished_ = 0;
  int result_ = -1;
  QString error_;
  bool empty_after_abort_ = false;
  bool unread_at_finish_ = false;
};

// What /bytes/N sends: byte i = i % 251.
QByteArray Pattern(int size) {
  // Byte i is i % 251; for example, byte 250 is 250, byte 251 is 0 and byte 300 is 49. 251 divides
  // no power of two, so a body shifted or repeated by a power-of-two length does not match the
  // pattern.
  QByteArray bytes(size, Qt::Uninitialized);
  for (int i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

// The echoed request's headers as "Key: value" lines.
QStringList EchoHeaders(const QJsonObject& echo) {
  QStringList headers;
  // The echo's "headers" value is an array of [name, value] pairs; ["X-Test", "yes"] becomes
  // "X-Test: yes", the form the tests search for.
  for (const auto& pair : echo.value(QStringLiteral("headers")).toArray()) {
    headers << pair.toArray().at(0).toString() + QStringLiteral(": ") +
                   pair.toArray().at(1).toString();
  }
  return headers;
}

QString Encoded(const QString& text) {
  // Percent-encodes everything but unreserved characters, including "/", "?", "&" and "=". A
  // nested URL therefore stays a single `to` value; for example, "/bytes/10" becomes
  // "%2Fbytes%2F10".
  return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

}  // namespace

// The service client and its fixture live for the whole run; initTestCase starts them once, and
// init clears their request logs before each test.
class DownloadThreadTest : public QObject {
  Q_OBJECT

 private:
  TestServiceClient service_;
  LocalServiceFixture local_;

  // Runs one request to the end and returns its recorder.
  std::unique_ptr<Recorder> Fetch(const QString& url, int timeout_ms = 0,
                                  HttpRequestHeader* header = nullptr,
                                  const QByteArray& body = QByteArray()) {
    // The recorder is created before the thread and returned after the thread's scope ends, so it
    // outlives every callback.
    auto recorder = std::make_unique<Recorder>();
    // Header and body are optional; with a null header the request is built from the URL alone.
    DownloadThread thread(recorder.get(), url, header, body);
    thread.SetTimeout(timeout_ms);
    thread.start();
    // The wait's result is not checked here; if it times out, result() stays -1 and the caller's
    // comparison fails.
    recorder->WaitFinished();
    return recorder;
  }

  // Lists the requests the service logged whose path starts with the prefix, since init last
  // cleared the logs.
  QJsonArray RequestsFor(const QString& path_prefix) { return service_.RequestsTo(path_prefix); }

 private slots:
  void initTestCase() {
    // A failed start stops the whole suite and shows the service's own error text.
    QVERIFY2(local_.Start(service_), qPrintable(service_.error()));
  }

  // Clearing per test makes the request counts below refer only to the current test.
  void init() { service_.ClearLogs(); }

  // ---- outcomes ----

  void Outcomes_data() {
    // Names the service listener to use, for example "http", "https" or one of the listeners with
    // a bad certificate.
    QTest::addColumn<QString>("listener");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("timeout_ms");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("status");      // of the body callbacks; 0: none expected
    // A null QByteArray selects the max_body check; QByteArray("") is empty but not null, so it
    // demands an exactly empty body.
    QTest::addColumn<QByteArray>("body");  // expected exactly, unless null
    QTest::addColumn<int>("max_body");     // else at most this many bytes

    // Default-constructed, hence null: used where only a bound on the body is known.
    const QByteArray none;
    QTest::newRow("200") << "http" << "/bytes/100000" << 0 << int(kDownloadOk) << 200
                         << Pattern(100000) << 0;
    QTest::newRow("200 over TLS") << "https" << "/bytes/100000" << 0 << int(kDownloadOk) << 200
                                  << Pattern(100000) << 0;
    QTest::newRow("chunked") << "http" << "/bytes/300000?chunked=1" << 0 << int(kDownloadOk)
                             << 200 << Pattern(300000) << 0;
    QTest::newRow("404 with a body") << "http" << "/status/404" << 0 << int(kDownloadOk) << 404
                                     << QByteArray("status 404") << 0;
    QTest::newRow("401 is an answer too") << "http" << "/status/401" << 0 << int(kDownloadOk)
                                          << 401 << QByteArray("status 401") << 0;
    QTest::newRow("503 over TLS") << "https" << "/status/503" << 0 << int(kDownloadOk) << 503
                                  << QByteArray("status 503") << 0;
    QTest::newRow("303 is not followed")
        << "http" << "/redirect/303?to=/bytes/10" << 0 << int(kDownloadOk) << 303
        << QByteArray("redirecting") << 0;
    QTest::newRow("308 is not followed")
        << "http" << "/redirect/308?to=/bytes/10" << 0 << int(kDownloadOk) << 308
        << QByteArray("redirecting") << 0;
    // The connection closes after 3000 bytes: an HTTP error with a body that is a pattern prefix
    // of at most 3000 bytes. No status is expected, since data may or may not have arrived.
    QTest::newRow("connection dropped mid-body")
        << "http" << "/bytes/100000?drop_after=3000" << 0 << int(kDownloadHttpError) << 0 << none
        << 3000;
    // These rows expect an SSL error and an empty body, so no byte may reach the receiver before
    // the certificate is checked.
    QTest::newRow("certificate for another host")
        << "https_wrong_host" << "/bytes/10" << 0 << int(kDownloadSslError) << 0 << QByteArray("")
        << 0;
    QTest::newRow("certificate from an untrusted CA")
        << "https_untrusted" << "/bytes/10" << 0 << int(kDownloadSslError) << 0 << QByteArray("")
        << 0;
    // The server waits 5 s before answering and the timeout is 400 ms, so the timeout ends the
    // request with no header and no body.
    QTest::newRow("no answer within the timeout")
        << "http" << "/stall?s=5" << 400 << int(kDownloadTimedOut) << 0 << QByteArray("") << 0;
    // The first 5000 bytes arrive and then the server stalls for 5 s. The test expects a 200
    // status and exactly those 5000 bytes delivered before the timeout result.
    QTest::newRow("body stalls: data before is delivered")
        << "http" << "/bytes/100000?stall_after=5000&stall_s=5" << 400 << int(kDownloadTimedOut)
        << 200 << Pattern(5000) << 0;
    // 10 pieces 150 ms apart: 1.5 s in all, never 600 ms without data.
    QTest::newRow("slow trickle restarts the timer")
        << "http" << "/bytes/2000?chunk=200&trickle_ms=150" << 600 << int(kDownloadOk) << 200
        << Pattern(2000) << 0;
  }

  // Runs one table row: one request, then checks on the result, the thread used, the status, the
  // body and the error text.
  void Outcomes() {
    QFETCH(QString, listener);
    QFETCH(QString, path);
    QFETCH(int, timeout_ms);
    QFETCH(int, result);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, max_body);

    // Declared outside the block so it outlives the DownloadThread, which is destroyed at the
    // block's end.
    auto recorder = std::make_unique<Recorder>();
    {
      DownloadThread thread(recorder.get(), service_.Url(listener, path));
      thread.SetTimeout(timeout_ms);
      // Low priority checks that the callbacks still arrive, whatever priority the thread runs at.
      thread.start(QThread::LowPriority);
      QVERIFY(recorder->WaitFinished());
      // The loop idles after the end: nothing more is reported.
      QTest::qWait(100);
    }
    QCOMPARE(recorder->finished(), 1);
    QCOMPARE(recorder->result(), result);
    QVERIFY(!recorder->wrong_thread());
    // Status 0 in the table means there is no status to check.
    if (status != 0) QCOMPARE(recorder->status(), status);
    // Where no status is expected and the result is not an HTTP error, no body callback may have
    // run at all. A dropped connection is exempt because it can fail after data came.
    if (status == 0 && result != kDownloadHttpError) QCOMPARE(recorder->packets(), 0);
    if (!body.isNull()) {
      QCOMPARE(recorder->body().size(), body.size());
      QCOMPARE(recorder->body(), body);
    } else {
      QVERIFY(recorder->body().size() <= max_body);
      // The body must be a prefix of the pattern of its own length, so it is neither shuffled nor
      // padded.
      QCOMPARE(recorder->body(), Pattern(recorder->body().size()));
    }
    // Every failure must come with error text.
    if (result != kDownloadOk) QVERIFY(!recorder->error().isEmpty());
    // A dropped connection may mend when asked again.
    QVERIFY(!recorder->refused());
  }

  // The status and reason phrase of the last response must reach the receiver through the client,
  // not only through the packet header.
  void ReasonPhraseAndStatusReachTheReceiver() {
    auto recorder = Fetch(service_.Url(QStringLiteral("http"), QStringLiteral("/status/404")));
    QCOMPARE(recorder->last_status(), 404);
    QCOMPARE(recorder->last_reason(), QStringLiteral("Not Found"));
  }

  void BodyIsDeliveredAsItArrives_data() {
    QTest::addColumn<QString>("listener");
    QTest::newRow("http") << "http";
    // Pieces far smaller than the TLS reply's buffer are not held back.
    QTest::newRow("https") << "https";
  }

  void BodyIsDeliveredAsItArrives() {
    QFETCH(QString, listener);
    // Ten 200-byte pieces, 50 ms apart.
    auto recorder = Fetch(
        service_.Url(listener, QStringLiteral("/bytes/2000?chunk=200&trickle_ms=50")));
    QCOMPARE(recorder->result(), int(kDownloadOk));
    QCOMPARE(recorder->body(), Pattern(2000));
    // At least 5 body callbacks show that the pieces were delivered one by one rather than in one
    // batch at the end.
    QVERIFY2(recorder->packets() >= 5, qPrintable(QString::number(recorder->packets())));
  }

  // A receiver may leave megabytes unread, over TLS too, where the reply's
  // own buffer is small; far beyond DownloadThread::kReadBufferSize the
  // download pauses until the timeout instead of buffering the body.
  void BodyLeftInTheClientIsThereAtTheEnd_data() {
    QTest::addColumn<QString>("listener");
    // The body size the /bytes path is asked to send.
    QTest::addColumn<int>("size");   // bytes
    QTest::addColumn<int>("piece");  // read per arrival; 0: nothing
    QTest::addColumn<int>("result");
    // DownloadThread's read buffer limit as an int, used to size the rows that must outgrow it.
    const int most = static_cast<int>(DownloadThread::kReadBufferSize);
    // 3 MB left entirely unread must still arrive whole by the finished callback.
    QTest::newRow("unread") << "http" << 3000000 << 0 << int(kDownloadOk);
    QTest::newRow("unread over TLS") << "https" << 3000000 << 0 << int(kDownloadOk);
    QTest::newRow("a piece per arrival") << "http" << 3000000 << 1000 << int(kDownloadOk);
    QTest::newRow("a piece per arrival over TLS") << "https" << 3000000 << 1000 << int(kDownloadOk);
    // The receiver sees at most `most` bytes; the toolkit may hold about as
    // much again inside before the socket is left unread.
    QTest::newRow("far more than the client holds") << "http" << 3 * most << 0
                                                    << int(kDownloadTimedOut);
    QTest::newRow("far more than the client holds over TLS") << "https" << 3 * most << 0
                                                             << int(kDownloadTimedOut);
  }

  void BodyLeftInTheClientIsThereAtTheEnd() {
    QFETCH(QString, listener);
    QFETCH(int, size);
    QFETCH(int, piece);
    QFETCH(int, result);
    // piece 0 turns reading off, so the whole body stays in the client; a positive piece reads
    // that many bytes per arrival.
    auto recorder = std::make_unique<Recorder>(piece > 0, piece);
    {
      DownloadThread thread(recorder.get(),
                            service_.Url(listener, QStringLiteral("/bytes/%1").arg(size)));
      // Short enough that the stalled rows end quickly, long enough for 3 MB to arrive on the
      // loopback.
      thread.SetTimeout(1500);
      thread.start();
      QVERIFY(recorder->WaitFinished());
    }
    QCOMPARE(recorder->result(), result);
    // Checked in every row, including the timed-out ones.
    QVERIFY(!recorder->miscounted());
    if (result == kDownloadOk) {
      QCOMPARE(recorder->body().size(), size);
      QCOMPARE(recorder->body(), Pattern(size));
    } else {
      // Timed out: aborted, and what the client held is gone.
      QVERIFY(recorder->body().size() < size);
      QCOMPARE(recorder->body(), Pattern(recorder->body().size()));
    }
  }

  void UnreachableServerIsAnHttpError() {
    // Nothing listens on port 1 of the loopback.
    auto recorder = Fetch(QStringLiteral("http://127.0.0.1:1/bytes/10"));
    QCOMPARE(recorder->result(), int(kDownloadHttpError));
    QVERIFY(!recorder->error().isEmpty());
    // A failed connection never reaches the body callback.
    QCOMPARE(recorder->packets(), 0);
  }

  void SchemeIsCaseInsensitiveAndNamedPortWins() {
    // Upper-case scheme with the port of the TLS listener given explicitly; the request must still
    // use TLS to that port.
    const QString url = QStringLiteral("HTTPS://127.0.0.1:%1/bytes/10")
                            .arg(service_.Port(QStringLiteral("https")));
    auto recorder = Fetch(url);
    QCOMPARE(recorder->result(), int(kDownloadOk));
    QCOMPARE(recorder->body(), Pattern(10));
  }

  void MissingCertificateFileTrustsNobody() {
    // The temporary directory is empty, so no certificate file is found there.
    QTemporaryDir empty;
    // Points the resources variable at the empty directory for this one fetch.
    qputenv("ZORVAN_RESOURCES_DIR", empty.path().toUtf8());
    auto recorder = Fetch(service_.Url(QStringLiteral("https"), QStringLiteral("/bytes/10")));
    // Restored before the comparison, because a failing QCOMPARE returns at once and would leave
    // the variable pointing at the empty directory.
    qputenv("ZORVAN_RESOURCES_DIR", service_.Dir().toUtf8());
    QCOMPARE(recorder->result(), int(kDownloadSslError));
  }

  void RequestCarriesHeaderAndBody() {
    // The header's path, /echo, differs from the URL's path, /ignored; the echo shows which one
    // was sent.
    HttpRequestHeader header(QStringLiteral("POST"), QStringLiteral("/echo"));
    header.setValue(QStringLiteral("Host"), QStringLiteral("127.0.0.1"));
    header.setValue(QStringLiteral("X-Test"), QStringLiteral("yes"));
    header.setValue(QStringLiteral("Content-Type"), QStringLiteral("application/x-www-form-urlencoded"));
    auto recorder = Fetch(service_.Url(QStringLiteral("http"), QStringLiteral("/ignored")), 0,
                          &header, QByteArray("a=1&b=2"));
    QCOMPARE(recorder->result(), int(kDownloadOk));
    const QJsonObject echo = QJsonDocument::fromJson(recorder->body()).object();
    QCOMPARE(echo.value(QStringLiteral("method")).toString(), QStringLiteral("POST"));
    QCOMPARE(echo.value(QStringLiteral("path")).toString(), QStringLiteral("/echo"));
    // The echo returns the request body as text, so the form body must arrive unchanged.
    QCOMPARE(echo.value(QStringLiteral("body")).toString(), QStringLiteral("a=1&b=2"));
    const QStringList headers = EchoHeaders(echo);
    QVERIFY2(headers.contains(QStringLiteral("X-Test: yes")), qPrintable(headers.join('|')));
    // The request must ask for an unencoded body, even though the header set here does not include
    // it.
    QVERIFY(headers.contains(QStringLiteral("Accept-Encoding: identity")));
  }

  // ---- abort ----

  // A receiver that gives up on an answer ends it at once: the server below
  // would keep the connection open for 30 s more.
  void AbortEndsTheRequestAtOnce_data() {
    QTest::addColumn<QString>("path");
    // 5 MB whose sending stops for 30 s after 20000 bytes; the wait of 20 s can only succeed if
    // the abort ends the request.
    const QString stalling = QStringLiteral("/bytes/5000000?stall_after=20000&stall_s=30");
    QTest::newRow("plain") << stalling;
    // The same stalling path behind a 302 hop, so the abort must also end a request reached
    // through a redirect.
    QTest::newRow("behind a redirect") << QStringLiteral("/redirect/302?to=") + Encoded(stalling);
    // Same path as "plain"; the test body picks the TLS listener from this row's tag.
    QTest::newRow("over TLS") << stalling;
  }
  void AbortEndsTheRequestAtOnce() {
    QFETCH(QString, path);
    // The table has no listener column, so the data tag selects TLS.
    const QString listener = QString::fromLatin1(QTest::currentDataTag()) == QLatin1String("over TLS")
                                 ? QStringLiteral("https")
                                 : QStringLiteral("http");
    Aborter receiver;
    DownloadThread thread(&receiver, service_.Url(listener, path));
    // 60 s, longer than the 20 s wait below, so the timeout cannot be what ends the request.
    thread.SetTimeout(60000);
    thread.start();
    QVERIFY(receiver.WaitFinished(20000));
    QCOMPARE(receiver.result(), int(kDownloadHttpError));
    // An abort reports an HTTP error with the text "Aborted".
    QCOMPARE(receiver.error(), QStringLiteral("Aborted"));
    // Exactly one body callback: no further arrival may be delivered once aborted.
    QCOMPARE(receiver.packets(), 1);
    QVERIFY(receiver.read_after_abort_was_empty());
    QVERIFY(!receiver.unread_at_finish());
  }

  // ---- redirects ----

  void RedirectIsFollowed_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("hops");
    // Each code gets one absolute and one relative target; each chain has a single hop.
    for (const int code : {301, 302, 307}) {
      // The absolute target is the full encoded URL of the plain listener.
      QTest::addRow("%d absolute", code)
          << QStringLiteral("/redirect/%1?to=%2")
                 .arg(code)
                 .arg(Encoded(service_.Url(QStringLiteral("http"), QStringLiteral("/bytes/1000"))))
          << 1;
      QTest::addRow("%d relative", code)
          << QStringLiteral("/redirect/%1?to=/bytes/1000").arg(code) << 1;
    }
    // A 301 pointing at a 307 pointing at the body: two hops logged under /redirect/.
    QTest::newRow("redirect to a redirect")
        << QStringLiteral("/redirect/301?to=") +
               Encoded(QStringLiteral("/redirect/307?to=/bytes/1000"))
        << 2;
  }

  // Checks a single finished callback, the final body, the thread used and the number of hops the
  // service logged.
  void RedirectIsFollowed() {
    QFETCH(QString, path);
    QFETCH(int, hops);
    auto recorder = std::make_unique<Recorder>();
    {
      // A timeout shorter than the whole chain's wait: the outer timer must
      // not fire while the nested request runs, nor after it has ended.
      DownloadThread thread(recorder.get(), service_.Url(QStringLiteral("http"), path));
      // The 2000 ms timeout belongs to the outer request; the test expects it not to end the chain
      // early or fire a second callback later.
      thread.SetTimeout(2000);
      thread.start();
      QVERIFY(recorder->WaitFinished());
      // Waits past the point where a leftover timer could fire, before the thread is destroyed.
      QTest::qWait(200);
    }
    QCOMPARE(recorder->finished(), 1);
    QCOMPARE(recorder->result(), int(kDownloadOk));
    QCOMPARE(recorder->status(), 200);
    QCOMPARE(recorder->body(), Pattern(1000));
    QVERIFY(!recorder->wrong_thread());
    // Counts the redirect requests the service saw, which must equal the table's hops.
    QCOMPARE(RequestsFor(QStringLiteral("/redirect/")).size(), hops);
  }

  void OuterTimerDoesNotFireDuringOrAfterRedirect() {
    // The target trickles for ~1.5 s with data every 100 ms; the timeout is
    // 600 ms, longer than any silence but shorter than the whole request.
    auto recorder = std::make_unique<Recorder>();
    {
      DownloadThread thread(recorder.get(),
                            service_.Url(QStringLiteral("http"),
                                         QStringLiteral("/redirect/302?to=") +
                                             Encoded(QStringLiteral(
                                                 "/bytes/1500?chunk=100&trickle_ms=100"))));
      // 600 ms: longer than any 100 ms gap, shorter than the roughly 1.5 s transfer.
      thread.SetTimeout(600);
      thread.start();
      QVERIFY(recorder->WaitFinished());
      // One more second after the finish, beyond the outer timeout; a late timer would show up as
      // a second finished callback.
      QTest::qWait(1000);  // past the outer timeout
    }
    QCOMPARE(recorder->finished(), 1);
    QCOMPARE(recorder->result(), int(kDownloadOk));
    QCOMPARE(recorder->body(), Pattern(1500));
  }

  // A 302 to the same host: the test expects the method, body and cookie to be kept, and the Host
  // header to carry the listener's port.
  void PostRedirectKeepsMethodBodyAndCookieOnSameHost() {
    HttpRequestHeader header(QStringLiteral("POST"),
                             QStringLiteral("/redirect/302?to=/echo"));
    header.setValue(QStringLiteral("Host"), QStringLiteral("127.0.0.1"));
    header.setValue(QStringLiteral("Cookie"), QStringLiteral("SID=abc"));
    auto recorder = Fetch(service_.Url(QStringLiteral("http"), QStringLiteral("/")), 0, &header,
                          QByteArray("x=1"));
    QCOMPARE(recorder->result(), int(kDownloadOk));
    const QJsonObject echo = QJsonDocument::fromJson(recorder->body()).object();
    QCOMPARE(echo.value(QStringLiteral("method")).toString(), QStringLiteral("POST"));
    QCOMPARE(echo.value(QStringLiteral("body")).toString(), QStringLiteral("x=1"));
    const QStringList headers = EchoHeaders(echo);
    QVERIFY2(headers.contains(QStringLiteral("Host: 127.0.0.1:%1")
                                  .arg(service_.Port(QStringLiteral("http")))),
             qPrintable(headers.join('|')));
    QVERIFY(headers.contains(QStringLiteral("Cookie: SID=abc")));
    // The caller's header is left as it was.
    QCOMPARE(header.path(), QStringLiteral("/redirect/302?to=/echo"));
  }

  // A 307 to another host name: the test expects a GET with no body, none of the secret values,
  // and a Host header naming the new host.
  void RedirectToAnotherHostDropsBodyCookieAndCredentials() {
    // "localhost" is another host name for the same loopback service.
    const QString target = QStringLiteral("http://localhost:%1/echo")
                               .arg(service_.Port(QStringLiteral("http")));
    HttpRequestHeader header(QStringLiteral("POST"),
                             QStringLiteral("/redirect/307?to=") + Encoded(target));
    header.setValue(QStringLiteral("Host"), QStringLiteral("127.0.0.1"));
    // Both values are secrets that must not reach the other host.
    header.setValue(QStringLiteral("Cookie"), QStringLiteral("SID=secret"));
    header.setValue(QStringLiteral("Authorization"), QStringLiteral("Basic c2VjcmV0"));
    auto recorder = Fetch(service_.Url(QStringLiteral("http"), QStringLiteral("/")), 0, &header,
                          QByteArray("password=secret"));
    QCOMPARE(recorder->result(), int(kDownloadOk));
    const QJsonObject echo = QJsonDocument::fromJson(recorder->body()).object();
    QCOMPARE(echo.value(QStringLiteral("method")).toString(), QStringLiteral("GET"));
    QCOMPARE(echo.value(QStringLiteral("body")).toString(), QString());
    const QString headers = EchoHeaders(echo).join('|');
    // "secret" covers the cookie and body values; the next check covers the encoded authorization
    // value.
    QVERIFY2(!headers.contains(QStringLiteral("secret")), qPrintable(headers));
    QVERIFY(!headers.contains(QStringLiteral("c2VjcmV0")));
    QVERIFY(headers.contains(
        QStringLiteral("Host: localhost:%1").arg(service_.Port(QStringLiteral("http")))));
  }

  // A redirect from the TLS listener to the plain one: the test expects a refusal, no body
  // callback and no request to /bytes/.
  void RedirectFromHttpsToHttpIsRefused() {
    const QString target = service_.Url(QStringLiteral("http"), QStringLiteral("/bytes/10"));
    auto recorder = Fetch(service_.Url(QStringLiteral("https"),
                                       QStringLiteral("/redirect/302?to=") + Encoded(target)));
    QCOMPARE(recorder->result(), int(kDownloadHttpError));
    QVERIFY(recorder->refused());
    // The error text must name the downgrade.
    QVERIFY(recorder->error().contains(QStringLiteral("HTTPS to HTTP")));
    QCOMPARE(recorder->packets(), 0);
    QCOMPARE(RequestsFor(QStringLiteral("/bytes/")).size(), 0);
  }

  // A request that must stay with its server: the same scheme, host and port
  // are followed with the POST and its body, anything else ends the request
  // before the body goes anywhere.
  void SameOriginRedirectsOnly_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("followed");
    // Port of the TLS listener, used to build the absolute targets.
    const int https = service_.Port(QStringLiteral("https"));
    QTest::newRow("same server, path only") << QStringLiteral("/echo") << true;
    QTest::newRow("same server, absolute")
        << QStringLiteral("https://127.0.0.1:%1/echo").arg(https) << true;
    QTest::newRow("another host name") << QStringLiteral("https://localhost:%1/echo").arg(https)
                                       << false;
    // The wrong-host listener serves on a different port, so this target differs from the origin
    // only by port.
    QTest::newRow("another port") << service_.Url(QStringLiteral("https_wrong_host"),
                                                  QStringLiteral("/echo"))
                                  << false;
    // Same host, but the scheme is http, and its port is that of the plain listener.
    QTest::newRow("plain http") << service_.Url(QStringLiteral("http"), QStringLiteral("/echo"))
                                << false;
  }

  // POSTs a secret body to the TLS listener with only same-origin redirects allowed, then checks
  // whether /echo was reached.
  void SameOriginRedirectsOnly() {
    QFETCH(QString, target);
    QFETCH(bool, followed);
    HttpRequestHeader header(QStringLiteral("POST"),
                             QStringLiteral("/redirect/307?to=") + Encoded(target));
    header.setValue(QStringLiteral("Host"), QStringLiteral("127.0.0.1"));
    auto recorder = std::make_unique<Recorder>();
    {
      DownloadThread thread(recorder.get(), service_.Url(QStringLiteral("https"), QStringLiteral("/")),
                            &header, QByteArray("Passwd=secret"));
      // Set before start, so it applies from the first hop.
      thread.SetSameOriginRedirectsOnly(true);
      thread.start();
      QVERIFY(recorder->WaitFinished());
    }
    // A refused redirect must never reach /echo; a followed one reaches it exactly once.
    QCOMPARE(RequestsFor(QStringLiteral("/echo")).size(), followed ? 1 : 0);
    if (followed) {
      QCOMPARE(recorder->result(), int(kDownloadOk));
      const QJsonObject echo = QJsonDocument::fromJson(recorder->body()).object();
      QCOMPARE(echo.value(QStringLiteral("method")).toString(), QStringLiteral("POST"));
      // The POST and its body are kept on a same-origin hop.
      QCOMPARE(echo.value(QStringLiteral("body")).toString(), QStringLiteral("Passwd=secret"));
    } else {
      QCOMPARE(recorder->result(), int(kDownloadHttpError));
      QVERIFY(recorder->refused());
      // The error text must mention the refusal.
      QVERIFY2(recorder->error().contains(QStringLiteral("refused")),
               qPrintable(recorder->error()));
      QCOMPARE(recorder->packets(), 0);
    }
  }

  void RedirectChainIsCapped() {
    // Eleven hops of 302: one more than the cap.
    QString path = QStringLiteral("/bytes/10");
    // Each pass wraps the whole path built so far. After the first pass it is
    // "/redirect/302?to=%2Fbytes%2F10", and each later pass encodes all of that again, so the
    // server unwraps one level per hop.
    for (int i = 0; i < DownloadThread::kMaxRedirects + 1; ++i) {
      path = QStringLiteral("/redirect/302?to=") + Encoded(path);
    }
    auto recorder = Fetch(service_.Url(QStringLiteral("http"), path));
    QCOMPARE(recorder->result(), int(kDownloadHttpError));
    QVERIFY(recorder->refused());
    QCOMPARE(recorder->error(), QStringLiteral("Too many redirects"));
    // All kMaxRedirects + 1 redirects are requested and the last one's target is never fetched.
    QCOMPARE(RequestsFor(QStringLiteral("/redirect/")).size(), DownloadThread::kMaxRedirects + 1);
    QCOMPARE(RequestsFor(QStringLiteral("/bytes/")).size(), 0);
  }

  void DeletingDuringNestedRedirectsStopsAllWithoutCallback_data() {
    QTest::addColumn<QString>("path");
    // One hop leads to a request that stalls for an hour.
    QTest::newRow("one nested thread") << QStringLiteral("/redirect/302?to=") +
                                              Encoded(QStringLiteral("/stall?s=3600"));
    // Two hops before the stall, so the deletion must reach two nested requests.
    QTest::newRow("two nested threads")
        << QStringLiteral("/redirect/302?to=") +
               Encoded(QStringLiteral("/redirect/301?to=") + Encoded(QStringLiteral("/stall?s=3600")));
  }

  void DeletingDuringNestedRedirectsStopsAllWithoutCallback() {
    QFETCH(QString, path);
    Recorder recorder;
    // Held in a unique_ptr so it can be destroyed while it is still running.
    auto thread = std::make_unique<DownloadThread>(&recorder,
                                                   service_.Url(QStringLiteral("http"), path));
    thread->start();
    // Waits until the innermost request has reached /stall, so all nested requests exist when the
    // deletion happens.
    QTRY_COMPARE_WITH_TIMEOUT(RequestsFor(QStringLiteral("/stall")).size(), 1, 30000);
    // The innermost request stalls for an hour: that the deletion returns
    // at all shows it did not wait for it.
    thread.reset();
    // No finished callback may come from a deleted thread.
    QCOMPARE(recorder.finished(), 0);
  }

  void DeletingBeforeStartAndRightAfterStartReturns() {
    Recorder recorder;
    { DownloadThread never_started(&recorder, QStringLiteral("http://127.0.0.1:1/")); }
    // Twenty threads, each destroyed right after start while its request stalls for 8 s. The loop
    // ending quickly shows that destruction does not wait for the server.
    for (int i = 0; i < 20; ++i) {
      DownloadThread thread(&recorder,
                            service_.Url(QStringLiteral("http"), QStringLiteral("/stall?s=8")));
      thread.start();
    }
    QCOMPARE(recorder.finished(), 0);
  }

  // ---- proxies ----

  void Proxy_data() {
    QTest::addColumn<QString>("listener");
    QTest::addColumn<QString>("proxy");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("status");       // the last response's; 0: none
    // The Proxy-Authorization value the proxy logged last; empty means none was sent.
    QTest::addColumn<QString>("sent_auth");  // last Proxy-Authorization the proxy saw

    // The expected header values: "Basic " plus base64 of user:password, for the right and the
    // wrong password.
    const QString good = QStringLiteral("Basic ") +
                         QString::fromLatin1(QByteArray("proxyuser:proxypass").toBase64());
    const QString wrong =
        QStringLiteral("Basic ") + QString::fromLatin1(QByteArray("proxyuser:nope").toBase64());
    // Empty user and password: no credentials are sent.
    QTest::newRow("http through proxy") << "http" << "proxy" << "" << "" << int(kDownloadOk) << 200 << "";
    QTest::newRow("https tunnel") << "https" << "proxy" << "" << "" << int(kDownloadOk) << 200 << "";
    QTest::newRow("http with credentials")
        << "http" << "proxy_auth" << "proxyuser" << "proxypass" << int(kDownloadOk) << 200 << good;
    QTest::newRow("https tunnel with credentials")
        << "https" << "proxy_auth" << "proxyuser" << "proxypass" << int(kDownloadOk) << 200 << good;
    // A refusal of the proxy is its answer, 407, never a transport error
    // that a receiver would retry.
    QTest::newRow("http without the credentials the proxy wants")
        << "http" << "proxy_auth" << "" << "" << int(kDownloadOk) << 407 << "";
    QTest::newRow("http with a wrong password")
        << "http" << "proxy_auth" << "proxyuser" << "nope" << int(kDownloadOk) << 407 << wrong;
    QTest::newRow("https tunnel refused: no credentials")
        << "https" << "proxy_auth" << "" << "" << int(kDownloadOk) << 407 << "";
    QTest::newRow("https tunnel refused: wrong password")
        << "https" << "proxy_auth" << "proxyuser" << "nope" << int(kDownloadOk) << 407 << wrong;
    // A user with an empty password still sends credentials, encoded from "solo:".
    QTest::newRow("user with an empty password")
        << "https" << "proxy_auth" << "solo" << "" << int(kDownloadOk) << 407
        << QStringLiteral("Basic ") + QString::fromLatin1(QByteArray("solo:").toBase64());
    // Through a tunnel, the certificate must still be checked against the URL's host, so the
    // wrong-host listener fails with an SSL error.
    QTest::newRow("tunnel checks the URL's host, not the proxy's")
        << "https_wrong_host" << "proxy" << "" << "" << int(kDownloadSslError) << 0 << "";
    QTest::newRow("tunnel checks the CA")
        << "https_untrusted" << "proxy" << "" << "" << int(kDownloadSslError) << 0 << "";
  }

  void Proxy() {
    QFETCH(QString, listener);
    QFETCH(QString, proxy);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(int, result);
    QFETCH(int, status);
    QFETCH(QString, sent_auth);

    // 5000 pattern bytes, checked in full for the 200 rows.
    const QString url = service_.Url(listener, QStringLiteral("/bytes/5000"));
    auto recorder = std::make_unique<Recorder>();
    {
      DownloadThread thread(recorder.get(), url);
      // Proxy on the loopback at the chosen listener's port, with this row's credentials.
      thread.SetProxy(QStringLiteral("127.0.0.1"), service_.Port(proxy), user, password);
      thread.SetTimeout(10000);
      thread.start();
      QVERIFY(recorder->WaitFinished());
    }
    QCOMPARE(recorder->finished(), 1);
    QCOMPARE(recorder->result(), result);
    if (status != 0) QCOMPARE(recorder->last_status(), status);
    if (status == 200) {
      QCOMPARE(recorder->body(), Pattern(5000));
    } else if (status == 407) {
      QCOMPARE(recorder->last_reason(), QStringLiteral("Proxy Authentication Required"));
      QVERIFY(recorder->body().isEmpty());
    } else {
      QVERIFY(!recorder->error().isEmpty());
      QCOMPARE(recorder->packets(), 0);
    }
    // A refused proxy never forwards, so the service sees no /bytes/ request.
    if (status == 407) QCOMPARE(RequestsFor(QStringLiteral("/bytes/")).size(), 0);

    const QJsonArray log = service_.ProxyRequests();
    QVERIFY(!log.isEmpty());
    const QJsonObject last = log.last().toObject();
    const bool https = listener.startsWith(QStringLiteral("https"));
    // HTTPS goes through a CONNECT; plain HTTP is sent to the proxy as a GET.
    QCOMPARE(last.value(QStringLiteral("method")).toString(),
             https ? QStringLiteral("CONNECT") : QStringLiteral("GET"));
    // The CONNECT target is host:port; a forwarded GET carries the full URL as its target.
    QCOMPARE(last.value(QStringLiteral("target")).toString(),
             https ? QStringLiteral("127.0.0.1:%1").arg(service_.Port(listener)) : url);
    QCOMPARE(last.value(QStringLiteral("proxy_authorization")).toString(), sent_auth);
  }

  void ProxyWithAnInvalidPortFailsInsteadOfGoingDirect() {
    auto recorder = std::make_unique<Recorder>();
    {
      DownloadThread thread(recorder.get(),
                            service_.Url(QStringLiteral("http"), QStringLiteral("/bytes/10")));
      // Port 0 is not usable: the test expects a refusal and no direct request to the service.
      thread.SetProxy(QStringLiteral("127.0.0.1"), 0, QString(), QString());
      thread.start();
      QVERIFY(recorder->WaitFinished());
    }
    QCOMPARE(recorder->result(), int(kDownloadHttpError));
    QVERIFY(recorder->refused());
    QCOMPARE(RequestsFor(QStringLiteral("/bytes/")).size(), 0);
  }

  void RefusedTunnelIsAFailureWithAText() {
    // The proxy cannot reach the target and answers the CONNECT with 502.
    auto recorder = std::make_unique<Recorder>();
    {
      // The target port 1 has nothing listening, so the proxy cannot open the tunnel.
      DownloadThread thread(recorder.get(), QStringLiteral("https://127.0.0.1:1/bytes/10"));
      thread.SetProxy(QStringLiteral("127.0.0.1"), service_.Port(QStringLiteral("proxy")),
                      QString(), QString());
      thread.start();
      QVERIFY(recorder->WaitFinished());
    }
    QCOMPARE(recorder->result(), int(kDownloadHttpError));
    QVERIFY(!recorder->error().isEmpty());
    // A failed tunnel reaches no body callback.
    QCOMPARE(recorder->packets(), 0);
  }

  // The proxy's own answers, to CONNECT and to a request it would forward:
  // a refusal of the tunnel (401, 403, 407 with or without a challenge) is
  // the proxy's answer with its status, marked as the tunnel's; the proxy's
  // other failures stay transport errors, which receivers retry; a plain
  // request's 401 is an answer like any other, as it may be the server's.
  void ProxyAnswers_data() {
    QTest::addColumn<QString>("method");
    QTest::addColumn<int>("proxy_status");
    QTest::addColumn<bool>("challenge");  // the answer carries Proxy-Authenticate
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("status");  // the last response's; 0: none
    QTest::addColumn<bool>("tunnel_refused");
    QTest::newRow("CONNECT 401") << "CONNECT" << 401 << false << int(kDownloadOk) << 401 << true;
    QTest::newRow("CONNECT 403") << "CONNECT" << 403 << false << int(kDownloadOk) << 403 << true;
    QTest::newRow("CONNECT 407") << "CONNECT" << 407 << true << int(kDownloadOk) << 407 << true;
    QTest::newRow("CONNECT 407 without a challenge")
        << "CONNECT" << 407 << false << int(kDownloadOk) << 407 << true;
    QTest::newRow("CONNECT 500") << "CONNECT" << 500 << false << int(kDownloadHttpError) << 0 << false;
    QTest::newRow("CONNECT 502") << "CONNECT" << 502 << false << int(kDownloadHttpError) << 0 << false;
    QTest::newRow("CONNECT 503") << "CONNECT" << 503 << false << int(kDownloadHttpError) << 0 << false;
    QTest::newRow("plain 401") << "plain" << 401 << false << int(kDownloadOk) << 401 << false;
  }
  void ProxyAnswers() {
    QFETCH(QString, method);
    QFETCH(int, proxy_status);
    QFETCH(bool, challenge);
    QFETCH(int, result);
    QFETCH(int, status);
    QFETCH(bool, tunnel_refused);
    // Extra headers for the proxy's answer; only the challenge rows add one.
    QList<QPair<QByteArray, QByteArray>> headers;
    if (challenge) headers.append(qMakePair(QByteArray("Proxy-Authenticate"), QByteArray("Basic realm=\"test\"")));
    // The service's proxy then answers every request of this method with this status and the body
    // "refused".
    QVERIFY(service_.ProxyAnswer(method, proxy_status, "refused", headers));
    // Removes the override when the test ends, also after a failed check.
    const auto reset = qScopeGuard([this] { service_.ResetOverrides(); });
    // CONNECT rows use the TLS listener so that a tunnel is needed; the plain row uses the http
    // listener.
    const QString url = service_.Url(method == QLatin1String("CONNECT") ? QStringLiteral("https")
                                                                        : QStringLiteral("http"),
                                     QStringLiteral("/bytes/10"));
    auto recorder = std::make_unique<Recorder>();
    {
      DownloadThread thread(recorder.get(), url);
      // Wrong credentials, so any answer is the proxy's own.
      thread.SetProxy(QStringLiteral("127.0.0.1"), service_.Port(QStringLiteral("proxy")),
                      QStringLiteral("proxyuser"), QStringLiteral("wrong"));
      thread.SetTimeout(10000);
      thread.start();
      QVERIFY(recorder->WaitFinished());
    }
    QCOMPARE(recorder->finished(), 1);
    QCOMPARE(recorder->result(), result);
    // The tunnel flag must be set only for CONNECT refusals (401, 403, 407).
    QCOMPARE(recorder->tunnel_refused(), tunnel_refused);
    if (status != 0) {
      QCOMPARE(recorder->last_status(), status);
      // An answer that is passed on must carry a reason phrase.
      QVERIFY(!recorder->last_reason().isEmpty());
    } else {
      // The proxy's status is in the text.
      QVERIFY2(recorder->error().contains(QString::number(proxy_status)) || proxy_status == 503,
               qPrintable(recorder->error()));
    }
    // A CONNECT answer's body is not delivered; a forwarded request's answer delivers its body,
    // "refused".
    QCOMPARE(recorder->body(), method == QLatin1String("CONNECT") ? QByteArray() : QByteArray("refused"));
    QCOMPARE(RequestsFor(QStringLiteral("/bytes/")).size(), 0);
  }

  void TheInstalledProviderChoosesTheProxy() {
    // The provider answers per URL: manual proxies with credentials for both
    // schemes first, then one for HTTP only (HTTPS goes direct).
    class TestProvider : public ProxyProviderInterface {
     public:
      // Records each URL it is asked about. It returns false for https URLs once http_only is set,
      // meaning no proxy. Otherwise it fills in a loopback proxy with the current port and
      // credentials.
      bool GetProxyForUrl(const QString& url, DownloadProxy* proxy) override {
        asked.append(url);
        if (url.startsWith(QStringLiteral("https")) && http_only) return false;
        proxy->host = QStringLiteral("127.0.0.1");
        proxy->port = port;
        proxy->user = user;
        proxy->password = password;
        return true;
      }
      QStringList asked;
      bool http_only = false;
      int port = 0;
      QString user;
      QString password;
    } provider;
    // Installed globally for this test; the guard below uninstalls it even if a check fails.
    SetProxyProvider(&provider);
    const auto uninstall = qScopeGuard([] { SetProxyProvider(nullptr); });
    provider.port = service_.Port(QStringLiteral("proxy_auth"));
    provider.user = QStringLiteral("proxyuser");
    provider.password = QStringLiteral("proxypass");
    // With credentials, each scheme must ask the provider for its own URL and use the provider's
    // credentials.
    for (const char* listener : {"http", "https"}) {
      const QString url = service_.Url(QLatin1String(listener), QStringLiteral("/bytes/10"));
      auto recorder = Fetch(url, 10000);
      QCOMPARE(recorder->result(), int(kDownloadOk));
      QCOMPARE(provider.asked.last(), url);
      // The last request the proxy logged must carry the provider's credentials.
      QCOMPARE(service_.ProxyRequests().last().toObject()
                   .value(QStringLiteral("proxy_authorization")).toString(),
               QStringLiteral("Basic ") +
                   QString::fromLatin1(QByteArray("proxyuser:proxypass").toBase64()));
    }

    service_.ClearLogs();
    provider.http_only = true;
    // The proxy without authentication, and no credentials.
    provider.port = service_.Port(QStringLiteral("proxy"));
    provider.user.clear();
    provider.password.clear();
    auto via_proxy = Fetch(service_.Url(QStringLiteral("http"), QStringLiteral("/bytes/10")));
    auto direct = Fetch(service_.Url(QStringLiteral("https"), QStringLiteral("/bytes/10")));
    QCOMPARE(via_proxy->result(), int(kDownloadOk));
    QCOMPARE(direct->result(), int(kDownloadOk));
    // Only the HTTP fetch went through the proxy; the provider sent HTTPS direct.
    QCOMPARE(service_.ProxyRequests().size(), 1);

    // Without a provider every request goes direct.
    SetProxyProvider(nullptr);  // the guard's second call is harmless
    service_.ClearLogs();
    // With no provider installed, the fetch must go direct: the proxy logs nothing.
    auto unproxied = Fetch(service_.Url(QStringLiteral("http"), QStringLiteral("/bytes/10")));
    QCOMPARE(unproxied->result(), int(kDownloadOk));
    QCOMPARE(service_.ProxyRequests().size(), 0);
  }
};

// A test main without a GUI: a core application runs the slots of DownloadThreadTest in order.
QTEST_GUILESS_MAIN(DownloadThreadTest)
#include "test_download_thread.moc"
