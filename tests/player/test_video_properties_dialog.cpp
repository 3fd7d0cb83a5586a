// The Video Info dialog inside the real application object and window, on an
// X server of its own: Get Info (a real Ctrl+I) on a service movie with
// metadata, on a plain ".avi" and on a movie too short for the picture; the
// texts, the picture of the frame shown at 7 s, the layout, and the decoders
// of the movie's decoder module after many openings.
#include <QAction>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

#include "common/ddmodule_wrapper.h"
#include "player/controlpane.h"
#include "player/event_controller.h"
#include "player/main_app.h"
#include "player/mainwindow.h"
#include "player/moviemanager.h"
#include "player/skinnedcontrols.h"
#include "player/videopropertiesdialog.h"
#include "tests/support/dialog_driver.h"
#include "tests/support/frame_code.h"
#include "tests/support/main_app_test_main.h"
#include "tests/support/private_display.h"
#include "tests/support/run_program.h"

namespace {

QTemporaryDir* fixtures = nullptr;

// The frame shown at 7 s, 25 frames per second.
constexpr int kPictureFrame = 7000 / 40;

}  // namespace

class VideoPropertiesDialogTest : public QObject {
  Q_OBJECT

 private:
  EventController* Controller() { return GetMainApp()->GetEventController(); }

  // Loads a movie and waits until Get Info is offered.
  void Load(const QString& name) {
    Controller()->LoadFile(fixtures->filePath(name));
    QTRY_VERIFY_WITH_TIMEOUT(Controller()->movie_manager() != nullptr &&
                                 Controller()->movie_manager()->GetMovieFile() != nullptr &&
                                 Controller()->get_info_action()->isEnabled(),
                             60000);
  }

