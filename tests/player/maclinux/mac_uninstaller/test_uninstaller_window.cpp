// The uninstaller's window in process: its first face, the completion notice
// after OK, the refusal, and quitting when it closes.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include "player/maclinux/mac_uninstaller/ZRKqmUninstallerController.h"
#include "uninstaller_scratch.h"

using namespace uninstaller_test;

namespace {

QLabel* Label(ZRKqmUninstallerController& c, int index) {
  return c.window()->findChildren<QLabel*>().value(index);
}
QPushButton* Button(ZRKqmUninstallerController& c, const QString& text) {
  for (QPushButton* button : c.window()->findChildren<QPushButton*>()) {
    if (button->text() == text) return button;
  }
  return nullptr;
}

// Points this process at the scratch home for one test.
class ScratchEnvironment {
 public:
  explicit ScratchEnvironment(const Scratch& s) {
    const QProcessEnvironment env = s.Environment();
    // PATH leads to the fake pkexec: the real one never runs here.
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "ZORVAN_ALL_USERS_APP_DIR", "PATH"}) {
      saved_.append({name, qgetenv(name)});
      qputenv(name, env.value(QLatin1String(name)).toLocal8Bit());
    }
  }
  ~ScratchEnvironment() {
    for (const auto& [name, value] : saved_) qputenv(name, value);
  }

 private:
  QList<QPair<const char*, QByteArray>> saved_;
};

}  // namespace

class UninstallerWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void FirstFace() {
    ZRKqmUninstallerController controller;
    controller.awakeFromNib();
    QVERIFY(QTest::qWaitForWindowExposed(controller.window(), 30000));
    QCOMPARE(controller.window()->windowTitle(), QStringLiteral("Uninstall Zorvan Video Player"));
    QCOMPARE(Label(controller, 0)->text(), QStringLiteral("Uninstall Zorvan Video Player?"));
    QCOMPARE(Label(controller, 1)->text(),
             QStringLiteral("Zorvan Video Player and its components will be moved to the Trash."));
    QVERIFY(Button(controller, QStringLiteral("Uninstall"))->isDefault());
    QVERIFY(Button(controller, QStringLiteral("Cancel"))->isVisible());
    QCOMPARE(Button(controller, QStringLiteral("Cancel"))->shortcut(), QKeySequence(Qt::Key_Escape));
  }

  void CompletionNotice_data() {
    QTest::addColumn<QString>("path");  // APP: the scratch application folder
    QTest::addColumn<QString>("headline");
    QTest::addColumn<QString>("message");
    QTest::newRow("removed") << "APP" << "Uninstall Complete"
                             << "Zorvan Video Player and its components have been removed.";
    QTest::newRow("refused") << "/" << "Nothing Was Removed"
                             << "\"/\" is the root folder, so it is not the Zorvan Video Player's application "
                                "folder. Nothing has been removed.";
  }
  void CompletionNotice() {
    QFETCH(QString, path);
    QFETCH(QString, headline);
    QFETCH(QString, message);
    Scratch s;
    QVERIFY(s.IsValid());
    s.Fill();
    ScratchEnvironment environment(s);
    const auto everything = Manifest(s.root());
    app_path = path == QLatin1String("APP") ? s.app() : path;
    ZRKqmUninstallerController controller;
    controller.awakeFromNib();
    QPushButton* ok = Button(controller, QStringLiteral("Uninstall"));
    QPushButton* cancel = Button(controller, QStringLiteral("Cancel"));
    QTest::mouseClick(ok, Qt::LeftButton);
    QVERIFY(QTest::qWaitForWindowExposed(controller.window(), 30000));
    QCOMPARE(Label(controller, 0)->text(), headline);
    QCOMPARE(Label(controller, 1)->text(), message);
    QCOMPARE(ok->text(), QStringLiteral("OK"));
    QVERIFY(ok->isDefault());
    QVERIFY(!cancel->isVisible());
    QCOMPARE(cancel->shortcut(), QKeySequence());
    QCOMPARE(QFileInfo::exists(s.app()), path != QLatin1String("APP"));
    if (path != QLatin1String("APP")) QCOMPARE(Manifest(s.root()), everything);
    app_path.clear();
  }

  // Closing the window quits, and so does OK on the completion notice.
  void Quits_data() {
    QTest::addColumn<bool>("close");
    QTest::newRow("window closed") << true;
    QTest::newRow("OK on the notice") << false;
  }
  void Quits() {
    QFETCH(bool, close);
    Scratch s;
    QVERIFY(s.IsValid());
    ScratchEnvironment environment(s);
    ZRKqmUninstallerController controller;
    controller.awakeFromNib();
    if (!close) controller.uninstall();
    QTimer::singleShot(0, &controller, [&] {
      if (close) {
        controller.window()->close();
      } else {
        QTest::keyClick(controller.window(), Qt::Key_Return);
      }
    });
    QTimer::singleShot(20000, qApp, [] { QCoreApplication::exit(7); });  // ms; a failure, not a hang
    QCOMPARE(QCoreApplication::exec(), 0);
  }
};

QTEST_MAIN(UninstallerWindowTest)
#include "test_uninstaller_window.moc"
