// The uninstaller's window in process: its first face, the completion notice
// after OK, the refusal, the wait for the privileged pass and what it tells
// after it, and quitting when it closes.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "player/maclinux/mac_uninstaller/ZRKqmUninstallerController.h"
#include "tests/support/wait.h"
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

// While it lives, this process acts on files as the unprivileged test user
// (root may remove anything, so the first pass would leave nothing for the
// privileged one); what it starts meanwhile starts as that user too.
class ActingAsUser {
 public:
  ActingAsUser() : ok_(::setegid(root_scratch::kUserId) == 0 && ::seteuid(root_scratch::kUserId) == 0) {}
  ~ActingAsUser() {
    if (::seteuid(0) != 0 || ::setegid(0) != 0) qFatal("cannot act as root again");
  }
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

// Holds the pkexec stand-in's password prompt open until Answer(); a test
// that fails first does not leave the stand-in waiting.
class HeldPrompt {
 public:
  explicit HeldPrompt(const QString& fake_bin)
      : prompt_(fake_bin + QStringLiteral("/prompt")),
        answer_(fake_bin + QStringLiteral("/answer")),
        pid_file_(fake_bin + QStringLiteral("/prompt.pid")) {
    ok_ = ::mkfifo(QFile::encodeName(prompt_).constData(), 0600) == 0 &&
          ::mkfifo(QFile::encodeName(answer_).constData(), 0600) == 0;
  }
  ~HeldPrompt() {
    const int pid = Pid();
    if (pid > 0 && ::kill(pid, 0) == 0) ::kill(pid, SIGKILL);
  }
  bool ok() const { return ok_; }
  // Waits until the stand-in shows its prompt.
  bool WaitShown() {
    QFile shown(prompt_);
    return shown.open(QIODevice::ReadOnly) && shown.readAll() == "shown\n";
  }
  // The administrator answers: the stand-in goes on.
  bool Answer() {
    QFile go(answer_);
    return go.open(QIODevice::WriteOnly);
  }
  int Pid() const { return ReadFile(pid_file_).trimmed().toInt(); }

 private:
  QString prompt_, answer_, pid_file_;
  bool ok_ = false;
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

  // The folder installed for all users, which the user may not remove, is
  // left to the privileged pass: the window waits for it (and stays open
  // meanwhile), and only once the pkexec stand-in has ended does it tell:
  // "Uninstall Complete" when its helper removed the folder, else what is
  // left and why. OK is clicked, or pressed with Return.
  void WaitsForThePrivilegedPass_data() {
    QTest::addColumn<bool>("click");
    QTest::addColumn<bool>("refused");  // the password prompt is dismissed
    QTest::newRow("clicked, removed") << true << false;
    QTest::newRow("Return, removed") << false << false;
    QTest::newRow("clicked, refused") << true << true;
  }
  void WaitsForThePrivilegedPass() {
    QFETCH(bool, click);
    QFETCH(bool, refused);
    Scratch s;
    QVERIFY(s.IsValid());
    s.Fill();
    QVERIFY(root_scratch::GiveToUser(s.home()) && root_scratch::GiveToUser(s.root() + QStringLiteral("/apps")));
    ScratchEnvironment environment(s);
    HeldPrompt prompt(s.fake_bin());
    QVERIFY(prompt.ok());
    if (refused) WriteFile(s.fake_bin() + QStringLiteral("/refuse"), QByteArray());
    app_path = s.app();
    ZRKqmUninstallerController controller;
    controller.awakeFromNib();
    QVERIFY(QTest::qWaitForWindowExposed(controller.window(), kWaitForMs));
    QPushButton* ok = Button(controller, QStringLiteral("Uninstall"));
    {
      ActingAsUser user;
      QVERIFY(user.ok());
      if (click) {
        QTest::mouseClick(ok, Qt::LeftButton);
      } else {
        ok->setFocus();
        QTest::keyClick(ok, Qt::Key_Return);
      }
    }
    QVERIFY(prompt.WaitShown());
    QCoreApplication::processEvents();
    QCOMPARE(Label(controller, 0)->text(), QStringLiteral("Waiting for Administrator Rights"));
    QCOMPARE(Label(controller, 1)->text(),
             QStringLiteral("Removing \"%1\" needs administrator rights. Enter an administrator's password "
                            "when asked for it.")
                 .arg(s.all_users_app()));
    QVERIFY(!ok->isVisible());
    controller.window()->close();  // stays open: the pass goes on
    QVERIFY(controller.window()->isVisible());
    QVERIFY(QFileInfo::exists(s.all_users_app()));
    QVERIFY(!QFileInfo::exists(s.app()));  // the first pass is done

    const int stand_in = prompt.Pid();
    QVERIFY(stand_in > 0);
    QVERIFY(prompt.Answer());
    QTRY_VERIFY_WITH_TIMEOUT(Label(controller, 0)->text() != QStringLiteral("Waiting for Administrator Rights"),
                             kWaitForMs);
    QVERIFY(::kill(stand_in, 0) != 0);  // ended, and its end seen
    if (refused) {
      QCOMPARE(Label(controller, 0)->text(), QStringLiteral("Uninstall Incomplete"));
      QCOMPARE(Label(controller, 1)->text(),
               QStringLiteral("Zorvan Video Player could not be removed completely. Still there:\n"
                              "\"%1\": administrator rights were refused.")
                   .arg(s.all_users_app()));
      QVERIFY(QFileInfo::exists(s.all_users_app()));
    } else {
      QCOMPARE(Label(controller, 0)->text(), QStringLiteral("Uninstall Complete"));
      QCOMPARE(Label(controller, 1)->text(),
               QStringLiteral("Zorvan Video Player and its components have been removed."));
      QVERIFY(!QFileInfo::exists(s.all_users_app()));
    }
    QVERIFY(ok->isVisible());
    QCOMPARE(ok->text(), QStringLiteral("OK"));
    QVERIFY(ok->isDefault());
    const QList<root_scratch::PkexecCall> calls = s.PkexecCalls();
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls[0].arguments, (QStringList{s.helper(), QStringLiteral("uninstall")}));
    app_path.clear();
  }

  // Without a privileged pass to ask for, what is left is named at once,
  // with why: here the all-users installation's helper is the user's.
  void NamesWhatIsLeftWithoutAPass() {
    Scratch s;
    QVERIFY(s.IsValid());
    s.Fill();
    QVERIFY(root_scratch::GiveToUser(s.home()) && root_scratch::GiveToUser(s.root() + QStringLiteral("/apps")));
    QCOMPARE(::chown(QFile::encodeName(s.helper()).constData(), root_scratch::kUserId, root_scratch::kUserId), 0);
    ScratchEnvironment environment(s);
    ZRKqmUninstallerController controller;
    controller.awakeFromNib();
    {
      ActingAsUser user;
      QVERIFY(user.ok());
      controller.uninstall();
    }
    QCOMPARE(Label(controller, 0)->text(), QStringLiteral("Uninstall Incomplete"));
    QCOMPARE(Label(controller, 1)->text(),
             QStringLiteral("Zorvan Video Player could not be removed completely. Still there:\n"
                            "\"%1\": no administrator rights were asked for, as \"%2\" is not owned by root.")
                 .arg(s.all_users_app(), s.helper()));
    QVERIFY(!QFileInfo::exists(s.pkexec_log()));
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
