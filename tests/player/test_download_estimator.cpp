// The buffering wait estimate: what is missing after the start position, how
// long the rest takes at the rate seen so far, and the text of the wait.
#include <QtTest>

#include "fake_movie_file.h"
#include "player/download_time_estimator.h"
#include "tests/support/manual_clock.h"

namespace {

// A movie of `length_ms` whose download is measured, and the clock the
// estimator reads; nothing has arrived yet.
struct Measured {
  explicit Measured(quint32 length_ms) : movie(length_ms), estimator(clock.Function()) {}
  // `ms` pass, and by then the movie has arrived from 0 to `arrived_ms`.
  void Arrive(qint64 ms, quint32 arrived_ms) {
    clock.Advance(ms);
    movie.SetSegments({0, arrived_ms});
  }
  FakeMovieFile movie;
  ManualClock clock;
  DownloadTimeEstimator estimator;
};

}  // namespace

class DownloadEstimatorTest : public QObject {
  Q_OBJECT

 private slots:
  void MissingAfterStart_data() {
    QTest::addColumn<quint32>("length");
    QTest::addColumn<quint32>("start");
    QTest::addColumn<QList<quint32>>("segments");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<quint32>("missing");
    QTest::newRow("nothing yet") << 10000u << 0u << QList<quint32>{} << false << 10000u;
    QTest::newRow("head arrived") << 10000u << 0u << QList<quint32>{0, 4000} << false << 6000u;
    // Only the parts after the start position count.
    QTest::newRow("start inside a stretch")
        << 10000u << 3000u << QList<quint32>{0, 4000, 6000, 8000} << false << 4000u;
    QTest::newRow("stretches before the start ignored")
        << 10000u << 5000u << QList<quint32>{0, 4000} << false << 5000u;
    // A stretch that reaches past the movie's length or stretches that overlap
    // must not make the missing time wrap around to about 4 billion.
    QTest::newRow("overlong stretch") << 10000u << 0u << QList<quint32>{0, 12000} << false << 0u;
    QTest::newRow("overlapping stretches")
        << 10000u << 0u << QList<quint32>{0, 8000, 2000, 9000} << false << 0u;
    QTest::newRow("start past the end") << 10000u << 11000u << QList<quint32>{} << false << 0u;
    QTest::newRow("complete file") << 10000u << 0u << QList<quint32>{0, 9960} << true << 0u;
  }
  void MissingAfterStart() {
    QFETCH(quint32, length);
    QFETCH(quint32, start);
    QFETCH(QList<quint32>, segments);
    QFETCH(bool, complete);
    QFETCH(quint32, missing);
    Measured m(length);
    m.movie.SetSegments(segments);
    m.movie.SetComplete(complete);
    m.estimator.Start(&m.movie, start);
    QCOMPARE(m.estimator.GetMissingMs(), missing);
  }

  // A movie of 100 s, nothing downloaded when buffering starts at 0.
  void WaitFollowsTheDownloadRate_data() {
    QTest::addColumn<qint64>("elapsed");
    QTest::addColumn<quint32>("arrived");
    QTest::addColumn<quint32>("wait");
    // No progress at all: the largest int, however long it has been.
    QTest::newRow("no progress") << qint64(0) << 0u << DownloadTimeEstimator::kNoProgress;
    QTest::newRow("no progress after a minute")
        << qint64(60000) << 0u << DownloadTimeEstimator::kNoProgress;
    // As fast as playback: the rest arrives before playback reaches it.
    QTest::newRow("real time") << qint64(10000) << 10000u << 0u;
    // Half as fast: 200 s for the whole, 190 s still to come, 100 s to play.
    QTest::newRow("half speed") << qint64(10000) << 5000u << 90000u;
    // Progress within the same millisecond counts 50 ms of elapsed time.
    QTest::newRow("same millisecond") << qint64(0) << 1000u << 0u;
    QTest::newRow("same millisecond, slow") << qint64(0) << 10u << 399950u;
    // Everything arrived: nothing left to wait for.
    QTest::newRow("all arrived") << qint64(1000) << 100000u << 0u;
  }
  void WaitFollowsTheDownloadRate() {
    QFETCH(qint64, elapsed);
    QFETCH(quint32, arrived);
    QFETCH(quint32, wait);
    Measured m(100000);
    m.estimator.Start(&m.movie, 0);
    m.clock.Advance(elapsed);
    if (arrived > 0) m.movie.SetSegments({0, arrived});
    QCOMPARE(m.estimator.GetElapsedMs(), static_cast<quint32>(elapsed));
    QCOMPARE(m.estimator.EstimateWaitMs(), wait);
  }

