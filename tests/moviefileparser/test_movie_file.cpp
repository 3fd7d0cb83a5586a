#include "player/movie_metadata.h"
#include <QElapsedTimer>
#include <QTest>

#include <memory>

#include "moviefileparser/avi/avifile.h"
#include "moviefileparser/moviefile.h"
#include "tests/support/blank_movie_file.h"

namespace {

// A movie file whose answers the test sets.
class FakeMovieFile : public BlankMovieFile {
 public:
  FakeMovieFile() : BlankMovieFile(QStringLiteral("/nonexistent")) {}
  int Initialize(const QString& sid) override {
    calls.append(timer.isValid() ? timer.elapsed() : 0);
    last_sid = sid;
    return result;
  }
  QList<quint32> GetSegmentBoundaries() override { return boundaries; }

  int result = OK;
  QList<qint64> calls;  // ms since the timer started
  QElapsedTimer timer;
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

    // Tries about every 100 ms until 250 ms have passed: at 0, 100, 200 and
    // 300 ms on an idle machine. What holds however late the thread runs:
    // it gave up only after the timeout, slept at least 100 ms between
    // tries, and began no try once the timeout had passed.
    file.calls.clear();
    file.timer.start();
    QCOMPARE(file.InitializeWithTimeout(250, "abc"), int(MovieFile::DATA_NOT_READY));
    QVERIFY(file.timer.elapsed() >= 250);
    QVERIFY2(!file.calls.isEmpty() && file.calls.size() <= 4, qPrintable(QString::number(file.calls.size())));
    for (qsizetype i = 1; i < file.calls.size(); ++i) {
      QVERIFY2(file.calls.at(i) - file.calls.at(i - 1) >= 100, qPrintable(QString::number(file.calls.at(i))));
      QVERIFY2(file.calls.at(i - 1) < 250, qPrintable(QString::number(file.calls.at(i - 1))));
    }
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
