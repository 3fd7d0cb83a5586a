// The real uninstaller program against a scratch home: silent and window
// mode, its command line, the refused application folders, and the
// privileged pass through the pkexec stand-in.
#include <QProcess>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/private_display.h"
#include "uninstaller_scratch.h"

using namespace uninstaller_test;

namespace {

constexpr int kTimeout = 30000;  // ms, for a sanitized program on a busy machine


// Waits for the uninstaller's window to be shown and presses a key in it.
bool PressInWindow(const QString& key) {
  QString found;
  if (!XDoTool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                QStringLiteral("--name"), QStringLiteral("^Uninstall Zorvan Video Player$")},
               &found) ||
      found.isEmpty()) {
    return false;
  }
  const QString window = found.split(QLatin1Char('\n')).last();
  return XDoTool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}) &&
         XDoTool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), key});
}

// Every item of the list is in the Trash.
bool AllTrashed(const Scratch& s, const QStringList& items) {
  const auto trashed = s.Trashed();
  for (const QString& item : items) {
    if (!trashed.contains(s.root() + QLatin1Char('/') + item)) return false;
  }
  return true;
}

bool IsRoot() { return ::geteuid() == 0; }

// Gives the tree to the unprivileged user the test runs the uninstaller as.
void GiveToNobody(const QString& path) {
  QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("65534:65534"), path});
}

}  // namespace

class UninstallerTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QVERIFY2(QFileInfo(UninstallerInBuild()).isExecutable(), qPrintable(UninstallerInBuild())); }

  // Silent mode: every item goes to the Trash, the application folder only
  // when "-apppath" names it; the rest of the home is left as it was.
  void SilentRemovesEveryItem_data() {
    QTest::addColumn<QStringList>("arguments");  // APP stands for the application folder
    QTest::addColumn<bool>("app_removed");
    QTest::newRow("-apppath") << QStringList{"-silent", "-apppath", "APP"} << true;
    QTest::newRow("-apppath first") << QStringList{"-apppath", "APP", "-silent"} << true;
    QTest::newRow("without -apppath") << QStringList{"-silent"} << false;
    QTest::newRow("-apppath last") << QStringList{"-silent", "-apppath"} << false;
  }
  void SilentRemovesEveryItem() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, app_removed);
    Scratch s;
    QVERIFY(s.IsValid());
    s.Fill();
    s.WriteDeployment();
    const auto rest = s.Rest();
    const auto app = Manifest(s.app());
    arguments.replaceInStrings(QStringLiteral("APP"), s.app());

    QProcess uninstaller;
    uninstaller.setProcessEnvironment(s.Environment());
    uninstaller.setWorkingDirectory(s.home());
    uninstaller.start(UninstallerInBuild(), arguments);
    QVERIFY(uninstaller.waitForFinished(kTimeout));
    QCOMPARE(uninstaller.exitStatus(), QProcess::NormalExit);
    QCOMPARE(uninstaller.readAllStandardError(), QByteArray());
    QCOMPARE(uninstaller.exitCode(), 0);

    const auto trashed = s.Trashed();
    for (const QString& item : s.Items()) {
      const QString path = s.root() + QLatin1Char('/') + item;
      const bool removed = app_removed || !item.startsWith(QStringLiteral("apps/"));
      QCOMPARE(QFileInfo::exists(path), !removed);
      QVERIFY2(trashed.contains(path) == removed, qPrintable(item));
    }
    if (!app_removed) QCOMPARE(Manifest(s.app()), app);
    QCOMPARE(s.Rest(), rest);
    // The Trash held a "Zorvan Video Player" already: the folder got a
    // dated name, the older entry is still there.
    const QString support = s.data() + QStringLiteral("/Zorvan Video Player");
    QVERIFY(trashed.value(support).startsWith(QStringLiteral("Zorvan Video Player 2")));
    QCOMPARE(ReadFile(s.trash() + QStringLiteral("/files/Zorvan Video Player")), QByteArray("older"));
    QCOMPARE(ReadFile(s.trash() + QStringLiteral("/files/") + trashed.value(support) +
                      QStringLiteral("/Uninstall Zorvan Video Player")),
             QByteArray("copy"));
    QVERIFY(!QFileInfo::exists(s.pkexec_log()));  // nothing left, nothing to ask for
  }

  // What cannot be moved to the Trash (another file system) is deleted, and
  // the deletion never follows a link out of the item.
  void DeletesWhatCannotBeMoved() {
    Scratch s;
    QVERIFY(s.IsValid());
    s.Fill();
    Scratch other_fs(QStringLiteral("/dev/shm"));
    QVERIFY(other_fs.IsValid());
    const QString app = other_fs.root() + QStringLiteral("/app");
    Scratch::FillAppFolder(app);
    QVERIFY(QFile::link(s.home() + QStringLiteral("/Documents"), app + QStringLiteral("/bin/documents")));
    QVERIFY(QFile::link(s.home() + QStringLiteral("/Documents/keep.txt"), app + QStringLiteral("/keep.txt")));
    const auto rest = s.Rest();

    QProcess uninstaller;
    uninstaller.setProcessEnvironment(s.Environment());
    uninstaller.start(UninstallerInBuild(), {QStringLiteral("-silent"), QStringLiteral("-apppath"), app});
    QVERIFY(uninstaller.waitForFinished(kTimeout));
    QCOMPARE(uninstaller.exitCode(), 0);
    QVERIFY(!QFileInfo::exists(app));
    QVERIFY(!s.Trashed().contains(app));
    QCOMPARE(s.Rest(), rest);
    QCOMPARE(ReadFile(s.home() + QStringLiteral("/Documents/keep.txt")), QByteArray("mine"));
  }

  // A folder that is not recognisably the player's is refused: nothing at
  // all is removed, and the reason is given.
  void RefusesWhatIsNotTheApplicationFolder_data() {
    QTest::addColumn<QString>("path");  // HOME and ROOT stand for the scratch folders
    QTest::addColumn<QString>("reason");
    QTest::newRow("root folder") << "/" << "is the root folder";
    QTest::newRow("root folder, spelt otherwise") << "//tmp/.." << "is the root folder";
    QTest::newRow("home folder") << "HOME" << "is your home folder";
    QTest::newRow("home folder, spelt otherwise") << "HOME/./Documents/../" << "is your home folder";
    QTest::newRow("folder holding the home") << "ROOT" << "holds your home folder";
    QTest::newRow("no player files") << "HOME/Documents" << "does not hold the Zorvan Video Player";
    QTest::newRow("player without resources") << "ROOT/apps/Other Player"
                                              << "does not hold the Zorvan Video Player";
    QTest::newRow("a file") << "HOME/Documents/keep.txt" << "does not hold the Zorvan Video Player";
  }
  void RefusesWhatIsNotTheApplicationFolder() {
    QFETCH(QString, path);
    QFETCH(QString, reason);
    Scratch s;
    QVERIFY(s.IsValid());
    s.Fill();
    path.replace(QStringLiteral("HOME"), s.home()).replace(QStringLiteral("ROOT"), s.root());
    const auto everything = Manifest(s.root());

    QProcess uninstaller;
    uninstaller.setProcessEnvironment(s.Environment());
    uninstaller.start(UninstallerInBuild(), {QStringLiteral("-silent"), QStringLiteral("-apppath"), path});
    QVERIFY(uninstaller.waitForFinished(kTimeout));
    QCOMPARE(uninstaller.exitCode(), 1);
    const QString error = QString::fromLocal8Bit(uninstaller.readAllStandardError());
    QCOMPARE(error, QStringLiteral("\"%1\" %2, so it is not the Zorvan Video Player's application folder. "
                                   "Nothing has been removed.\n")
                        .arg(path, reason));
    QCOMPARE(Manifest(s.root()), everything);
  }

  // Window mode: OK removes everything and shows the completion notice; OK
  // again quits. Cancel quits without touching anything.
  void WindowOkThenOkAgain() {
    Scratch s;
    QVERIFY(s.IsValid());
    s.Fill();
    const auto rest = s.Rest();
    QProcess uninstaller;
    uninstaller.setProcessEnvironment(s.Environment());
    uninstaller.start(UninstallerInBuild(), {QStringLiteral("-apppath"), s.app()});
    QVERIFY(uninstaller.waitForStarted(kTimeout));
    QVERIFY(PressInWindow(QStringLiteral("Return")));
    QTRY_VERIFY_WITH_TIMEOUT(AllTrashed(s, s.Items()), kTimeout);
    QCOMPARE(uninstaller.state(), QProcess::Running);  // the notice waits for OK
    QVERIFY(PressInWindow(QStringLiteral("Return")));
    QVERIFY(uninstaller.waitForFinished(kTimeout));
    QCOMPARE(uninstaller.exitStatus(), QProcess::NormalExit);
    QCOMPARE(uninstaller.exitCode(), 0);
    QCOMPARE(s.Rest(), rest);
    QVERIFY(!QFileInfo::exists(s.pkexec_log()));
  }

  void WindowCancel() {
    Scratch s;
    QVERIFY(s.IsValid());
    s.Fill();
    const auto everything = Manifest(s.root());
    QProcess uninstaller;
    uninstaller.setProcessEnvironment(s.Environment());
    uninstaller.start(UninstallerInBuild(), {QStringLiteral("-apppath"), s.app()});
    QVERIFY(uninstaller.waitForStarted(kTimeout));
    QVERIFY(PressInWindow(QStringLiteral("Escape")));
    QVERIFY(uninstaller.waitForFinished(kTimeout));
    QCOMPARE(uninstaller.exitCode(), 0);
    QCOMPARE(Manifest(s.root()), everything);
  }

  // The folder installed for all users, which the user may not remove:
  // after the first pass, one administrator prompt for that installation's
  // own helper (root's, and writable by nobody else), never for a program
  // the user could have changed (the copy of this one that went to the
  // Trash). The helper deletes that folder; everything else is in the
  // user's Trash.
  void PrivilegedPass() {
    Scratch s;
    QVERIFY(s.IsValid());
    s.Fill();
    s.WriteDeployment();
    QVERIFY(IsRoot());
    const QString exe = s.app() + QStringLiteral("/bin/uninstall-zorvan-video-player");
    QVERIFY(QFile::setPermissions(exe, QFile::permissions(UninstallerInBuild())));
    QProcessEnvironment env = s.Environment();
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    // Root may remove anything: the first pass runs as an ordinary user, to
    // whom opt/ (root's, 0755) is closed.
    for (const QString& path : {s.home(), s.root() + QStringLiteral("/apps")}) GiveToNobody(path);
    const QString runtime = s.root() + QStringLiteral("/runtime");
    QDir().mkpath(runtime);
    ::chmod(QFile::encodeName(runtime).constData(), 0700);
    GiveToNobody(runtime);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    if (env.contains(QStringLiteral("XAUTHORITY"))) {
      const QString xauth = s.root() + QStringLiteral("/xauthority");
      QVERIFY(QFile::copy(env.value(QStringLiteral("XAUTHORITY")), xauth));
      GiveToNobody(xauth);
      env.insert(QStringLiteral("XAUTHORITY"), xauth);
    }
    const QString suppressions = s.root() + QStringLiteral("/lsan.supp");
    QVERIFY(QFile::copy(QStringLiteral(ZORVAN_SOURCE_DIR "/tests/lsan.supp"), suppressions));
    env.insert(QStringLiteral("LSAN_OPTIONS"),
               QStringLiteral("suppressions=%1:print_suppressions=0").arg(suppressions));
    const QStringList arguments = root_scratch::AsUser(exe, {QStringLiteral("-apppath"), s.app()});
    const auto untouched = Manifest(s.root() + QStringLiteral("/opt/other"));

    QProcess uninstaller;
    uninstaller.setProcessEnvironment(env);
    uninstaller.start(QStringLiteral("setpriv"), arguments);
    QVERIFY(uninstaller.waitForStarted(kTimeout));
    QVERIFY(PressInWindow(QStringLiteral("Return")));
    // The helper ends on its own; its work is done when the folder is gone.
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(s.all_users_app()), kTimeout);
    const QList<root_scratch::PkexecCall> calls = s.PkexecCalls();
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls[0].caller, root_scratch::kUserId);
    QCOMPARE(calls[0].arguments, (QStringList{s.helper(), QStringLiteral("uninstall")}));
    QCOMPARE(calls[0].program_owner, 0);
    QCOMPARE(calls[0].program_mode & 022, 0u);
    const auto trashed = s.Trashed();
    for (const QString& item : s.Items()) {
      const bool deleted = item == QLatin1String("opt/zorvan-video-player");
      QVERIFY2(trashed.contains(s.root() + QLatin1Char('/') + item) != deleted, qPrintable(item));
    }
    QCOMPARE(Manifest(s.root() + QStringLiteral("/opt/other")), untouched);
    // The window waited for the pass: once the uninstaller has seen its end
    // (it has no child left), OK on its notice quits.
    const QString children =
        QStringLiteral("/proc/%1/task/%1/children").arg(uninstaller.processId());
    QTRY_VERIFY_WITH_TIMEOUT(ReadFile(children).trimmed().isEmpty(), kTimeout);
    QVERIFY(PressInWindow(QStringLiteral("Return")));
    QVERIFY(uninstaller.waitForFinished(kTimeout));
    QCOMPARE(uninstaller.exitCode(), 0);
  }

  // Started through pkexec after all, this program does nothing as root.
  void RefusesToRunThroughPkexec() {
    Scratch s;
    QVERIFY(s.IsValid());
    s.Fill();
    const auto everything = Manifest(s.root());
    QProcessEnvironment privileged = s.Environment();
    privileged.insert(QStringLiteral("PKEXEC_UID"), QStringLiteral("65534"));
    QProcess pass;
    pass.setProcessEnvironment(privileged);
    pass.start(UninstallerInBuild(), {QStringLiteral("-silent"), QStringLiteral("-apppath"), s.all_users_app()});
    QVERIFY(pass.waitForFinished(kTimeout));
    QCOMPARE(pass.exitCode(), 1);
    QCOMPARE(pass.readAllStandardError(), QByteArray("The uninstaller does not run with administrator rights.\n"));
    QCOMPARE(Manifest(s.root()), everything);
  }
};

// Keys and window searches on an X server of its own: other tests may
// show windows of the same titles meanwhile.
ZORVAN_PRIVATE_DISPLAY_MAIN(UninstallerTest)
#include "test_uninstaller.moc"
