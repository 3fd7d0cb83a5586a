// The uninstaller's privileged pass. pkexec is asked to run only the
// all-users installation's own helper, named through no link and changeable
// by root alone; the helper deletes its own folder through one handle opened
// without following links, so links that a user flips as fast as they can
// while it works lead it nowhere else. The removal is the helper's own code,
// called here in process so that 200 passes stay quick; the program itself
// runs it in test_uninstaller.
#include <QProcess>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "Shared/AutoUpdate/ZRAuthorizedHelper.h"
#include "player/maclinux/mac_uninstaller/ZRKqmUninstallerController.h"
#include "tests/support/root_scratch.h"

using namespace root_scratch;

namespace {

// Makes `link` point to `target`, replacing it in one step.
void PointLink(const QString& link, const QString& target) {
  const QString next = link + QStringLiteral(".next");
  QFile::remove(next);
  if (QFile::link(target, next)) ::rename(QFile::encodeName(next).constData(), QFile::encodeName(link).constData());
}

// Flips `link` between two targets as fast as it can until stopped.
class Flipper {
 public:
  Flipper(const QString& link, const QString& a, const QString& b)
      : link_(QFile::encodeName(link)), a_(QFile::encodeName(a)), b_(QFile::encodeName(b)) {
    thread_ = std::thread([this] {
      const QByteArray next = link_ + ".flip";
      for (bool first = true; !stop_.load(std::memory_order_relaxed); first = !first) {
        ::unlink(next.constData());
        if (::symlink((first ? a_ : b_).constData(), next.constData()) == 0) {
          ::rename(next.constData(), link_.constData());
        }
      }
    });
  }
  ~Flipper() {
    stop_ = true;
    thread_.join();
  }

 private:
  QByteArray link_, a_, b_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The names, kinds and contents of everything below root.
QStringList Listing(const QString& root) {
  QStringList listing;
  QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    listing << path + QLatin1Char(' ') + QString::fromUtf8(ReadFile(path));
  }
  listing.sort();
  return listing;
}

}  // namespace

class UninstallerRootTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<RootScratch> s_;
  QString master_helper_;  // a root-owned copy that each installation links to

  // A fresh installation for all users, with its helper.
  bool Install() const {
    QDir(s_->app()).removeRecursively();
    if (!RootScratch::FillApp(s_->app(), "1.0")) return false;
    for (const QString& folder : {s_->app(), s_->app() + "/bin", s_->app() + "/share"}) {
      ::chmod(QFile::encodeName(folder).constData(), 0755);
    }
    return ::link(QFile::encodeName(master_helper_).constData(), QFile::encodeName(s_->helper()).constData()) == 0;
  }

 private slots:
  void init() {
    s_ = std::make_unique<RootScratch>();
    QVERIFY2(s_->Problem().isEmpty(), qPrintable(s_->Problem()));
    QVERIFY(s_->InstallPkexec());
    QDir().mkpath(s_->root() + "/opt");
    ::chmod(QFile::encodeName(s_->root() + "/opt").constData(), 0755);
    master_helper_ = s_->root() + "/helper";
    QVERIFY(QFile::copy(BuildDir() + "/bin/zorvan-authorized-task-helper", master_helper_));
    QVERIFY(Install());
  }
  void cleanup() { qunsetenv("ZORVAN_ALL_USERS_APP_DIR"); }

  // What pkexec is asked to run for the all-users folder.
  void AsksOnlyForTheInstallationsOwnHelper_data() {
    QTest::addColumn<QString>("folder");  // ROOT stands for the scratch tree
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("asks");
    QTest::newRow("root's installation") << "ROOT/opt/zorvan-video-player" << "" << true;
    QTest::newRow("missing folder") << "ROOT/opt/zorvan-video-player-2" << "" << false;
    QTest::newRow("through a link of the user") << "ROOT/user/link/zorvan-video-player" << "link" << false;
    QTest::newRow("helper of the user") << "ROOT/opt/zorvan-video-player" << "owner" << false;
    QTest::newRow("helper others may write") << "ROOT/opt/zorvan-video-player" << "mode" << false;
    QTest::newRow("a user's fake installation") << "ROOT/user/fake" << "fake" << false;
  }
  void AsksOnlyForTheInstallationsOwnHelper() {
    QFETCH(QString, folder);
    QFETCH(QString, change);
    QFETCH(bool, asks);
    folder.replace("ROOT", s_->root());
    const QByteArray helper = QFile::encodeName(s_->helper());
    if (change == "link") QVERIFY(QFile::link(s_->root() + "/opt", s_->UserFolder(QString()) + "/link"));
    if (change == "owner") QCOMPARE(::chown(helper.constData(), kUserId, kUserId), 0);
    if (change == "mode") QCOMPARE(::chmod(helper.constData(), 0777), 0);
    if (change == "fake") {
      QVERIFY(RootScratch::FillApp(folder, "1.0"));
      QVERIFY(QFile::copy(master_helper_, folder + "/bin/zorvan-authorized-task-helper"));
      GiveToUser(folder);
    }
    qputenv("ZORVAN_ALL_USERS_APP_DIR", QFile::encodeName(folder));
    const QStringList command = ZRKqmUninstallerController::PrivilegedPassCommand();
    if (asks) {
      QCOMPARE(command, (QStringList{s_->fake_bin() + "/pkexec", s_->helper(), "uninstall"}));
    } else {
      QCOMPARE(command, QStringList());
    }
    if (change == "owner") QCOMPARE(::chown(helper.constData(), 0, 0), 0);
    if (change == "mode") QCOMPARE(::chmod(helper.constData(), 0755), 0);
  }

  // Root's removal refuses, removing nothing, a folder that is missing, is
  // reached through a link (even root's), holds no player, or lies below a
  // folder of the user's.
  void RemovalRefuses_data() {
    QTest::addColumn<QString>("folder");  // ROOT stands for the scratch tree
    QTest::addColumn<QString>("change");
    QTest::newRow("missing") << "ROOT/opt/zorvan-video-player-2" << "";
    QTest::newRow("through root's link") << "ROOT/opt-link/zorvan-video-player" << "link";
    QTest::newRow("no player in it") << "ROOT/opt/zorvan-video-player" << "empty";
    QTest::newRow("below a folder of the user's") << "ROOT/user/zorvan-video-player" << "user";
  }
  void RemovalRefuses() {
    QFETCH(QString, folder);
    QFETCH(QString, change);
    folder.replace("ROOT", s_->root());
    if (change == "link") QVERIFY(QFile::link(s_->root() + "/opt", s_->root() + "/opt-link"));
    if (change == "empty") QVERIFY(QFile::remove(s_->app() + "/bin/zorvan-video-player"));
    if (change == "user") {
      QVERIFY(RootScratch::FillApp(s_->UserFolder("zorvan-video-player"), "1.0"));
      GiveToUser(s_->user_dir());
      QCOMPARE(::chown(QFile::encodeName(folder).constData(), 0, 0), 0);
    }
    const QStringList before = Listing(s_->root());
    QCOMPARE(ZRHelperUninstall(ZRHelperAppFolderAt(QFile::encodeName(folder).toStdString())), 1);
    QCOMPARE(Listing(s_->root()), before);
  }

  // Two links flipped as fast as a thread can, 200 passes: one in the path
  // the user names for the all-users folder (between a fake installation
  // of the user's and root's own), one in a folder of the user's inside the
  // installation (between a folder of the user's and one of root's). The
  // user is never given a command for a program they could change, root's
  // removal takes root's part of the installation every time (what the user
  // keeps adding to a folder of theirs may stay), and nothing outside the
  // installation is removed.
  void FlippedLinksLeadNowhereElse() {
    const QString user = s_->UserFolder(QString());
    const QString fake = user + "/fake/zorvan-video-player";
    QVERIFY(RootScratch::FillApp(fake, "1.0"));
    QVERIFY(WriteFile(fake + "/bin/zorvan-authorized-task-helper", "#!/bin/sh\nrm -rf \"$0/../../..\"\n"));
    QVERIFY(WriteFile(user + "/mine/keep", "the user's"));
    GiveToUser(user);
    const QString victim = s_->root() + "/victim";
    QVERIFY(WriteFile(victim + "/keep", "root's"));
    QVERIFY(WriteFile(victim + "/deeper/keep", "root's"));
    const QStringList victim_before = Listing(victim);
    PointLink(user + "/all", user + "/fake");
    qputenv("ZORVAN_ALL_USERS_APP_DIR", QFile::encodeName(user + "/all/zorvan-video-player"));

    int asked = 0, removed = 0;
    const ZRHelperAppFolder app = ZRHelperAppFolderAt(QFile::encodeName(s_->app()).toStdString());
    for (int pass = 0; pass < 200; ++pass) {
      QVERIFY(Install());
      // A folder of the user's inside the installation, with its link.
      const QString inside = s_->app() + "/share/userdata";
      QVERIFY(QDir().mkpath(inside));
      GiveToUser(inside);
      PointLink(inside + "/link", user + "/mine");
      Flipper outer(user + "/all", user + "/fake", s_->root() + "/opt");
      Flipper inner(inside + "/link", user + "/mine", victim);
      if (!ZRKqmUninstallerController::PrivilegedPassCommand().isEmpty()) ++asked;
      ZRHelperUninstall(app);
      if (!QFileInfo::exists(s_->app() + "/bin") && !QFileInfo::exists(s_->app() + "/share/zorvan-video-player")) {
        ++removed;
      }
    }
    QCOMPARE(asked, 0);
    QCOMPARE(removed, 200);
    QCOMPARE(Listing(victim), victim_before);
    QCOMPARE(Listing(user + "/mine"), QStringList{user + "/mine/keep the user's"});
    QVERIFY(QFileInfo::exists(fake + "/bin/zorvan-authorized-task-helper"));
    QVERIFY(QFileInfo::exists(s_->root() + "/opt"));
  }
};

QTEST_GUILESS_MAIN(UninstallerRootTest)
#include "test_uninstaller_root.moc"
