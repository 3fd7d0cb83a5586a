// A movie that downloads is let go as soon as another file starts opening:
// its download ends then, even when that opening fails and the movie stays
// the controller's last loaded one. Runs inside the real application object
// and window, against the local video service.
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "moviefileparser/moviefile.h"
#include "player/event_controller.h"
#include "player/moviemanager.h"
#include "tests/support/files.h"
#include "tests/support/main_app_test_main.h"
#include "tests/support/run_program.h"
#include "tests/support/test_service_client.h"

namespace {

// The player's video service; started before the application object, which
// reads the deployment once.
TestServiceClient* service = nullptr;

}  // namespace

class LetGoDownloadTest : public MainAppTestBase {
  Q_OBJECT

 private:
  QTemporaryDir dir_;

  // Writes the pointer file `name` in the test's folder naming `url`.
  QString WritePointer(const QString& name, const QByteArray& docid, const QString& url) {
    const QString pointer = dir_.filePath(name);
    QFile f(pointer);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return QString();
    const QByteArray text = "kqm_version:1\ntitle:Let go\ndocid:" + docid + "\nurl:" + url.toUtf8() + "\n";
    return f.write(text) == text.size() ? pointer : QString();
  }

  // True once the service logs the answer to `path` as cut short: the
  // connection closed before the whole body went out.
  bool CutShort(const QString& path) const {
    for (const QByteArray& line : test_files::ReadFile(service->Dir() + QStringLiteral("/video.jsonl")).split('\n')) {
      const QJsonObject answer = QJsonDocument::fromJson(line).object();
      if (answer.value(QStringLiteral("path")).toString() == path) {
        return answer.value(QStringLiteral("sent")).toInteger() < answer.value(QStringLiteral("length")).toInteger();
      }
    }
    return false;
  }

 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    QVERIFY(QDir().mkpath(dir_.filePath(QStringLiteral("videos"))));
    c()->SetVideoDirectory(dir_.filePath(QStringLiteral("videos")));
  }

  void FailedOpeningStillEndsTheDownload() {
    // Large pictures at 40 kB/s: a download of a minute and more, whose
    // first frame is there within seconds.
    const QString movie = dir_.filePath(QStringLiteral("movie.kqn"));
    QVERIFY(RunFixtureMaker({"make", movie, "--seconds", "8", "--size", "640x360", "--qscale", "2"}));
    QVERIFY(service->Post(QStringLiteral("/_video/movie"),
                          QJsonObject{{"docid", "5"}, {"path", movie}, {"trickle_bps", 40000}}));
    const QString download = QStringLiteral("/videodownload?docid=5");
    const QString pointer = WritePointer(QStringLiteral("downloading.kqm"), "5", service->Url("http", download));
    QVERIFY(!pointer.isEmpty());
    c()->LoadFile(pointer);
    QTRY_VERIFY_WITH_TIMEOUT(c()->movie_manager() != nullptr && c()->movie_manager()->GetMovieFile() != nullptr,
                             60000);
    MovieFile* loaded = c()->movie_manager()->GetMovieFile();
    QVERIFY(!loaded->IsComplete());
    QVERIFY(Alerts().isEmpty());

    // A pointer file whose movie is not on the service: its opening fails.
    const QString elsewhere =
        WritePointer(QStringLiteral("elsewhere.kqm"), "6", QStringLiteral("http://movies.elsewhere.invalid/6.kqn"));
    QVERIFY(!elsewhere.isEmpty());
    c()->LoadFile(elsewhere);
    QTRY_COMPARE_WITH_TIMEOUT(Alerts().size(), 1, 60000);
    QCOMPARE(Alerts()[0].message, QStringLiteral("The file is invalid."));
    QCOMPARE(c()->play_state(), kStateNoVideo);

    // The first movie is still the last one loaded, but nothing downloads
    // it any more.
    QCOMPARE(c()->movie_manager()->GetMovieFile(), loaded);
    QTRY_VERIFY_WITH_TIMEOUT(CutShort(download), 60000);
    QVERIFY(!loaded->IsComplete());
  }
};

int main(int argc, char** argv) {
  std::unique_ptr<QTemporaryDir> settings(UsePrivateSettings());
  TestServiceClient video_service;
  if (!video_service.StartVideoService()) {
    std::fprintf(stderr, "%s\n", qPrintable(video_service.error()));
    return 1;
  }
  service = &video_service;
  RecordAlerts();
  return RunInMainApp(argv, {}, [&] {
    LetGoDownloadTest test;
    return QTest::qExec(&test, argc, argv);
  });
}

#include "test_let_go_download.moc"
