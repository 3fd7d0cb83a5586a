// An update installed by an unprivileged user over an application folder of
// root's: the real installer runs as that user (setpriv) and gets root's
// help only through the privileged helper, which the pkexec stand-in runs as
// root. What root installs is root's alone, comes from root's own staging
// copy of the signed image, and nothing of an image passes root's own checks
// of signature, product, version (newer than the installed one) and entries
// unless they hold. Nothing of root's staging outlives the next
// installation, and the user's environment reaches no tool of root's.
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
#include "tests/support/update_image.h"
#include "tests/support/update_offer.h"
#include "tests/support/wait.h"

using namespace root_scratch;

namespace {

// The version installed before every test.
constexpr char kInstalled[] = "1.0.1.0";

QString Driver() { return BuildDir() + QStringLiteral("/tests/update_install_driver"); }

}  // namespace

class TestRootUpdate : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<RootScratch> s_;
  UpdateSigningKey key_;
  QString public_key_, update_, content_;

  // An image in the user's update folder: what `fill` puts in a folder,
  // made a tar archive by the user, with the members of `more_members`
  // (Python's tarfile statements on the open archive `t`) added; its
  // signature (hex) by the maker's key, or by another key when `forged`.
  QString MakeImage(const std::function<void(const QString&)>& fill, bool forged = false,
                    const QString& more_members = QString()) {
    UpdateSigningKey key = key_;
    if (forged && !key.Make(s_->root() + "/forged.pem")) return {};
    const QString signature = update_image::Pack(content_, update_ + "/update.dmg", fill, key, more_members);
    GiveToUser(update_);
    return signature;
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
    QVERIFY(s_->InstallApp(kInstalled, public_key_));
    update_ = s_->UserFolder("update");
    content_ = s_->root() + "/content";
  }

  // The user's update through one administrator prompt: every file that is
  // installed is root's and writable by nobody else, without set-user-ID or
  // set-group-ID bits, whatever the image said; links that stay inside the
  // folder are kept; the old folder and root's staging folder are gone.
  void installedFilesAreRootsAlone() {
    const QString signature = MakeImage([](const QString& c) {
      const QString app = c + "/zorvan-video-player";
      QVERIFY(RootScratch::FillApp(app, "2.0", QString()));
      QVERIFY(WriteFile(app + "/share/zorvan-video-player/loose", "x"));
      ::chmod(QFile::encodeName(app + "/share/zorvan-video-player/loose").constData(), 0666);
      QDir().mkpath(app + "/share/open");
      ::chmod(QFile::encodeName(app + "/share/open").constData(), 0777);
      QVERIFY(WriteFile(app + "/bin/set-id", "#!/bin/sh\n"));
      ::chmod(QFile::encodeName(app + "/bin/set-id").constData(), 06755);
      QVERIFY(QFile::link("zorvan-video-player/Info.ini", app + "/share/link"));
      QVERIFY(QFile::link("../../bin/./zorvan-video-player", app + "/share/zorvan-video-player/player"));
    });
    QVERIFY(!signature.isEmpty());
    QCOMPARE(InstallAsUser("2.0", signature), 0);

    QCOMPARE(s_->InstalledVersion(), QStringLiteral("2.0"));
    QVERIFY(QFileInfo::exists(s_->app() + "/share/zorvan-video-player/loose"));
    QCOMPARE(QFileInfo(s_->app() + "/share/link").symLinkTarget(),
             s_->app() + "/share/zorvan-video-player/Info.ini");
    QCOMPARE(QFileInfo(s_->app() + "/share/zorvan-video-player/player").symLinkTarget(),
             s_->app() + "/bin/zorvan-video-player");
    struct stat set_id;
    QCOMPARE(::stat(QFile::encodeName(s_->app() + "/bin/set-id").constData(), &set_id), 0);
    QCOMPARE(set_id.st_mode & 07777, mode_t(0755));
    QCOMPARE(NotRootsAlone(s_->app()), QStringList());
    QCOMPARE(s_->BesideTheApp(), QStringList{"zorvan-video-player"});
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
    QCOMPARE(s_->InstalledVersion(), QStringLiteral("2.0"));
    QVERIFY(!QFileInfo::exists(s_->app() + "/bin/added"));
    QCOMPARE(NotRootsAlone(s_->app()), QStringList());
  }

  // Root's own checks, for a user who skips the player's and asks the helper
  // directly: only a signed image of this product, of the version it is
  // offered under, newer than the installed version, is installed; anything
  // else leaves the folder as it was.
  void rootChecksEveryImage_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("version");  // of the application on the image, and offered
    QTest::addColumn<bool>("installed");
    QTest::newRow("signed") << "signed" << "2.0" << true;
    QTest::newRow("signed, newer in the last part") << "signed" << "1.0.1.1" << true;
    QTest::newRow("signed, older") << "signed" << "0.9" << false;
    QTest::newRow("signed, the installed version") << "signed" << "1.0.1" << false;
    QTest::newRow("signed by another key") << "forged" << "2.0" << false;
    QTest::newRow("offered under another version") << "version" << "2.0" << false;
    QTest::newRow("another product") << "product" << "2.0" << false;
    QTest::newRow("install.sh alone") << "script" << "2.0" << false;
    QTest::newRow("not hex") << "hex" << "2.0" << false;
  }
  void rootChecksEveryImage() {
    QFETCH(QString, kind);
    QFETCH(QString, version);
    QFETCH(bool, installed);
    const QString ran = s_->root() + "/script-ran";
    QString signature = MakeImage(
        [&](const QString& c) {
          if (kind == "script") {
            QVERIFY(WriteFile(c + "/install.sh", ("#!/bin/sh\ntouch '" + ran + "'\n").toUtf8()));
            QVERIFY(QFile::setPermissions(c + "/install.sh", QFile::ReadOwner | QFile::ExeOwner));
            return;
          }
          QVERIFY(RootScratch::FillApp(c + "/zorvan-video-player", version, QString(),
                                       kind == "product" ? "example.other" : "example.zorvan.VideoPlayer"));
        },
        kind == "forged");
    QVERIFY(!signature.isEmpty());
    if (kind == "hex") signature = "zz" + signature.mid(2);
    QCOMPARE(HelperInstallAsUser(kind == "version" ? "3.0" : version, signature), installed ? 0 : 1);
    QCOMPARE(s_->InstalledVersion(), installed ? version : QString(kInstalled));
    QCOMPARE(NotRootsAlone(s_->app()), QStringList());
    QCOMPARE(s_->BesideTheApp(), QStringList{"zorvan-video-player"});
    QVERIFY(!QFileInfo::exists(ran));
  }

  // An image may hold only files, folders, and relative links that stay
  // inside the application folder that holds them: one entry of any other
  // kind refuses the whole image, signed or not, before anything of it is
  // moved into place.
  void refusesImagesWithOtherEntries_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("absolute link") << "absolute";
    QTest::newRow("link that climbs out") << "climbs";
    QTest::newRow("link that climbs through another link") << "through";
    QTest::newRow("link at the top of the image") << "top";
    QTest::newRow("hard link") << "hard";
    QTest::newRow("FIFO") << "fifo";
    QTest::newRow("block device node") << "block";
    QTest::newRow("character device node") << "character";
  }
  void refusesImagesWithOtherEntries() {
    QFETCH(QString, kind);
    const QString outside = s_->root() + "/outside";
    QVERIFY(WriteFile(outside, "x"));
    QString more;
    if (kind == "block" || kind == "character") {
      more = QStringLiteral("i = tarfile.TarInfo('zorvan-video-player/bin/node'); i.type = tarfile.%1; "
                            "i.devmajor = 254; i.devminor = 0; t.addfile(i)")
                 .arg(kind == "block" ? "BLKTYPE" : "CHRTYPE");
    }
    const QString signature = MakeImage(
        [&](const QString& c) {
          const QString app = c + "/zorvan-video-player";
          QVERIFY(RootScratch::FillApp(app, "2.0", QString()));
          if (kind == "absolute") QVERIFY(QFile::link(outside, app + "/share/link"));
          if (kind == "climbs") QVERIFY(QFile::link("../../outside", app + "/bin/link"));
          if (kind == "through") {
            QVERIFY(QFile::link(".", app + "/bin/here"));
            QVERIFY(QFile::link("here/../../outside", app + "/bin/link"));
          }
          if (kind == "top") QVERIFY(QFile::link("zorvan-video-player", c + "/link"));
          if (kind == "hard") {
            QCOMPARE(::link(QFile::encodeName(app + "/bin/zorvan-video-player").constData(),
                            QFile::encodeName(app + "/bin/second").constData()),
                     0);
          }
          if (kind == "fifo") QCOMPARE(::mkfifo(QFile::encodeName(app + "/bin/fifo").constData(), 0644), 0);
        },
        false, more);
    QVERIFY(!signature.isEmpty());
    QCOMPARE(HelperInstallAsUser("2.0", signature), 1);
    QCOMPARE(s_->InstalledVersion(), QString(kInstalled));
    QCOMPARE(QDir(s_->app() + "/bin").entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
             (QStringList{"zorvan-authorized-task-helper", "zorvan-video-player"}));
    QCOMPARE(NotRootsAlone(s_->app()), QStringList());
    QCOMPARE(s_->BesideTheApp(), QStringList{"zorvan-video-player"});
    QCOMPARE(ReadFile(outside), QByteArray("x"));
  }

  // An installation cut short. A termination signal to the helper reaches
  // its worker, which removes its staging folder on its way out. The helper
  // killed outright leaves its worker, which goes on until its input ends
  // and then removes its staging folder. Only a worker killed outright (only
  // root can) leaves its staging folder, and the next installation removes
  // it. Nothing of the cut image is installed.
  void interruptedInstallLeavesNothing_data() {
    QTest::addColumn<QString>("who");  // "helper" or "worker"
    QTest::addColumn<int>("signal_number");
    QTest::newRow("terminated") << "helper" << int(SIGTERM);
    QTest::newRow("hung up") << "helper" << int(SIGHUP);
    QTest::newRow("helper killed") << "helper" << int(SIGKILL);
    QTest::newRow("worker killed") << "worker" << int(SIGKILL);
  }
  void interruptedInstallLeavesNothing() {
    QFETCH(QString, who);
    QFETCH(int, signal_number);
    const QString signature =
        MakeImage([](const QString& c) { QVERIFY(RootScratch::FillApp(c + "/zorvan-video-player", "2.0")); });
    QVERIFY(!signature.isEmpty());
    const QByteArray image = ReadFile(update_ + "/update.dmg");
    {
      HelperSession helper;
      QVERIFY(helper.StartAsUser(*s_));
      // Half the image: the helper waits for the rest in its staging folder.
      QVERIFY(helper.Send(HelperSession::Install("2.0", signature, image.size()), image.left(image.size() / 2)));
      QVERIFY(WaitFor([&] { return !s_->StagingFolders().isEmpty(); }));
      const pid_t target = who == "worker" ? helper.WorkerPid() : pid_t(helper.process().processId());
      QVERIFY(target > 0);
      QCOMPARE(::kill(target, signal_number), 0);
      if (who == "helper") {
        QVERIFY(helper.process().waitForFinished(kWaitForMs));
        QCOMPARE(helper.process().exitStatus(), QProcess::CrashExit);
      }
      if (signal_number != SIGKILL) QCOMPARE(s_->BesideTheApp(), QStringList{"zorvan-video-player"});
      // Its input ends here.
    }
    if (who == "worker") {
      QCOMPARE(s_->StagingFolders().size(), 1);
    } else {
      QVERIFY(WaitFor([&] { return s_->BesideTheApp() == QStringList{"zorvan-video-player"}; }));
    }
    QCOMPARE(s_->InstalledVersion(), QString(kInstalled));
    QCOMPARE(HelperInstallAsUser("2.0", signature), 0);
    QCOMPARE(s_->InstalledVersion(), QStringLiteral("2.0"));
    QCOMPARE(s_->BesideTheApp(), QStringList{"zorvan-video-player"});
  }

  // Its standard error a pipe that nobody reads: the helper's complaint
  // about a refused image costs it nothing, and it answers and cleans up.
  void answersWithNobodyReadingItsErrors() {
    const QString signature = MakeImage(
        [](const QString& c) { QVERIFY(RootScratch::FillApp(c + "/zorvan-video-player", "2.0")); }, true);
    QVERIFY(!signature.isEmpty());
    const QByteArray image = ReadFile(update_ + "/update.dmg");
    int error_pipe[2];
    QCOMPARE(::pipe(error_pipe), 0);
    ::close(error_pipe[0]);
    const int write_end = error_pipe[1];
    HelperSession helper;
    const bool started =
        helper.Start("setpriv", AsUser(s_->fake_bin() + "/pkexec", {s_->helper()}),
                     QProcessEnvironment::systemEnvironment(), [write_end] { ::dup2(write_end, STDERR_FILENO); });
    ::close(write_end);
    QVERIFY(started);
    QCOMPARE(helper.Request(HelperSession::Install("2.0", signature, image.size()), image), std::optional<int>(1));
    helper.Finish();
    QCOMPARE(helper.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(s_->InstalledVersion(), QString(kInstalled));
    QCOMPARE(s_->BesideTheApp(), QStringList{"zorvan-video-player"});
  }

  // Started by a launcher that keeps the caller's environment, the helper
  // hands none of it to the tools it runs as root: TAR_OPTIONS would have
  // run a program for every record that tar unpacks.
  void toolsGetNoneOfTheCallersEnvironment() {
    const QString signature =
        MakeImage([](const QString& c) { QVERIFY(RootScratch::FillApp(c + "/zorvan-video-player", "2.0")); });
    QVERIFY(!signature.isEmpty());
    const QByteArray image = ReadFile(update_ + "/update.dmg");
    const QString ran = s_->root() + "/tar-ran";
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TAR_OPTIONS", "--checkpoint=1 --checkpoint-action=exec='touch " + ran + "'");
    HelperSession helper;
    QVERIFY(helper.Start(s_->helper(), {}, environment));
    QCOMPARE(helper.Request(HelperSession::Install("2.0", signature, image.size()), image), std::optional<int>(0));
    helper.Finish();
    QCOMPARE(s_->InstalledVersion(), QStringLiteral("2.0"));
    QVERIFY(!QFileInfo::exists(ran));
  }
};

QTEST_GUILESS_MAIN(TestRootUpdate)
#include "test_root_update.moc"
