// A movie downloaded into its file while readers read it, against the local
// video service: whole downloads, time-range requests for a seek into a
// missing part, retries after dropped and stalled connections, refusals and
// responses whose "ZDAT" record points outside the file.

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>

#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "common/packet.h"
#include "moviefileparser/avi/avifile.h"
#include "moviefileparser/moviereader.h"
#include "player/movie_metadata.h"
#include "tests/support/run_program.h"
#include "tests/support/test_service_client.h"
#include "tests/support/wait.h"
#include "tests/moviefileparser/video_service_movie.h"

namespace {

constexpr int kWait = 60000;  // ms: bound of every wait for the download
// The local video service answers on loopback; the opening layer would hand
// this domain to the file.
const QString kServiceDomain = QStringLiteral("127.0.0.1");

// Where the lists lie in a file of ours: "movi" and "idx1" with headers.
struct Layout {
  qint64 movi = -1;
  qint64 movi_end = -1;
  qint64 index_end = -1;
};

Layout LayoutOf(const QString& path) {
  AVIFile file(path);
  Layout l;
  if (file.Initialize() != MovieFile::OK) return l;
  l.movi = file.movi_position();
  l.movi_end = file.index_position();
  l.index_end = file.metadata_position();
  return l;
}

// A streaming file whose index a thread of the test holds for reading, as
// a reader stopped in the middle of a read holds it.
class IndexHeldFile : public AVIFile {
 public:
  using AVIFile::AVIFile;
  ~IndexHeldFile() override { ReleaseIndex(); }
  void HoldIndex() {
    std::promise<void> held;
    std::future<void> is_held = held.get_future();
    holder_ = std::thread([this, &held] {
      index_lock_.LockForRead();
      held.set_value();
      release_.get_future().wait();
      index_lock_.Unlock();
    });
    is_held.wait();
  }
  void ReleaseIndex() {
    if (!holder_.joinable()) return;
    release_.set_value();
    holder_.join();
  }
  // A download callback runs: it holds the file's lock for its whole run.
  bool InCallback() {
    if (!mutex_.try_lock()) return true;
    mutex_.unlock();
    return false;
  }

 private:
  std::thread holder_;
  std::promise<void> release_;
};

}  // namespace

