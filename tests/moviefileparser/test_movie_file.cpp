#include "player/movie_metadata.h"
#include <QTest>

#include <memory>

#include "moviefileparser/avi/avifile.h"
#include "moviefileparser/moviefile.h"
#include "tests/support/blank_movie_file.h"
#include "tests/support/manual_clock.h"

namespace {

// A movie file whose answers the test sets.
class FakeMovieFile : public BlankMovieFile {
 public:
  FakeMovieFile() : BlankMovieFile(QStringLiteral("/nonexistent")) { SetTimeoutClock(clock.Function()); }
  int Initialize(const QString& sid) override {
    // 100 ms of the clock pass between two calls: the wait between them.
    if (!calls.isEmpty()) clock.Advance(100);
    calls.append(clock.Now() - start_ms);
    last_sid = sid;
    return result;
  }
  QList<quint32> GetSegmentBoundaries() override { return boundaries; }

  int result = OK;
  QList<qint64> calls;  // ms of the clock at each call, from start_ms
  ManualClock clock;
  const qint64 start_ms = clock.Now();
  QString last_sid;
  QList<quint32> boundaries;
};

}  // namespace

class TestMovieFile : public QObject {
  Q_OBJECT

 private slots:
  void factories_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("made");
    QTest::newRow("KQN upper case") << "/x/movie.KQN" << "" << true;
    QTest::newRow("avi") << "/x/movie.avi" << "" << true;
    QTest::newRow("mp4") << "/x/movie.mp4" << "" << false;
    QTest::newRow("no extension") << "/x/kqn" << "" << false;
    QTest::newRow("type AVI, any path") << "/x/movie.mp4" << "AVI" << true;
    QTest::newRow("type kqn") << "/x/movie" << "kqn" << true;
    QTest::newRow("type mov") << "/x/movie.avi" << "mov" << false;
  }
  void factories() {
    QFETCH(QString, path);
    QFETCH(QString, type);
    QFETCH(bool, made);
    std::unique_ptr<MovieFile> file(MovieFile::CreateMovieFile(path, type));
    QCOMPARE(file != nullptr, made);
    if (file) QVERIFY(dynamic_cast<AVIFile*>(file.get()) != nullptr);
  }

  void streamingFactory() {
    // No factory touches the disk.
    std::unique_ptr<MovieFile> file(MovieFile::CreateStreamingMovieFile("http://v.example/x", "/nonexistent/x.kqn"));
    QVERIFY(file);
  }

  void isTimeDownloaded_data() {
    QTest::addColumn<unsigned>("ms");
    QTest::addColumn<bool>("downloaded");
    QTest::newRow("0") << 0u << true;
    QTest::newRow("4999") << 4999u << true;
    QTest::newRow("5000") << 5000u << false;
    QTest::newRow("8500") << 8500u << true;
    QTest::newRow("9000") << 9000u << false;
  }
  void isTimeDownloaded() {
    QFETCH(unsigned, ms);
    QFETCH(bool, downloaded);
    FakeMovieFile file;
    file.boundaries = {0, 5000, 8000, 9000};
    QCOMPARE(file.IsTimeDownloaded(ms), downloaded);
    file.boundaries.clear();
    QVERIFY(!file.IsTimeDownloaded(ms));
  }

  void initializeWithTimeout() {
    FakeMovieFile file;
    file.result = MovieFile::DATA_NOT_READY;
    QCOMPARE(file.InitializeWithTimeout(0), int(MovieFile::DATA_NOT_READY));
    QCOMPARE(file.calls.size(), 1);

    // Tries every 100 ms until 250 ms have passed on its clock, which moves
    // only by the 100 ms between tries here: whatever the machine's load,
    // the tries come in order and it gives up only after the timeout, with
    // no try begun once it had passed.
    file.calls.clear();
    const qint64 at = file.clock.Now() - file.start_ms;
    QCOMPARE(file.InitializeWithTimeout(250, "abc"), int(MovieFile::DATA_NOT_READY));
    // Calls at 0, 100, 200 and 300 ms: the limit has passed after the last.
    QCOMPARE(file.calls, (QList<qint64>{at, at + 100, at + 200, at + 300}));
    QCOMPARE(file.last_sid, QString("abc"));

    file.calls.clear();
    file.result = MovieFile::INVALID_DATA;
    QCOMPARE(file.InitializeWithTimeout(1000), int(MovieFile::INVALID_DATA));
    QCOMPARE(file.calls.size(), 1);
  }

  void baseMetadataIsNotPresent() {
    FakeMovieFile file;
    QCOMPARE(file.MovieFile::ReadMetadata(nullptr), int(MovieFile::NOT_PRESENT));
    QCOMPARE(file.MovieFile::SaveMetadata(MovieMetadata()), int(MovieFile::NOT_PRESENT));
  }
};

QTEST_GUILESS_MAIN(TestMovieFile)
#include "test_movie_file.moc"