  // Opens Video Info with Ctrl+I on the window and runs `step` on it.
  void RunGetInfo(const DialogDriver::Step& step) {
    DialogDriver driver;
    driver.ArmWatchdog(60000);
    driver.Then(step);
    MainWindow* window = GetMainApp()->GetMainWindow();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window, 30000));
    Keys({QStringLiteral("ctrl+i")});
    QTRY_COMPARE_WITH_TIMEOUT(driver.Remaining(), 0, 60000);
    QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
    QVERIFY(!driver.WatchdogFired());
  }

  static QLabel* Picture(QWidget* w) {
    for (QLabel* label : w->findChildren<QLabel*>()) {
      if (!label->pixmap().isNull()) return label;
    }
    return nullptr;
  }

 private slots:
  void init() { GetMainApp()->GetMainWindow()->show(); }

  void TextsOfTheMetadata_data() {
    QTest::addColumn<QString>("duration");
    QTest::addColumn<QString>("length");
    QTest::newRow("75000 ms") << "75000" << "Video Length: 1:15";
    QTest::newRow("a minute") << "60000" << "Video Length: 1:00";
    QTest::newRow("seconds are cut, not rounded") << "59999" << "Video Length: 0:59";
    QTest::newRow("0") << "0" << "";
    QTest::newRow("negative") << "-5" << "";
    QTest::newRow("not a number") << "soon" << "";
    QTest::newRow("missing") << QString() << "";
  }
  void TextsOfTheMetadata() {
    QFETCH(QString, duration);
    QFETCH(QString, length);
    QCOMPARE(VideoPropertiesDialog::LengthText(duration), length);
  }

  void DescriptionReflow_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("lines join, a blank line parts") << "a\nb\n\nc" << "a b\nc";
    QTest::newRow("one line") << "plain" << "plain";
    QTest::newRow("three breaks") << "a\n\n\nb" << "a\n b";
    QTest::newRow("empty") << "" << "";
  }
  void DescriptionReflow() {
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(VideoPropertiesDialog::ReflowDescription(text), shown);
  }

  // A service movie with a title, a length and a description.
  void ServiceMovie() {
    Load(QStringLiteral("service.kqn"));
    RunGetInfo([](QWidget* w) {
      QCOMPARE(w->windowTitle(), QStringLiteral("Video Info"));
      auto* title = Named<QLabel>(w, QStringLiteral("video_properties_title"));
      QCOMPARE(title->text(), QStringLiteral("An evening <b>by</b> the river"));
      QCOMPARE(title->textFormat(), Qt::PlainText);
      QVERIFY(title->wordWrap());
      QVERIFY(title->font().bold());
      QCOMPARE(Named<QLabel>(w, QStringLiteral("video_properties_duration"))->text(),
               QStringLiteral("Video Length: 1:15"));
      auto* description = Named<QTextEdit>(w, QStringLiteral("video_properties_description"));
      QCOMPARE(description->toPlainText(), QStringLiteral("First line second line\nNext paragraph"));
      QVERIFY(description->isReadOnly());
      QVERIFY(description->isVisible());
      QLabel* picture = Picture(w);
      QVERIFY(picture != nullptr);
      QCOMPARE(picture->pixmap().size(), QSize(48, 48));
      QCOMPARE(frame_code::Read(picture->pixmap().toImage()), kPictureFrame);
      // The picture left of the title on the first row.
      auto* grid = qobject_cast<QGridLayout*>(w->layout());
      int row = -1, column = -1, rows = 0, columns = 0;
      grid->getItemPosition(grid->indexOf(picture), &row, &column, &rows, &columns);
      QCOMPARE(QPoint(column, row), QPoint(0, 0));
      grid->getItemPosition(grid->indexOf(title), &row, &column, &rows, &columns);
      QCOMPARE(QPoint(column, row), QPoint(1, 0));
      QVERIFY(w->width() >= 320 && w->height() >= 200);
      auto* ok = Named<QPushButton>(w, QStringLiteral("video_properties_ok_button"));
      QCOMPARE(ok->text(), QStringLiteral("&OK"));
      QVERIFY(ok->isDefault());
      Keys({QStringLiteral("Return")});
    });
  }

  // Opening it again and again leaves the movie's decoder module with the
  // decoders it had: each opening gives its own decoder back.
  void OpeningsLeaveTheDecoderCount() {
    DDModuleWrapper* module = Controller()->movie_manager()->GetDDModule();
    QVERIFY(module != nullptr);
    const int decoders = module->GetDecoderCount();
    for (int i = 0; i < 50; ++i) {
      bool pictured = false;
      RunGetInfo([&pictured](QWidget* w) {
        QLabel* picture = Picture(w);
        pictured = picture != nullptr && frame_code::Read(picture->pixmap().toImage()) == kPictureFrame;
        Click(Named<QPushButton>(w, QStringLiteral("video_properties_ok_button")));
      });
      QVERIFY2(pictured, qPrintable(QString::number(i)));
      QCOMPARE(module->GetDecoderCount(), decoders);
    }
  }

  // The ffmpeg tool's own AVI file: no metadata.
  void PlainAvi() {
    Load(QStringLiteral("plain.avi"));
    RunGetInfo([](QWidget* w) {
      QCOMPARE(Named<QLabel>(w, QStringLiteral("video_properties_title"))->text(), QStringLiteral("No title"));
      QCOMPARE(Named<QLabel>(w, QStringLiteral("video_properties_duration"))->text(), QString());
      auto* description = Named<QTextEdit>(w, QStringLiteral("video_properties_description"));
      QCOMPARE(description->toPlainText(), QString());
      QVERIFY(!description->isVisible());  // no empty box
      QLabel* picture = Picture(w);
      QVERIFY(picture != nullptr);
      QCOMPARE(frame_code::Read(picture->pixmap().toImage()), kPictureFrame);
      Keys({QStringLiteral("Escape")});
    });
  }

  // A minute of 25 frames a second with B-frames, stored in decoding order
  // and packed, with an empty description: the picture is the frame shown at
  // 7 s, the length reads 1:00 here and in the time label, and no empty box
  // shows where the description would be.
  void MinuteWithBFrames_data() {
    QTest::addColumn<QString>("movie");
    QTest::newRow("B-frames") << QStringLiteral("bframes.kqn");
    QTest::newRow("packed B-frames") << QStringLiteral("packed.kqn");
  }
  void MinuteWithBFrames() {
    QFETCH(QString, movie);
    Load(movie);
    TimeLabel* time = GetMainApp()->GetMainWindow()->control_pane()->time_label_;
    QTRY_VERIFY_WITH_TIMEOUT(time->text().endsWith(QStringLiteral("/1:00")), 30000);
    RunGetInfo([&](QWidget* w) {
      QCOMPARE(Named<QLabel>(w, QStringLiteral("video_properties_duration"))->text(),
               QStringLiteral("Video Length: 1:00"));
      QVERIFY(!Named<QTextEdit>(w, QStringLiteral("video_properties_description"))->isVisible());
      QLabel* picture = Picture(w);
      QVERIFY(picture != nullptr);
      QCOMPARE(frame_code::Read(picture->pixmap().toImage()), kPictureFrame);
      const QString shots = qEnvironmentVariable("ZORVAN_SCREENSHOTS");
      if (!shots.isEmpty()) w->grab().save(shots + "/get-info-" + QFileInfo(movie).baseName() + ".png");
      Keys({QStringLiteral("Escape")});
    });
  }

  // Shorter than 7 s, with an empty title: no picture, and the title takes
  // the whole first row.
  void ShortMovieHasNoPicture() {
    Load(QStringLiteral("short.kqn"));
    RunGetInfo([](QWidget* w) {
      QCOMPARE(Picture(w), nullptr);
      auto* title = Named<QLabel>(w, QStringLiteral("video_properties_title"));
      QCOMPARE(title->text(), QStringLiteral("No title"));
      auto* grid = qobject_cast<QGridLayout*>(w->layout());
      int row = -1, column = -1, rows = 0, columns = 0;
      grid->getItemPosition(grid->indexOf(title), &row, &column, &rows, &columns);
      QCOMPARE(QPoint(column, row), QPoint(0, 0));
      QCOMPARE(columns, grid->columnCount());
      Click(Named<QPushButton>(w, QStringLiteral("video_properties_ok_button")));
    });
  }
};