class TestAviStreaming : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    // The service's domain is loopback; "localhost" stands for a foreign host.
    QVERIFY2(service_.StartVideoService(), qPrintable(service_.error()));
    url_ = service_.Url(QStringLiteral("http"), QStringLiteral("/videodownload?docid=1"));

    // Every fixture is made here, before any download thread exists.
    whole_ = dir_.filePath(QStringLiteral("whole.kqn"));
    QVERIFY(RunFixtureMaker(
        {"make", whole_, "--seconds", "8", "--gop", "12", "--qscale", "4", "--meta", "url=" + url_}));
    partial_ = dir_.filePath(QStringLiteral("partial.kqn"));
    QVERIFY(RunFixtureMaker({"partial", "--keep", "0-2000", whole_, partial_}));
    gaps_ = dir_.filePath(QStringLiteral("gaps.kqn"));
    QVERIFY(RunFixtureMaker({"partial", "--keep", "0-2000,5000-6000", whole_, gaps_}));
    stale_items_ = dir_.filePath(QStringLiteral("stale.kqn"));
    QVERIFY(RunFixtureMaker({"make", stale_items_, "--seconds", "2", "--meta", "url=" + url_ + "&begin=5&len=9"}));
    foreign_ = dir_.filePath(QStringLiteral("foreign.kqn"));
    QVERIFY(RunFixtureMaker({"make", foreign_ + ".whole", "--seconds", "2", "--meta",
                             "url=http://localhost:" + QString::number(service_.Port("http")) +
                                 "/videodownload?docid=1"}));
    QVERIFY(RunFixtureMaker({"partial", "--keep", "0-1000", foreign_ + ".whole", foreign_}));
    QVERIFY(service_.Post("/_video/movie", QJsonObject{{"docid", "1"}, {"path", whole_}}));
    original_ = ReadAll(whole_);
    layout_ = LayoutOf(whole_);
    QVERIFY(layout_.index_end > layout_.movi_end && layout_.movi_end > layout_.movi && layout_.movi > 0);
  }

  void init() { QVERIFY(ServeOnly(&service_, whole_)); }

  void retryDelays_data() {
    QTest::addColumn<int>("failures");
    QTest::addColumn<int>("delay");
    QTest::newRow("first") << 0 << 1000;
    QTest::newRow("second") << 1 << 2000;
    QTest::newRow("ninth") << 8 << 256000;
    QTest::newRow("capped") << 9 << 300000;
    QTest::newRow("far beyond") << 40 << 300000;
    QTest::newRow("beyond the shift width") << 100000 << 300000;
  }
  void retryDelays() {
    QFETCH(int, failures);
    QFETCH(int, delay);
    QCOMPARE(AVIFile::RetryDelay(failures), delay);
  }

  // The gaps of a partly downloaded file, with and without a primary reader
  // ahead of the first gap.
  void nextMissingRange() {
    const QString path = Copy(gaps_);
    AVIFile file(path);
    QCOMPARE(OpenLocal(&file), int(MovieFile::OK));
    const QList<quint32> b = file.GetSegmentBoundaries();
    QCOMPARE(b.size(), 4);
    QCOMPARE(b.at(0), 0u);
    int begin = -1;
    int length = -1;
    QVERIFY(file.GetNextMissingRange(&begin, &length));
    QCOMPARE(begin, int(b.at(1)));
    QCOMPARE(length, int(b.at(2) - b.at(1)));
    QCOMPARE(file.GetLengthToNextSegment(b.at(1) + 100), int(b.at(2) - b.at(1) - 100));
    QCOMPARE(file.GetLengthToNextSegment(b.at(2) + 1), 2147483647);

    // A primary reader inside the second part: the gap behind it waits.
    std::unique_ptr<MovieReader> reader(file.CreateReader());
    QCOMPARE(reader->Seek(b.at(2) + 200), int(MovieFile::OK));
    QVERIFY(file.GetNextMissingRange(&begin, &length));
    QCOMPARE(begin, int(b.at(3)));
    QCOMPARE(length, 2147483647);
    // Range requests went to the service only while reading its URL allows it.
    QCOMPARE(Downloads().size(), 0);
  }

  // The request's "begin" and "len" replace the URL's own, at the end.
  void rangeRequestUrl() {
    const QString path = Copy(stale_items_);
    AVIFile file(path);
    QCOMPARE(OpenLocal(&file, 60000, 60000), int(MovieFile::OK));
    QVERIFY(file.range_requests_possible());
    QCOMPARE(file.RequestTimeRange(30000, 15000), int(MovieFile::OK));
    QVERIFY(WaitFor([&] { return Downloads().size() >= 1; }, kWait));
    QCOMPARE(Downloads().at(0),
             QStringLiteral("/videodownload?docid=1&begin=30000&len=15000"));
    // Length 0 only ends the running request.
    QCOMPARE(file.RequestTimeRange(1000, 0), int(MovieFile::OK));
    QTest::qWait(300);
    QCOMPARE(Downloads().size(), 1);
  }

  // A local file whose "url" names another host never sends range requests.
  void foreignUrlMakesNoRequests() {
    const QString path = Copy(foreign_);
    AVIFile file(path);
    QCOMPARE(OpenLocal(&file), int(MovieFile::OK));
    QVERIFY(!file.range_requests_possible());
    std::unique_ptr<MovieReader> reader(file.CreateReader());
    QCOMPARE(reader->Seek(1500), int(MovieFile::DATA_NOT_READY));
    QTest::qWait(100);
    QCOMPARE(Downloads().size(), 0);
  }

  void streamsWholeMovieWhileReadersRead() {
    QTemporaryDir videos;
    const QString path = videos.filePath(QStringLiteral("Test movie.kqn"));
    AVIFile file(url_, path);
    QCOMPARE(StartDownload(&file), int(MovieFile::OK));
    QCOMPARE(file.GetVideoFrameCount(), 200u);

    // What the readers must see: the original's packets.
    std::vector<QByteArray> video_sums;
    std::vector<QByteArray> audio_sums;
    {
      AVIFile source(whole_);
      QCOMPARE(source.Initialize(), int(MovieFile::OK));
      std::unique_ptr<MovieReader> r(source.CreateReader());
      Packet p;
      while (r->ReadVideoPacket(&p) == MovieFile::OK) video_sums.push_back(Sum(p));
      while (r->ReadAudioPacket(&p) == MovieFile::OK) audio_sums.push_back(Sum(p));
    }
    std::atomic<int> mismatches{0};
    std::atomic<int> read{0};
    std::vector<std::thread> readers;
    std::vector<std::unique_ptr<MovieReader>> cursors;
    for (int i = 0; i < 2; ++i) cursors.emplace_back(file.CreateReader());
    for (int i = 0; i < 2; ++i) {
      MovieReader* reader = cursors[i].get();
      readers.emplace_back([&, reader, i] {
        QElapsedTimer timer;
        timer.start();
        const bool video = i == 0;
        const std::vector<QByteArray>& sums = video ? video_sums : audio_sums;
        size_t n = 0;
        Packet p;
        while (n < sums.size() && timer.elapsed() < kWait) {
          const int r = video ? reader->ReadVideoPacket(&p) : reader->ReadAudioPacket(&p);
          if (r == MovieFile::DATA_NOT_READY) {
            QThread::msleep(2);
            continue;
          }
          if (r != MovieFile::OK || Sum(p) != sums[n]) ++mismatches;
          if (r != MovieFile::OK) break;
          ++n;
          ++read;
        }
      });
    }
    for (auto& t : readers) t.join();
    QVERIFY(WaitFor([&] { return file.IsComplete(); }, kWait));
    QCOMPARE(mismatches.load(), 0);
    QCOMPARE(read.load(), int(video_sums.size() + audio_sums.size()));
    ExpectSameMovie(&file, path);
  }

  // The primary reader's seek into the missing part asks for it; the rest
  // of the movie follows, gap by gap.
  void seekIntoMissingPartFetchesIt() {
    const QString path = Copy(partial_);
    AVIFile file(path);
    QCOMPARE(OpenLocal(&file), int(MovieFile::OK));
    QVERIFY(!file.IsTimeDownloaded(5000));
    std::unique_ptr<MovieReader> reader(file.CreateReader());
    QCOMPARE(reader->Seek(5000), int(MovieFile::OK));
    Packet p;
    QVERIFY(WaitFor([&] { return reader->ReadVideoPacket(&p) != MovieFile::DATA_NOT_READY; }, kWait));
    // The response begins at the key frame before 5000 ms (every 12th of 25 fps).
    QCOMPARE(p.time_ms, 4800u);
    const QStringList requests = Downloads();
    QVERIFY(!requests.isEmpty());
    QVERIFY2(requests.at(0).endsWith("&begin=5000&len=2147483647"),
             qPrintable(requests.at(0)));
    QVERIFY(WaitFor([&] { return file.IsComplete(); }, kWait));
    QVERIFY(file.IsTimeDownloaded(3000));
    reader.reset();
    ExpectSameMovie(&file, path);
  }

  // A partly downloaded movie asks for the rest as soon as its primary
  // reader reads, without a seek, and the rest arrives while the part on
  // disk is read.
  void partlyDownloadedMovieFetchesTheRestWhenRead() {
    const QString path = Copy(partial_);
    AVIFile file(path);
    QCOMPARE(OpenLocal(&file), int(MovieFile::OK));
    const QList<quint32> parts = file.GetSegmentBoundaries();
    QCOMPARE(parts.size(), 2);
    std::unique_ptr<MovieReader> reader(file.CreateReader());
    Packet p;
    QCOMPARE(reader->ReadVideoPacket(&p), int(MovieFile::OK));
    QVERIFY(WaitFor([&] { return !Downloads().isEmpty(); }, kWait));
    QVERIFY2(Downloads().at(0).endsWith(QStringLiteral("&begin=%1&len=2147483647").arg(parts.at(1))),
             qPrintable(Downloads().at(0)));
    // Playback reads on through the point where the part on disk ended.
    int frames = 1;
    QVERIFY(WaitFor(
        [&] {
          for (;;) {
            const int r = reader->ReadVideoPacket(&p);
            if (r == MovieFile::OK) {
              ++frames;
              continue;
            }
            return r == MovieFile::END_OF_STREAM;
          }
        },
        kWait));
    QCOMPARE(frames, 200);
    QVERIFY(WaitFor([&] { return file.IsComplete(); }, kWait));
    QCOMPARE(Downloads().size(), 1);
    reader.reset();
    ExpectSameMovie(&file, path);
  }

  // Twenty dropped connections at random places and one stall past the
  // timeout: each retry asks for what its range still misses, the retries
  // complete the file and every byte lies in place.
  void droppedAndStalledConnectionsAreRetried() {
    QRandomGenerator random(20261214);
    QJsonArray faults;
    for (int i = 0; i < 20; ++i) {
      // Every drop leaves most of the movie to come, so that each meets a request.
      faults.append(QJsonObject{{"drop_after", random.bounded(100, int(original_.size() / 40))}});
      if (i == 10) faults.append(QJsonObject{{"stall_after", int(layout_.movi) + 5000}, {"stall_s", 3}});
    }
    QVERIFY(service_.Post("/_video/faults", QJsonObject{{"faults", faults}}));
    QTemporaryDir videos;
    const QString path = videos.filePath(QStringLiteral("m.kqn"));
    AVIFile file(url_, path);
    file.SetDownloadTimeout(1000);
    QSignalSpy errors(&file, &MovieFile::DownloadErrorOccurred);
    QCOMPARE(StartDownload(&file, 10, 40), int(MovieFile::OK));
    QVERIFY(WaitFor([&] { return file.IsComplete(); }, kWait));
    // Each fault meets one request, then one clean answer completes the file.
    // The toolkit may send a request once more on its own when a connection
    // closes early (a few such resends on a loaded machine), and its one reply
    // then stands for two requests. A resend of the request that met the last
    // fault meets a clean answer that nobody reads: one request more.
    const qsizetype requests = Downloads().size();
    QVERIFY2(requests == 22 || requests == 23, qPrintable(Downloads().join(QLatin1Char('\n'))));
    // Every answer cut short reports an error, but one reply that stands for
    // two requests reports once.
    QVERIFY2(errors.size() <= 21 && errors.size() >= 21 - 3, qPrintable(QString::number(errors.size())));
    // The retries moved on with the file.
    QVERIFY2(!Downloads().last().contains(QLatin1String("&begin=0&")), qPrintable(Downloads().last()));
    ExpectSameMovie(&file, path);
  }

  // A connection that drops every 2 MB of a 40 MB movie: as each retry asks
  // for the rest of its range, the movie completes with little more than its
  // size sent, byte for byte the original. What more is sent comes from the
  // service, which begins each answer at the key frame before "begin".
  void dropEvery2MbCostsLittle() {
    constexpr int kDrop = 2 * 1024 * 1024;  // bytes
    const QString big = dir_.filePath(QStringLiteral("big.kqn"));
    const QString url = service_.Url(QStringLiteral("http"), QStringLiteral("/videodownload?docid=2"));
    QVERIFY(RunFixtureMaker({"make", big, "--seconds", "92", "--size", "480x360", "--gop", "12", "--qscale", "1",
                             "--meta", "url=" + url}));
    const auto cleanup = qScopeGuard([&] { QFile::remove(big); });
    const qint64 size = QFileInfo(big).size();
    // What matters is that the download is cut often, not the encoder's
    // exact byte count (about 40 MB).
    QVERIFY2(size / kDrop >= 16, qPrintable(QString::number(size)));
    QVERIFY(service_.Post("/_video/movie", QJsonObject{{"docid", "2"}, {"path", big}}));
    QJsonArray faults;
    for (qint64 i = 0; i < size / kDrop + 5; ++i) faults.append(QJsonObject{{"drop_after", kDrop}});
    QVERIFY(service_.Post("/_video/faults", QJsonObject{{"faults", faults}}));
    QFile::remove(service_.Dir() + QStringLiteral("/video.jsonl"));

    QTemporaryDir videos;
    const QString path = videos.filePath(QStringLiteral("big.kqn"));
    {
      AVIFile file(url, path);
      QCOMPARE(StartDownload(&file, 10, 40), int(MovieFile::OK));
      // 40 MB through the local service, cut 20 times: on a busy two-core
      // machine with the sanitizers that takes minutes.
      QVERIFY(WaitFor([&] { return file.IsComplete(); }, 15 * kWait));
    }
    QVERIFY(Downloads().size() >= size / kDrop);
    qint64 sent = 0;
    QFile log(service_.Dir() + QStringLiteral("/video.jsonl"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    for (const QByteArray& line : log.readAll().split('\n')) {
      if (!line.isEmpty()) sent += QJsonDocument::fromJson(line).object().value("sent").toInteger();
    }
    qInfo("%lld bytes sent for a movie of %lld bytes in %lld answers (%.1f %% more)", sent, size,
          qint64(Downloads().size()), 100.0 * double(sent - size) / double(size));
    QVERIFY2(sent <= size + size / 10, qPrintable(QString::number(sent)));

    const Layout layout = LayoutOf(big);
    const QByteArray got = ReadAll(path);
    const QByteArray want = ReadAll(big);
    QVERIFY(layout.index_end > layout.movi);
    QVERIFY2(got.mid(layout.movi, layout.index_end - layout.movi) == want.mid(layout.movi, layout.index_end - layout.movi),
             "the media or the index differ");
  }

  // A server that ignores "begin" and "len" answers every retry with the
  // whole movie from its start: the download still completes.
  void serverThatIgnoresTheRangeStillCompletes() {
    QVERIFY(service_.Post("/_video/movie",
                          QJsonObject{{"docid", "1"}, {"path", whole_}, {"ignore_range", true}}));
    QJsonArray faults;
    for (int quarter = 1; quarter <= 3; ++quarter) {
      faults.append(QJsonObject{{"drop_after", int(original_.size() * quarter / 4)}});
    }
    QVERIFY(service_.Post("/_video/faults", QJsonObject{{"faults", faults}}));
    QTemporaryDir videos;
    const QString path = videos.filePath(QStringLiteral("m.kqn"));
    AVIFile file(url_, path);
    QSignalSpy errors(&file, &MovieFile::DownloadErrorOccurred);
    QCOMPARE(StartDownload(&file, 10, 40), int(MovieFile::OK));
    QVERIFY(WaitFor([&] { return file.IsComplete(); }, kWait));
    // Each cut answer is reported, and asked for again from where it left the
    // file: the whole movie, then ranges that begin later each time.
    // When a connection closes before the toolkit has read the answer it
    // already holds, it may send the same request once more on its own (seen
    // on a loaded machine) and read only one of the two answers. That repeat
    // asks for the same range as the request it repeats, and it may take one
    // of the service's cuts, which leaves fewer for ours.
    QStringList requests = Downloads();
    const QString seen = requests.join(QLatin1Char('\n'));
    requests.removeDuplicates();
    QVERIFY2(errors.size() >= 1 && errors.size() <= 3, qPrintable(QString::number(errors.size())));
    QVERIFY2(requests.size() == errors.size() + 1, qPrintable(seen));
    QVERIFY2(Downloads().size() <= requests.size() + errors.size(), qPrintable(seen));
    QVERIFY2(!requests.first().contains(QLatin1String("begin=")), qPrintable(seen));
    qint64 begun = 0;  // ms: each retry begins later than the one before
    for (qsizetype i = 1; i < requests.size(); ++i) {
      QVERIFY2(Begin(requests.at(i)) > begun, qPrintable(seen));
      begun = Begin(requests.at(i));
    }
    ExpectSameMovie(&file, path);
  }

  void refusals_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("message");
    QTest::newRow("403 with the service's text")
        << 403 << QByteArray("Reason: private\nError-Message: This video is private.\n") << int(MovieFile::SERVER_ERROR)
        << "This video is private.";
    QTest::newRow("403, the text in two lines")
        << 403 << QByteArray("Error-Message:Not in \nError-Message: your country.\n:x\nempty:\n")
        << int(MovieFile::SERVER_ERROR) << "Not inyour country.";
    QTest::newRow("403 without text") << 403 << QByteArray() << int(MovieFile::SERVER_ERROR)
                                      << "An error occured while downloading the video: 403 Forbidden";
    QTest::newRow("404") << 404 << QByteArray("gone") << int(MovieFile::VIDEO_NOT_AVAILABLE)
                         << "This video is not yet available. Please try again later.";
    QTest::newRow("500") << 500 << QByteArray() << int(MovieFile::SERVER_ERROR)
                         << "An error occured while downloading the video: 500 Internal Server Error";
    QTest::newRow("200 that ends before the media")
        << 200 << QByteArray("RIFF\x10\0\0\0AVI LIST", 16) << int(MovieFile::INVALID_DATA)
        << "An incomplete file was provided by the server.";
  }
  void refusals() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, result);
    QFETCH(QString, message);
    QVERIFY(service_.Override("/videodownload", status, body, {}, 1));
    QTemporaryDir videos;
    const QString path = videos.filePath(QStringLiteral("m.kqn"));
    AVIFile file(url_, path);
    QCOMPARE(StartDownload(&file, 10, 10), result);
    QCOMPARE(file.GetErrorMessage(), message);
    QVERIFY(!QFile::exists(path));
    QTest::qWait(100);
    QCOMPARE(Downloads().size(), 1);
  }

  // 503 is retried with a growing delay until the service answers.
  void unavailableIsRetried() {
    QVERIFY(service_.Override("/videodownload", 503, "busy", {}, 2));
    QTemporaryDir videos;
    const QString path = videos.filePath(QStringLiteral("m.kqn"));
    AVIFile file(url_, path);
    QSignalSpy errors(&file, &MovieFile::DownloadErrorOccurred);
    QCOMPARE(StartDownload(&file, 50, 1000), int(MovieFile::OK));
    QCOMPARE(errors.size(), 2);
    QVERIFY(WaitFor([&] { return file.IsComplete(); }, kWait));
    const QStringList requests = Downloads();
    QCOMPARE(requests.size(), 3);
    QVERIFY(requests.at(2).endsWith("&begin=0&len=2147483647"));
    ExpectSameMovie(&file, path);
  }

  // A range response whose "ZDAT" points outside the file ends the download
  // with an error before it writes anything, and is not asked for again.
  void malformedZdat_data() {
    QTest::addColumn<QJsonObject>("zdat");
    QTest::newRow("video frame beyond the stream") << QJsonObject{{"first_video_frame", 100000}};
    QTest::newRow("audio chunk beyond the stream") << QJsonObject{{"first_audio_frame", 100000}};
    QTest::newRow("bytes beyond the movi list") << QJsonObject{{"movi_offset", 0x7fffffff}};
    QTest::newRow("bytes before the movi list") << QJsonObject{{"movi_offset", 0xffffffffLL}};
  }
  void malformedZdat() {
    QFETCH(QJsonObject, zdat);
    QVERIFY(service_.Post("/_video/faults", QJsonObject{{"faults", QJsonArray{QJsonObject{{"zdat", zdat}}}}}));
    const QString path = Copy(partial_);
    const QByteArray before = ReadAll(path);
    {
      AVIFile file(path);
      QCOMPARE(OpenLocal(&file, 60000, 60000), int(MovieFile::OK));
      std::unique_ptr<MovieReader> reader(file.CreateReader());
      QCOMPARE(reader->Seek(5000), int(MovieFile::OK));
      QVERIFY(WaitFor([&] { return file.download_error() != 0; }, kWait));
      QCOMPARE(file.download_error(), int(MovieFile::INVALID_DATA));
      QCOMPARE(file.download_error_message(),
               QStringLiteral("The file appears to be corrupt. It contains invalid audio or video streams."));
      Packet p;
      QCOMPARE(reader->ReadVideoPacket(&p), int(MovieFile::DATA_NOT_READY));
      QTest::qWait(300);
      QCOMPARE(Downloads().size(), 1);
      QCOMPARE(file.retry_count(), 0);
      QCOMPARE(file.GetDownloadFailure(), file.download_error_message());
    }
    QVERIFY(ReadAll(path) == before);
  }

  // A 200 that brings nothing of the gap is asked for again only after the
  // retry delay, not at once.
  void emptyAnswerBacksOff() {
    QVERIFY(service_.Post("/_video/faults", QJsonObject{{"faults", QJsonArray{QJsonObject{{"headers_only", true}}}}}));
    const QString path = Copy(partial_);
    AVIFile file(path);
    QCOMPARE(OpenLocal(&file, 60000, 60000), int(MovieFile::OK));
    std::unique_ptr<MovieReader> reader(file.CreateReader());
    QCOMPARE(reader->Seek(5000), int(MovieFile::OK));
    QVERIFY(WaitFor([&] { return file.retry_count() == 1; }, kWait));
    QTest::qWait(300);
    QCOMPARE(Downloads().size(), 1);
    QCOMPARE(file.download_error(), 0);
  }

  // A file that is let go ends its download at once, even while a reader of
  // it holds the index and does not come back (a thread stopped in a
  // debugger, or starved of the CPU): the service sees the connection
  // close, and the download's thread ends without waiting for the reader.
  void stoppedFileEndsItsDownloadWhileAReaderHoldsTheIndex() {
    // A docid of its own: answers to earlier tests may still be logged.
    QVERIFY(service_.Post("/_video/movie", QJsonObject{{"docid", "5"}, {"path", whole_}, {"trickle_bps", 40000}}));
    const QString path = QStringLiteral("/videodownload?docid=5");
    QTemporaryDir videos;
    IndexHeldFile file(service_.Url(QStringLiteral("http"), path), videos.filePath(QStringLiteral("m.kqn")));
    QCOMPARE(StartDownload(&file), int(MovieFile::OK));
    file.HoldIndex();
    // The next arrival's callback waits for the index.
    QVERIFY(WaitFor([&file] { return file.InCallback(); }, kWait));
    file.StopDownloads();
    QVERIFY(WaitFor(
        [&] {
          for (const QJsonObject& answer : VideoAnswers()) {
            if (answer.value("path").toString() == path) {
              return answer.value("sent").toInteger() < answer.value("length").toInteger();
            }
          }
          return false;
        },
        kWait));
    file.WaitForStoppedDownloads();
    QVERIFY(!file.IsComplete());
    // Nothing more is asked for, not even by a seek into what is missing.
    std::unique_ptr<MovieReader> reader(file.CreateReader());
    QCOMPARE(reader->Seek(7000), int(MovieFile::DATA_NOT_READY));
    QCOMPARE(Downloads(), QStringList{path});
  }

  // A pending request that is cancelled while it waits asks for nothing.
  void cancelledWaitMakesNoRequest() {
    const QString path = Copy(partial_);
    {
      AVIFile file(path);
      QCOMPARE(OpenLocal(&file), int(MovieFile::OK));
      file.ScheduleRangeRequest(3000, 1000, 60000);
      file.ScheduleRangeRequest(4000, 1000, 60000);  // replaces the first
    }
    QTest::qWait(100);
    QCOMPARE(Downloads().size(), 0);
  }

 private:
  // Makes `file` a movie of the local service, its retries waiting `first_ms`
  // at first and doubling up to `max_ms` (0: the file's own delays), and
  // opens the local file: what Initialize() returns.
  static int OpenLocal(AVIFile* file, int first_ms = 0, int max_ms = 0) {
    file->SetServiceDomain(kServiceDomain);
    if (first_ms > 0) file->SetRetryDelays(first_ms, max_ms);
    return file->Initialize();
  }

  // The same for a file that downloads the service's movie: what the wait
  // for the response's headers returns.
  static int StartDownload(AVIFile* file, int first_ms = 0, int max_ms = 0) {
    file->SetServiceDomain(kServiceDomain);
    if (first_ms > 0) file->SetRetryDelays(first_ms, max_ms);
    return file->InitializeWithTimeout(kWait);
  }

  static QByteArray Sum(const Packet& p) {
    return QCryptographicHash::hash(QByteArrayView(p.data, p.size), QCryptographicHash::Sha1);
  }

  // The movie answers the service has finished sending, as it logs them:
  // {"path", "length", "sent"}.
  QList<QJsonObject> VideoAnswers() const {
    QList<QJsonObject> answers;
    for (const QByteArray& line : ReadAll(service_.Dir() + QStringLiteral("/video.jsonl")).split('\n')) {
      if (!line.isEmpty()) answers << QJsonDocument::fromJson(line).object();
    }
    return answers;
  }

  // Paths of the movie requests the service has seen, oldest first.
  QStringList Downloads() const {
    QStringList paths;
    for (const QJsonValue& r : service_.Requests()) {
      const QString path = r.toObject().value("path").toString();
      if (path.startsWith(QLatin1String("/videodownload"))) paths << path;
    }
    return paths;
  }

  // The "begin" of a movie request's path, or -1.
  static qint64 Begin(const QString& path) {
    const QUrlQuery query(QUrl(path).query());
    bool ok = false;
    const qint64 begin = query.queryItemValue(QStringLiteral("begin")).toLongLong(&ok);
    return ok ? begin : -1;
  }

  QString Copy(const QString& from) {
    const QString to = dir_.filePath(QStringLiteral("copy%1.kqn").arg(++copies_));
    QFile::remove(to);
    return QFile::copy(from, to) ? to : QString();
  }

  // The downloaded file's "movi" list and index are the original's; with
  // the original's metadata saved, so is the rest of the file.
  void ExpectSameMovie(AVIFile* file, const QString& path) {
    const QByteArray got = ReadAll(path);
    QVERIFY(got.size() >= layout_.index_end);
    QVERIFY2(got.mid(layout_.movi, layout_.movi_end - layout_.movi) ==
                 original_.mid(layout_.movi, layout_.movi_end - layout_.movi),
             "media bytes differ");
    QVERIFY2(got.mid(layout_.movi_end, layout_.index_end - layout_.movi_end) ==
                 original_.mid(layout_.movi_end, layout_.index_end - layout_.movi_end),
             "index differs");
    AVIFile source(whole_);
    QCOMPARE(source.Initialize(), int(MovieFile::OK));
    MovieMetadata metadata;
    QCOMPARE(source.ReadMetadata(&metadata), int(MovieFile::OK));
    QCOMPARE(file->SaveMetadata(metadata), int(MovieFile::OK));
    // Everything up to the metadata text is byte for byte the original's
    // (the RIFF size included); the text holds the same values.
    const QByteArray saved = ReadAll(path);
    QCOMPARE(saved.size(), original_.size());
    QVERIFY2(saved.left(layout_.index_end + 8) == original_.left(layout_.index_end + 8), "the file differs");
    MovieMetadata again;
    QCOMPARE(file->ReadMetadata(&again), int(MovieFile::OK));
    QCOMPARE(again.values, metadata.values);
  }

  QTemporaryDir dir_;
  TestServiceClient service_;
  QString url_;
  QString whole_;
  QString partial_;
  QString gaps_;
  QString stale_items_;
  QString foreign_;
  QByteArray original_;
  Layout layout_;
  int copies_ = 0;
};

QTEST_GUILESS_MAIN(TestAviStreaming)
#include "test_avi_streaming.moc"