  // A file that has nothing left to download never asks for a wait, even
  // though nothing "arrived" since the start.
  void NothingMissingNeverWaits() {
    Measured m(30000);
    m.movie.SetSegments({0, 30000});
    m.estimator.Start(&m.movie, 0);
    QCOMPARE(m.estimator.EstimateWaitMs(), 0u);
    FakeMovieFile complete(30000);
    complete.SetSegments({0, 29960});  // the last frame ends short of the length
    complete.SetComplete(true);
    m.estimator.Start(&complete, 0);
    QCOMPARE(m.estimator.EstimateWaitMs(), 0u);
  }

  // A long movie at a trickle: the extrapolated total does not fit 32 bits
  // and must stay a long wait, not wrap to a short one.
  void TrickleGivesALongWait() {
    Measured m(4000000);
    m.estimator.Start(&m.movie, 0);
    m.Arrive(60000, 1);
    QVERIFY(m.estimator.EstimateWaitMs() > 24u * 3600000u);
    QCOMPARE(FormatWaitDuration(m.estimator.EstimateWaitMs()), QStringLiteral("more than a day"));
  }

  // Restarting measures from the new position and time.
  void StartResetsTheMeasurement() {
    Measured m(100000);
    m.estimator.Start(&m.movie, 0);
    m.Arrive(10000, 5000);
    QCOMPARE(m.estimator.EstimateWaitMs(), 90000u);
    m.estimator.Start(&m.movie, 2000);
    QCOMPARE(m.estimator.GetElapsedMs(), 0u);
    QCOMPARE(m.estimator.GetMissingMs(), 95000u);
    QCOMPARE(m.estimator.EstimateWaitMs(), DownloadTimeEstimator::kNoProgress);
  }

  void WaitText_data() {
    QTest::addColumn<quint32>("wait");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0u << "1 second";
    QTest::newRow("half a second") << 500u << "1 second";
    QTest::newRow("1.9 s") << 1900u << "1 second";
    QTest::newRow("45 s") << 45000u << "45 seconds";
    QTest::newRow("90 s") << 90000u << "1 minute";
    QTest::newRow("59 min 59 s") << 3599000u << "59 minutes";
    QTest::newRow("1 h") << 3600000u << "1 hour";
    QTest::newRow("1 h 1 min") << 3660000u << "1 hour 1 minute";
    QTest::newRow("62 min") << 3720000u << "1 hour 2 minutes";
    QTest::newRow("2 h 30 s") << 7230000u << "2 hours";
    QTest::newRow("24 h") << 86400000u << "24 hours";
    QTest::newRow("24 h 59 min") << 89940000u << "24 hours 59 minutes";
    QTest::newRow("25 h") << 90000000u << "more than a day";
    QTest::newRow("no progress") << DownloadTimeEstimator::kNoProgress << "more than a day";
  }
  void WaitText() {
    QFETCH(quint32, wait);
    QFETCH(QString, text);
    QCOMPARE(FormatWaitDuration(wait), text);
  }
};

QTEST_GUILESS_MAIN(DownloadEstimatorTest)
#include "test_download_estimator.moc"
