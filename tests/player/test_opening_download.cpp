// Opening a pointer file end to end: the opening thread makes the movie file
// in the video folder and waits while it downloads from the local video
// service; the service's refusals reach the user as their texts.
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <QJsonArray>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QSemaphore>
#include <QThread>

#include <memory>

#include "common/thread_reaper.h"
#include "moviefileparser/avi/avifile.h"
#include "moviefileparser/moviereader.h"
#include "player/moviemanager.h"
#include "player/moviemanagerthread.h"
#include "tests/support/run_program.h"
#include "tests/support/test_service_client.h"

namespace {

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct Outcome {
  bool finished = false;
  QString text;
  QList<int> steps;
};

}  // namespace

class TestOpeningDownload : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    QVERIFY2(service_.StartVideoService(), qPrintable(service_.error()));
    movie_ = dir_.filePath("movie.kqn");
    QVERIFY(RunFixtureMaker({"make", movie_, "--seconds", "3"}));
    // Large pictures: on a slow link its first frame arrives well after its
    // headers.
    large_movie_ = dir_.filePath("large.kqn");
    QVERIFY(RunFixtureMaker({"make", large_movie_, "--seconds", "3", "--size", "640x360", "--qscale", "2"}));
  }

  void opens_data() {
    QTest::addColumn<int>("status");  // answer of the first request; 0: the movie
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<int>>("steps");
    const int made = MovieManagerThread::kStepCreatingVideoFile;
    const int retry = MovieManagerThread::kStepConnectionRetry;
    QTest::newRow("downloads") << 0 << QByteArray() << QString() << QList<int>{made};
    QTest::newRow("unavailable once, then downloads") << 503 << QByteArray("busy") << QString()
                                                       << QList<int>{made, retry};
    QTest::newRow("refused with the service's text")
        << 403 << QByteArray("Error-Message: Sign in to watch this video.\n")
        << "Sign in to watch this video." << QList<int>{made};
    QTest::newRow("not there") << 404 << QByteArray() << "This video is not yet available. Please try again later."
                               << QList<int>{made};
  }
  void opens() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, text);
    QFETCH(QList<int>, steps);
    QVERIFY(service_.ResetOverrides());
    QVERIFY(PostMovie());
    if (status != 0) QVERIFY(service_.Override("/videodownload", status, body, {}, 1));

    QTemporaryDir videos;
    const QString pointer = WritePointer("movie.kqm", "Streamed: a test", "7", "/videodownload?docid=7");
    QVERIFY(!pointer.isEmpty());
    MovieManager manager(pointer, QString(), videos.path());
    Outcome outcome;
    Start(&manager, &outcome);
    QTRY_VERIFY_WITH_TIMEOUT(outcome.finished, 60000);
    QCOMPARE(outcome.text, text);
    QCOMPARE(outcome.steps, steps);
    const QString target = QDir(videos.path()).filePath("Streamed a test.kqn");
    if (!text.isNull()) {
      QVERIFY(!QFile::exists(target));
      return;
    }
    auto* file = qobject_cast<AVIFile*>(manager.GetMovieFile());
    QVERIFY(file != nullptr);
    // The deployment's domain (loopback here) is handed to the file, so a seek
    // into a missing part may ask the service for it.
    QVERIFY(file->range_requests_possible());
    QTRY_VERIFY_WITH_TIMEOUT(file->IsComplete(), 60000);
    // The media and index are the movie's; the pointer file's values are saved.
    const QByteArray original = ReadAll(movie_);
    const QByteArray got = ReadAll(target);
    const qint64 end = file->metadata_position();
    QVERIFY(end > 0);
    QVERIFY(got.mid(file->movi_position(), end - file->movi_position()) ==
            original.mid(file->movi_position(), end - file->movi_position()));
    MovieMetadata saved;
    QCOMPARE(file->ReadMetadata(&saved), int(MovieFile::OK));
    QCOMPARE(saved.values.value("docid"), QStringLiteral("7"));
  }

  // On a slow link (100 kB/s in pieces of a twentieth of a second) the
  // headers arrive long before the first frame. (After the openings above,
  // as a second opening in the player: the decoder module loads at once.) The opening ends only once
  // the movie's start is on disk, so that playback's first seek, to 0, finds
  // it: at a URL that allows no time-range request it would otherwise fail,
  // and at the service's URL it would ask for the whole movie again.
  void opensOnceTheStartHasArrived_data() {
    QTest::addColumn<QString>("path");
    QTest::newRow("service download URL") << "/videodownload?docid=8";
    QTest::newRow("other URL of the service") << "/movies/8.kqn";
  }
  void opensOnceTheStartHasArrived() {
    QFETCH(QString, path);
    QVERIFY(service_.ResetOverrides());
    QVERIFY(service_.Post("/_video/movie",
                          QJsonObject{{"docid", "8"}, {"path", large_movie_}, {"trickle_bps", 100000}}));
    service_.ClearLogs();
    QTemporaryDir videos;
    const QString pointer = WritePointer("large.kqm", "Large", "8", path);
    QVERIFY(!pointer.isEmpty());
    MovieManager manager(pointer, QString(), videos.path());
    Outcome outcome;
    Start(&manager, &outcome);
    QTRY_VERIFY_WITH_TIMEOUT(outcome.finished, 60000);
    QVERIFY2(outcome.text.isNull(), qPrintable(outcome.text));
    MovieFile* file = manager.GetMovieFile();
    QVERIFY(file != nullptr && !file->IsLocal());
    QVERIFY(!file->IsComplete());  // still downloading
    QVERIFY(file->IsTimeDownloaded(0));
    std::unique_ptr<MovieReader> reader(file->CreateReader());
    QCOMPARE(reader->Seek(0), int(MovieFile::OK));
    // The one request of the whole movie; nothing asked again.
    QStringList requests;
    for (const QJsonValue& r : service_.Requests()) requests << r.toObject().value("path").toString();
    QCOMPARE(requests, QStringList{path});
  }

  // A movie that is let go while a thread still reads it (the thumbnails'
  // thread, stopped in a debugger or starved of the CPU) stops downloading
  // at once: the service sees the connection close while that thread still
  // holds the movie, which is freed once the thread has ended.
  void letGoMovieStopsDownloadingWhileStillRead() {
    QVERIFY(service_.Post("/_video/movie",
                          QJsonObject{{"docid", "9"}, {"path", large_movie_}, {"trickle_bps", 100000}}));
    QTemporaryDir videos;
    const QString pointer = WritePointer("let-go.kqm", "Let go", "9", "/videodownload?docid=9");
    QVERIFY(!pointer.isEmpty());
    auto* manager = new MovieManager(pointer, QString(), videos.path());
    Outcome outcome;
    Start(manager, &outcome);
    QTRY_VERIFY_WITH_TIMEOUT(outcome.finished, 60000);
    QVERIFY2(outcome.text.isNull(), qPrintable(outcome.text));
    MovieFile* file = manager->GetMovieFile();
    QVERIFY(!file->IsComplete());

    ThreadReaper* reaper = ThreadReaper::Instance();
    // Outlives this function when a check fails: the thread may still wait.
    auto let_end = std::make_shared<QSemaphore>();
    QThread* reading = QThread::create([let_end] { let_end->acquire(); });
    const auto release = qScopeGuard([let_end] { let_end->release(); });
    reading->start();
    reaper->Retire(reading, file);
    delete manager;
    // The answer the service logs once it can send no more: cut short.
    auto cut_short = [this] {
      for (const QJsonObject& answer : VideoAnswers()) {
        if (answer.value("path").toString() == QLatin1String("/videodownload?docid=9")) {
          return answer.value("sent").toInteger() < answer.value("length").toInteger();
        }
      }
      return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(cut_short(), 60000);
    QVERIFY(reaper->InUse(file));
    let_end->release();
    QTRY_COMPARE_WITH_TIMEOUT(reaper->retired_count(), 0, 60000);
    QVERIFY(!reaper->InUse(file));
  }

 private:
  // The plugin's control route: docid 7 serves the fixture movie.
  bool PostMovie() { return service_.Post("/_video/movie", QJsonObject{{"docid", "7"}, {"path", movie_}}); }

  // Writes the pointer file `name` in the test's folder for the service's
  // movie at `path`; its path, or empty when it cannot be written.
  QString WritePointer(const QString& name, const QByteArray& title, const QByteArray& docid, const QString& path) {
    const QString pointer = dir_.filePath(name);
    QFile f(pointer);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return QString();
    const QByteArray text = "kqm_version:1\ntitle:" + title + "\ndocid:" + docid + "\nurl:" +
                            service_.Url("http", path).toUtf8() + "\n";
    return f.write(text) == text.size() ? pointer : QString();
  }

  // Starts the opening, with its result and steps going to `outcome`.
  static void Start(MovieManager* manager, Outcome* outcome) {
    connect(manager, &MovieManager::InitializationComplete, manager, [outcome](QString t) {
      outcome->finished = true;
      outcome->text = t;
    });
    connect(manager, &MovieManager::ProgressNotification, manager,
            [outcome](int step) { outcome->steps.append(step); });
    manager->SetDDModulePath(QString::fromUtf8(DD_MODULE_PATH));
    manager->Start();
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

  QTemporaryDir dir_;
  TestServiceClient service_;
  QString movie_;
  QString large_movie_;
};

QTEST_GUILESS_MAIN(TestOpeningDownload)
#include "test_opening_download.moc"
