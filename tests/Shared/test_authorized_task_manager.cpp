// The four file tools run as the user, authorized or not, and the
// privileged helper, which runs from an application folder that root alone
// can change, runs none of them. The pkexec stand-in records every call with
// the owner and mode of the program it was asked to run, and runs it as root
// (or refuses, as a cancelled password prompt does); the real pkexec is never
// run.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include "Shared/AutoUpdate/ZRAuthorizedTaskManager.h"
#include "tests/support/root_scratch.h"

using namespace root_scratch;

class TestAuthorizedTaskManager : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<RootScratch> scratch_;
  ZRAuthorizedTaskManager* manager_ = ZRAuthorizedTaskManager::sharedAuthorizedTaskManager();

  // A folder of root's inside the application folder.
  QString Work() const { return scratch_->app() + "/work"; }

  // Every item below folder with its size, sorted.
  static QStringList Listing(const QString& folder) {
    QStringList items;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
      it.next();
      items << it.filePath() + " " + QString::number(it.fileInfo().size());
    }
    items.sort();
    return items;
  }

 private slots:
  void initTestCase() {
    scratch_ = std::make_unique<RootScratch>();
    QVERIFY2(scratch_->Problem().isEmpty(), qPrintable(scratch_->Problem()));
    QVERIFY(scratch_->InstallPkexec());
  }

  void init() {
    QVERIFY(scratch_->InstallApp("1.0"));
    QVERIFY(QDir().mkpath(Work()));
    manager_->setHelperPath(scratch_->helper());
    scratch_->ClearPkexecLog();
  }

  void cleanup() {
    manager_->deauthorize();
    scratch_->SetPkexecRefuses(false);
  }

  // The same tasks, not authorized and authorized: they run as the caller
  // either way, never through the helper.
  void fileTools_data() {
    QTest::addColumn<bool>("authorized");
    QTest::newRow("not authorized") << false;
    QTest::newRow("authorized") << true;
  }
  void fileTools() {
    QFETCH(bool, authorized);
    if (authorized) QVERIFY(manager_->authorize());
    QCOMPARE(manager_->isAuthorized(), authorized);
    const QString app = Work() + "/Zorvan Video Player", copy = Work() + "/copy", moved = Work() + "/moved";
    QVERIFY(manager_->createDirectoryAtPath(app + "/bin/deeper"));
    QVERIFY(QFileInfo(app + "/bin/deeper").isDir());
    QVERIFY(WriteFile(app + "/bin/player", "new"));
    QVERIFY(QFile::setPermissions(app + "/bin/player", QFile::ReadOwner | QFile::ExeOwner));

    // A copy keeps modes, and onto an existing folder it fills that folder
    // rather than nesting a second one inside.
    QVERIFY(manager_->copyPath(app, copy));
    QCOMPARE(ReadFile(copy + "/bin/player"), QByteArray("new"));
    QCOMPARE(QFile::permissions(copy + "/bin/player") & (QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner),
             QFile::ReadOwner | QFile::ExeOwner);
    QVERIFY(manager_->copyPath(app, copy));
    QVERIFY(!QFileInfo::exists(copy + "/Zorvan Video Player"));

    // A move onto an existing, non-empty folder fails and nests nothing.
    QVERIFY(!manager_->movePath(app, copy));
    QVERIFY(QFileInfo::exists(app + "/bin/player"));
    QVERIFY(!QFileInfo::exists(copy + "/Zorvan Video Player"));
    QVERIFY(manager_->movePath(app, moved));
    QVERIFY(!QFileInfo::exists(app));
    QCOMPARE(ReadFile(moved + "/bin/player"), QByteArray("new"));
    QVERIFY(!manager_->movePath(Work() + "/missing", Work() + "/elsewhere"));  // status 1

    // A name that begins with "-" is a path, not an option.
    QVERIFY(manager_->createDirectoryAtPath(Work() + "/-rf"));
    QVERIFY(WriteFile(Work() + "/-rf/keep", "x"));
    QVERIFY(manager_->removeFileAtPath(Work() + "/-rf"));
    QVERIFY(!QFileInfo::exists(Work() + "/-rf"));
    QVERIFY(manager_->removeFileAtPath(moved));
    QVERIFY(!QFileInfo::exists(moved));

    // Relative paths are the caller's own: no root resolves them.
    QVERIFY(WriteFile(Work() + "/a", "x"));
    QVERIFY(QDir::setCurrent(Work()));
    QVERIFY(manager_->movePath("a", "b"));
    QVERIFY(QDir::setCurrent(QDir::rootPath()));
    QVERIFY(QFileInfo::exists(Work() + "/b"));

    // One prompt, for the helper, which root alone can change.
    const QList<PkexecCall> calls = scratch_->PkexecCalls();
    QCOMPARE(calls.size(), authorized ? 1 : 0);
    if (authorized) {
      QCOMPARE(calls[0].arguments, QStringList{manager_->helperPath()});
      QCOMPARE(calls[0].program_owner, 0);
      QCOMPARE(calls[0].program_mode & 022, 0u);
    }
    QCOMPARE(manager_->isAuthorized(), authorized);
  }

  // An unprivileged user whose manager holds the administrator's rights
  // still cannot touch a file of root's through it: the tools run as the
  // user.
  void authorizedToolsRunAsTheUser() {
    const QString player = scratch_->app() + "/bin/zorvan-video-player";
    const QByteArray helper_before = ReadFile(scratch_->helper()), player_before = ReadFile(player);
    QProcess driver;
    driver.setProcessChannelMode(QProcess::ForwardedChannels);
    driver.start("setpriv", AsUser(BuildDir() + "/tests/update_install_driver",
                                   {"--authorized-move", scratch_->app(), player, scratch_->helper()}));
    QVERIFY(driver.waitForFinished(-1));
    QCOMPARE(driver.exitCode(), 1);  // authorized, and the move failed
    QCOMPARE(scratch_->PkexecCalls().size(), 1);
    QCOMPARE(ReadFile(scratch_->helper()), helper_before);
    QCOMPARE(ReadFile(player), player_before);
  }

  // Asked directly, as a user who skips the manager would, the helper runs
  // no file tool at all: not inside its application folder, not on its own
  // program; it answers -1, changes nothing and serves on.
  void helperRunsNoFileTool_data() {
    QTest::addColumn<QStringList>("request");
    const QString app = scratch_->app(), player = app + "/bin/zorvan-video-player";
    const QString helper = app + "/bin/zorvan-authorized-task-helper";
    QTest::newRow("move the player over the helper") << QStringList{"/bin/mv", "-f", "-T", "--", player, helper};
    QTest::newRow("copy the player over the helper") << QStringList{"/bin/cp", "-a", "-T", "--", player, helper};
    QTest::newRow("make a folder") << QStringList{"/bin/mkdir", "-p", "--", app + "/bin/new"};
    QTest::newRow("remove the player") << QStringList{"/bin/rm", "-d", "-R", "-f", "--", player};
    QTest::newRow("a shell") << QStringList{"/bin/sh", "-c", "rm -f " + player};
    QTest::newRow("install without its count") << QStringList{"install", "2.0", "00"};
  }
  void helperRunsNoFileTool() {
    QFETCH(QStringList, request);
    const QString app = scratch_->app();
    const QByteArray helper_before = ReadFile(scratch_->helper());
    const QStringList listing_before = Listing(app);
    HelperSession helper;
    QVERIFY(helper.StartAsUser(*scratch_));
    QCOMPARE(helper.Request(request), std::optional<int>(-1));
    QCOMPARE(helper.Request(request), std::optional<int>(-1));  // still serving
    helper.Finish();
    QCOMPARE(helper.process().exitCode(), 0);
    QCOMPARE(ReadFile(scratch_->helper()), helper_before);
    QCOMPARE(Listing(app), listing_before);
    QCOMPARE(NotRootsAlone(app), QStringList());
  }

  // The helper runs only when it and every folder above it are root's and
  // writable by nobody else: the manager does not even ask pkexec, and the
  // helper itself refuses, for the program and for each folder.
  void refusesAHelperOthersCanChange_data() {
    QTest::addColumn<QString>("what");  // relative to the scratch tree
    QTest::addColumn<QString>("change");
    QTest::newRow("program owned by a user") << "opt/zorvan-video-player/bin/zorvan-authorized-task-helper"
                                             << "owner";
    QTest::newRow("program writable by others") << "opt/zorvan-video-player/bin/zorvan-authorized-task-helper"
                                                << "mode";
    QTest::newRow("bin writable by the group") << "opt/zorvan-video-player/bin" << "group";
    QTest::newRow("application folder owned by a user") << "opt/zorvan-video-player" << "owner";
    QTest::newRow("folder above writable by others") << "opt" << "mode";
    QTest::newRow("program through a link of a user") << "user/link" << "link";
    QTest::newRow("another folder name") << "opt/zorvan-video-player" << "rename";
  }
  void refusesAHelperOthersCanChange() {
    QFETCH(QString, what);
    QFETCH(QString, change);
    const QString path = scratch_->root() + "/" + what;
    QString helper = scratch_->helper();
    const QByteArray native = QFile::encodeName(path);
    if (change == "owner") QVERIFY(::chown(native.constData(), kUserId, kUserId) == 0);
    if (change == "mode") QVERIFY(::chmod(native.constData(), 0757) == 0);
    if (change == "group") QVERIFY(::chmod(native.constData(), 0775) == 0);
    if (change == "link") {
      scratch_->UserFolder(QString());
      QVERIFY(QFile::link(scratch_->app(), path));
      helper = path + "/bin/zorvan-authorized-task-helper";
    }
    if (change == "rename") {
      QVERIFY(QFile::rename(path, path + "-other"));
      helper = path + "-other/bin/zorvan-authorized-task-helper";
    }
    manager_->setHelperPath(helper);
    QVERIFY(!manager_->authorize());
    QVERIFY(!manager_->isAuthorized());
    // A folder of another name is root's all the same: pkexec is asked, and
    // the helper refuses.
    QCOMPARE(scratch_->PkexecCalls().size(), change == "rename" ? 1 : 0);

    // Started anyway (as pkexec would when asked), it runs nothing. Through
    // the link it would run from its own folder, which is root's.
    if (change == "link") {
      QVERIFY(QFile::remove(path));
      return;
    }
    QProcess process;
    process.start(helper, {});
    QVERIFY(process.waitForStarted(120000));
    process.write(QByteArray("6\0/bin/rm\0-d\0-R\0-f\0--\0", 22));
    process.write(QFile::encodeName(helper) + '\0');
    process.closeWriteChannel();
    QVERIFY(process.waitForFinished(120000));
    QCOMPARE(process.exitCode(), 3);
    QVERIFY2(process.readAllStandardError().startsWith("zorvan-authorized-task-helper: refusing to run"),
             qPrintable(what));
    QCOMPARE(process.readAllStandardOutput(), QByteArray());
    QVERIFY(QFileInfo::exists(helper));
    if (change == "rename") QVERIFY(QFile::rename(path + "-other", path));
    ::chmod(QFile::encodeName(scratch_->root() + "/opt").constData(), 0755);
  }

  // Asking again while authorized prompts no more; after deauthorize the
  // next authorize prompts again.
  void authorizeAgainAndDeauthorize() {
    QVERIFY(manager_->authorize());
    QVERIFY(manager_->authorize());
    QCOMPARE(scratch_->PkexecCalls().size(), 1);
    manager_->deauthorize();
    QVERIFY(!manager_->isAuthorized());
    QVERIFY(manager_->authorize());
    QCOMPARE(scratch_->PkexecCalls().size(), 2);
  }

  // A cancelled prompt: not authorized, nothing ran.
  void refusedAuthorization() {
    scratch_->SetPkexecRefuses(true);
    QVERIFY(!manager_->authorize());
    QVERIFY(!manager_->isAuthorized());
    QCOMPARE(scratch_->PkexecCalls().size(), 1);
    QCOMPARE(scratch_->PkexecCalls()[0].arguments, QStringList{manager_->helperPath()});
    // Without a pkexec at all.
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", "/nonexistent");
    QVERIFY(!manager_->authorize());
    qputenv("PATH", path);
    QVERIFY(!manager_->isAuthorized());
  }
};

QTEST_GUILESS_MAIN(TestAuthorizedTaskManager)
#include "test_authorized_task_manager.moc"