int main(int argc, char** argv) {
  QTemporaryDir home;
  qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
  QTemporaryDir files;
  fixtures = &files;
  const QString size = QStringLiteral("96x72");
  if (!RunFixtureMaker({"make", files.filePath("service.kqn"), "--pattern", "framecode", "--seconds", "9",
                        "--size", size, "--meta", "title=An evening <b>by</b> the river",
                        "description=First line\nsecond line\n\nNext paragraph", "duration=75000"}) ||
      !RunFixtureMaker({"plain-avi", files.filePath("plain.avi"), "--pattern", "framecode", "--seconds", "9",
                        "--size", size}) ||
      !RunFixtureMaker({"make", files.filePath("bframes.kqn"), "--pattern", "framecode", "--seconds", "60",
                        "--size", size, "--video-codec", "xvid", "--bframes", "2", "--no-audio", "--meta",
                        "title=A minute", "duration=60000"}) ||
      !RunFixtureMaker({"make", files.filePath("packed.kqn"), "--pattern", "framecode", "--seconds", "60",
                        "--size", size, "--video-codec", "xvid", "--bframes", "2", "--packed", "--no-audio",
                        "--meta", "title=A minute, packed", "duration=60000"}) ||
      !RunFixtureMaker({"make", files.filePath("short.kqn"), "--pattern", "framecode", "--seconds", "3",
                        "--size", size, "--meta", "title="})) {
    std::fprintf(stderr, "the fixture maker failed\n");
    return 1;
  }
  private_display::StartServer();
  return RunInMainApp(argv, {}, [&] {
    VideoPropertiesDialogTest test;
    return QTest::qExec(&test, argc, argv);
  });
}

#include "test_video_properties_dialog.moc"
