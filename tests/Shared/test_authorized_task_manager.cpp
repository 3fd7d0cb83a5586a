// The four file tools as the user and through the privileged helper. A fake
// pkexec on PATH records its argument list and runs it (or refuses, as a
// cancelled password prompt does); the real pkexec is never run.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include "Shared/AutoUpdate/ZRAuthorizedTaskManager.h"

namespace {

bool WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString BuildDir() { return qEnvironmentVariable("ZORVAN_BUILD_DIR", QStringLiteral(ZORVAN_BUILD_DIR)); }

}  // namespace

class TestAuthorizedTaskManager : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir fake_bin_;
  QString log_;
  ZRAuthorizedTaskManager* manager_ = ZRAuthorizedTaskManager::sharedAuthorizedTaskManager();

  QStringList PkexecCalls() {
    const QString text = QString::fromUtf8(ReadFile(log_));
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }

 private slots:
  void initTestCase() {
    QVERIFY(fake_bin_.isValid());
    log_ = fake_bin_.filePath("pkexec.log");
    const QString pkexec = fake_bin_.filePath("pkexec");
    // One line per call: the argument list, separated by "|".
    QVERIFY(WriteFile(pkexec,
                      "#!/bin/sh\n"
                      "(IFS='|'; printf '%s\\n' \"$*\") >> \"$FAKE_PKEXEC_LOG\"\n"
                      "[ -n \"$FAKE_PKEXEC_REFUSE\" ] && exit 126\n"
                      "exec \"$@\"\n"));
    QVERIFY(QFile::setPermissions(pkexec, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    qputenv("PATH", (fake_bin_.path() + ':').toLocal8Bit() + qgetenv("PATH"));
    qputenv("FAKE_PKEXEC_LOG", log_.toLocal8Bit());
    manager_->setHelperPath(BuildDir() + "/bin/zorvan-authorized-task-helper");
    QVERIFY(QFileInfo(manager_->helperPath()).isExecutable());
  }

  void cleanup() {
    manager_->deauthorize();
    qunsetenv("FAKE_PKEXEC_REFUSE");
    QFile::remove(log_);
  }

  // The same tasks as the user and through the helper.
  void fileTools_data() {
    QTest::addColumn<bool>("authorized");
    QTest::newRow("as the user") << false;
    QTest::newRow("through the helper") << true;
  }
  void fileTools() {
    QFETCH(bool, authorized);
    if (authorized) QVERIFY(manager_->authorize());
    QCOMPARE(manager_->isAuthorized(), authorized);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString app = dir.filePath("Zorvan Video Player"), copy = dir.filePath("copy"), moved = dir.filePath("moved");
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
    QVERIFY(!manager_->movePath(dir.filePath("missing"), dir.filePath("elsewhere")));  // status 1

    // A name that begins with "-" is a path, not an option.
    QVERIFY(manager_->createDirectoryAtPath(dir.filePath("-rf")));
    QVERIFY(WriteFile(dir.filePath("-rf/keep"), "x"));
    QVERIFY(manager_->removeFileAtPath(dir.filePath("-rf")));
    QVERIFY(!QFileInfo::exists(dir.filePath("-rf")));
    QVERIFY(manager_->removeFileAtPath(moved));
    QVERIFY(!QFileInfo::exists(moved));

    // One prompt for all of it.
    QCOMPARE(PkexecCalls(), authorized ? QStringList{manager_->helperPath()} : QStringList());
    QCOMPARE(manager_->isAuthorized(), authorized);
  }

  // The helper runs the four commands on absolute paths and nothing else.
  void helperRefusesOtherCommands() {
    QVERIFY(manager_->authorize());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString victim = dir.filePath("victim");
    QVERIFY(WriteFile(victim, "x"));
    const QString relative = QDir(QDir::currentPath()).relativeFilePath(victim);
    QCOMPARE(manager_->runTaskForPath("/bin/sh", {"-c", "rm -f " + victim}), -1);
    QCOMPARE(manager_->runTaskForPath("/bin/rm", {"-f", victim}), -1);               // other options
    QCOMPARE(manager_->runTaskForPath("/bin/rm", {"-d", "-R", "-f", "--", relative}), -1);
    QCOMPARE(manager_->runTaskForPath("/bin/rm", {"-d", "-R", "-f", "--", victim, victim}), -1);
    QVERIFY(QFileInfo::exists(victim));
    QVERIFY(manager_->isAuthorized());
    QCOMPARE(manager_->runTaskForPath("/bin/rm", {"-d", "-R", "-f", "--", victim}), 0);
    QVERIFY(!QFileInfo::exists(victim));
  }

  // Asking again while authorized prompts no more; after deauthorize the
  // next task runs as the user and the next authorize prompts again.
  void authorizeAgainAndDeauthorize() {
    QVERIFY(manager_->authorize());
    QVERIFY(manager_->authorize());
    QCOMPARE(PkexecCalls().size(), 1);
    manager_->deauthorize();
    QVERIFY(!manager_->isAuthorized());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(WriteFile(dir.filePath("a"), "x"));
    QVERIFY(QDir::setCurrent(dir.path()));
    // Relative paths work only without the helper.
    QVERIFY(manager_->movePath("a", "b"));
    QVERIFY(QFileInfo::exists(dir.filePath("b")));
    QVERIFY(QDir::setCurrent(QDir::rootPath()));
    QVERIFY(manager_->authorize());
    QCOMPARE(PkexecCalls().size(), 2);
  }

  // A cancelled prompt: not authorized, nothing ran.
  void refusedAuthorization() {
    qputenv("FAKE_PKEXEC_REFUSE", "1");
    QVERIFY(!manager_->authorize());
    QVERIFY(!manager_->isAuthorized());
    QCOMPARE(PkexecCalls(), QStringList{manager_->helperPath()});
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
