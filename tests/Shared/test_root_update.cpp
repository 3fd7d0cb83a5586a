// An update installed by an unprivileged user over an application folder of
// root's: the real installer runs as that user (setpriv) and gets root's
// help only through the privileged helper, which the pkexec stand-in runs as
// root. What root installs is root's alone, comes from root's own staging
// copy of the signed image, and nothing of an image passes root's own checks
// of signature, product and version unless they hold.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "Shared/AutoUpdate/ZRPropertyList.h"
#include "tests/support/root_scratch.h"
#include "tests/support/update_offer.h"

using namespace root_scratch;

namespace {

QString Driver() { return BuildDir() + QStringLiteral("/tests/update_install_driver"); }

QString VersionOf(const QString& app) {
  const QByteArray info = ReadFile(app + "/share/zorvan-video-player/Info.ini");
  const qsizetype at = info.indexOf("CFBundleShortVersionString=");
  return at < 0 ? QString() : QString::fromUtf8(info.mid(at + 27).split('\n').value(0));
}

}  // namespace

class TestRootUpdate : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<RootScratch> s_;
  UpdateSigningKey key_;
  QString public_key_, update_, content_;

  // An image in the user's update folder: what `fill` puts in a folder,
  // made a tar archive by the user; its signature (hex) by the maker's key,
  // or by another key when `forged`.
  QString MakeImage(const std::function<void(const QString&)>& fill, bool forged = false) {
    QDir(content_).removeRecursively();
    QDir().mkpath(content_);
    fill(content_);
    GiveToUser(content_);
    const QString image = update_ + "/update.dmg";
    QProcess tar;
    tar.setWorkingDirectory(content_);
    tar.start("tar",
              QStringList{"-c", "-f", image} + QDir(content_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot));
    if (!tar.waitForFinished(120000) || tar.exitCode() != 0) return {};
    UpdateSigningKey key = key_;
    if (forged && !key.Make(s_->root() + "/forged.pem")) return {};
    const QByteArray signature = key.SignFile(image);
    if (signature.isEmpty()) return {};
    GiveToUser(update_);
    return QString::fromLatin1(signature.toHex());
  }

  // Stores the update as the update engine does and runs the installer as
  // the user; its exit status.
  int InstallAsUser(const QString& version, const QString& signature, QProcess* running = nullptr) {
    ZRPropertyList::writeToFile({{"version", version}, {"launch-target", "update.dmg"}, {"launch-action", "mount"},
                                 {"signature", signature}},
                                update_ + "/response.plist");
    GiveToUser(update_);
    QProcess local;
    QProcess* process = running ? running : &local;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", s_->UserFolder("home"));
    env.insert("TMPDIR", s_->UserFolder("tmp"));
    env.insert("XDG_DATA_HOME", s_->UserFolder("home") + "/.local/share");
    process->setProcessEnvironment(env);
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->start("setpriv", AsUser(Driver(), {s_->app(), update_, public_key_}));
    if (running) return -1;
    if (!process->waitForFinished(-1) || process->exitStatus() != QProcess::NormalExit) return -1;
    return process->exitCode();
  }

  // Asks the helper directly, as the user, to install the stored image.
  int HelperInstallAsUser(const QString& version, const QString& signature) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start("setpriv", AsUser(Driver(), {"--helper", s_->app(), update_ + "/update.dmg", version, signature}));
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit) return -1;
    return process.exitCode();
  }

  // Nothing of root's was left behind next to the application folder.
  QStringList BesideTheApp() const {
    return QDir(s_->root() + "/opt").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
  }

 private slots:
  void initTestCase() {
    QVERIFY(QFileInfo(Driver()).isExecutable());
  }

  void init() {
    s_ = std::make_unique<RootScratch>();
    QVERIFY2(s_->Problem().isEmpty(), qPrintable(s_->Problem()));
    QVERIFY(s_->InstallPkexec());
    QVERIFY(key_.Make(s_->root() + "/key.pem", s_->root() + "/public.pem"));
    public_key_ = key_.public_key;
    ::chmod(QFile::encodeName(public_key_).constData(), 0644);
    QVERIFY(s_->InstallApp("1.0", public_key_));
    update_ = s_->UserFolder("update");
    content_ = s_->root() + "/content";
  }

  // The user's update through one administrator prompt: every file that is
  // installed is root's and writable by nobody else, whatever the image
  // said; the old folder and root's staging folder are gone.
  void installedFilesAreRootsAlone() {
    const QString signature = MakeImage([](const QString& c) {
      QVERIFY(RootScratch::FillApp(c + "/zorvan-video-player", "2.0", QString()));
      QVERIFY(WriteFile(c + "/zorvan-video-player/share/zorvan-video-player/loose", "x"));
      ::chmod(QFile::encodeName(c + "/zorvan-video-player/share/zorvan-video-player/loose").constData(), 0666);
      QDir().mkpath(c + "/zorvan-video-player/share/open");
      ::chmod(QFile::encodeName(c + "/zorvan-video-player/share/open").constData(), 0777);
      QVERIFY(QFile::link("/etc/hostname", c + "/zorvan-video-player/share/link"));
    });
    QVERIFY(!signature.isEmpty());
    const QByteArray hostname_before = ReadFile("/etc/hostname");
    QCOMPARE(InstallAsUser("2.0", signature), 0);

    QCOMPARE(VersionOf(s_->app()), QStringLiteral("2.0"));
    QVERIFY(QFileInfo::exists(s_->app() + "/share/zorvan-video-player/loose"));
    QVERIFY(QFileInfo(s_->app() + "/share/link").isSymLink());
    QCOMPARE(NotRootsAlone(s_->app()), QStringList());
    QCOMPARE(ReadFile("/etc/hostname"), hostname_before);
    QCOMPARE(BesideTheApp(), QStringList{"zorvan-video-player"});
    const QList<PkexecCall> calls = s_->PkexecCalls();
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls[0].caller, kUserId);
    QCOMPARE(calls[0].arguments, QStringList{s_->helper()});
    QCOMPARE(calls[0].program_owner, 0);
    QCOMPARE(calls[0].program_mode & 022, 0u);
  }

  // While the administrator reads the prompt, a process of the user adds a
  // file to the tree the user unpacked: root installs from its own copy, so
  // the file is not installed.
  void fileAddedDuringThePromptIsNotInstalled() {
    const QString signature =
        MakeImage([](const QString& c) { QVERIFY(RootScratch::FillApp(c + "/zorvan-video-player", "2.0")); });
    QVERIFY(!signature.isEmpty());
    const QString prompt = s_->fake_bin() + "/prompt", answer = s_->fake_bin() + "/answer";
    QCOMPARE(::mkfifo(QFile::encodeName(prompt).constData(), 0600), 0);
    QCOMPARE(::mkfifo(QFile::encodeName(answer).constData(), 0600), 0);
    QProcess installer;
    // A failure below must not leave the stand-in waiting for its answer.
    struct EndPrompt {
      QString pid_file;
      ~EndPrompt() {
        const int pid = ReadFile(pid_file).trimmed().toInt();
        if (pid > 0 && ::kill(pid, 0) == 0) ::kill(pid, SIGKILL);
      }
    } end_prompt{s_->fake_bin() + "/prompt.pid"};
    InstallAsUser("2.0", signature, &installer);
    {
      QFile shown(prompt);
      QVERIFY(shown.open(QIODevice::ReadOnly));  // waits for the prompt
      QCOMPARE(shown.readAll(), QByteArray("shown\n"));
    }
    // The user's unpacked tree, as it waits for the prompt.
    QStringList trees;
    QDirIterator it(s_->user_dir() + "/tmp", {"mount"}, QDir::Dirs, QDirIterator::Subdirectories);
    while (it.hasNext()) trees << it.next() + "/zorvan-video-player";
    QCOMPARE(trees.size(), 1);
    QVERIFY(WriteFile(trees[0] + "/bin/added", "#!/bin/sh\nid > /tmp/owned\n"));
    GiveToUser(trees[0] + "/bin/added");
    {
      QFile go(answer);
      QVERIFY(go.open(QIODevice::WriteOnly));  // the administrator answers
    }
    QVERIFY(installer.waitForFinished(-1));
    QCOMPARE(installer.exitCode(), 0);
    QCOMPARE(VersionOf(s_->app()), QStringLiteral("2.0"));
    QVERIFY(!QFileInfo::exists(s_->app() + "/bin/added"));
    QCOMPARE(NotRootsAlone(s_->app()), QStringList());
  }

  // Root's own checks, for a user who skips the player's and asks the helper
  // directly: only a signed image of this product and of the version it is
  // offered under is installed; anything else leaves the folder as it was.
  void rootChecksEveryImage_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("installed");
    QTest::newRow("signed") << "signed" << true;
    QTest::newRow("signed by another key") << "forged" << false;
    QTest::newRow("offered under another version") << "version" << false;
    QTest::newRow("another product") << "product" << false;
    QTest::newRow("install.sh alone") << "script" << false;
    QTest::newRow("not hex") << "hex" << false;
  }
  void rootChecksEveryImage() {
    QFETCH(QString, kind);
    QFETCH(bool, installed);
    const QString ran = s_->root() + "/script-ran";
    QString signature = MakeImage(
        [&](const QString& c) {
          if (kind == "script") {
            QVERIFY(WriteFile(c + "/install.sh", ("#!/bin/sh\ntouch '" + ran + "'\n").toUtf8()));
            QVERIFY(QFile::setPermissions(c + "/install.sh", QFile::ReadOwner | QFile::ExeOwner));
            return;
          }
          QVERIFY(RootScratch::FillApp(c + "/zorvan-video-player", "2.0", QString(),
                                       kind == "product" ? "example.other" : "example.zorvan.VideoPlayer"));
        },
        kind == "forged");
    QVERIFY(!signature.isEmpty());
    if (kind == "hex") signature = "zz" + signature.mid(2);
    QCOMPARE(HelperInstallAsUser(kind == "version" ? "3.0" : "2.0", signature), installed ? 0 : 1);
    QCOMPARE(VersionOf(s_->app()), installed ? QStringLiteral("2.0") : QStringLiteral("1.0"));
    QCOMPARE(NotRootsAlone(s_->app()), QStringList());
    QCOMPARE(BesideTheApp(), QStringList{"zorvan-video-player"});
    QVERIFY(!QFileInfo::exists(ran));
  }
};

QTEST_GUILESS_MAIN(TestRootUpdate)
#include "test_root_update.moc"
