// Installing a stored update into a scratch application folder: the tar
// image unpacked privately, install.sh, the folder replaced with the old one
// in a scratch Trash, and the failures that must leave the old folder as it
// was. A fake pkexec on PATH records its argument list and runs it.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

#include "Shared/AutoUpdate/ZRAuthorizedTaskManager.h"
#include "Shared/AutoUpdate/ZRAutoUpdate.h"
#include "Shared/AutoUpdate/ZRPropertyList.h"
#include "Shared/AutoUpdate/ZRUpdateInstaller.h"
#include "Shared/Logging/ZRLog.h"
#include "tests/support/files.h"
#include "tests/support/root_scratch.h"
#include "tests/support/update_offer.h"

using test_files::ReadFile;
using test_files::WriteFile;

namespace {

constexpr char kId[] = "example.zorvan.VideoPlayer";
constexpr char kAppName[] = "Zorvan Video Player";

// An application folder of the given version; its program writes `marker`
// when started.
void MakeApp(const QString& folder, const QString& version, const QString& id = kId, const QString& marker = {}) {
  QVERIFY(WriteFile(folder + "/share/zorvan-video-player/Info.ini",
                    QStringLiteral("[General]\nCFBundleIdentifier=%1\nCFBundleShortVersionString=%2\n")
                        .arg(id, version)
                        .toUtf8()));
  const QString program = folder + "/bin/zorvan-video-player";
  QVERIFY(WriteFile(program, ("#!/bin/sh\necho started > '" + marker + "'\n").toUtf8()));
  QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

// A tar image of the items in `content`.
void MakeImage(const QString& content, const QString& image) {
  QProcess tar;
  tar.setWorkingDirectory(content);
  tar.start("tar", QStringList{"-c", "-f", image} + QDir(content).entryList(QDir::AllEntries | QDir::NoDotAndDotDot));
  QVERIFY(tar.waitForFinished(120000));
  QCOMPARE(tar.exitCode(), 0);
}

int VersionCompare(const QString& a, const QString& b) { return a == b ? 0 : (a < b ? -1 : 1); }

}  // namespace

class TestUpdateInstaller : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir fake_bin_;
  std::unique_ptr<root_scratch::RootScratch> helper_scratch_;
  std::unique_ptr<QTemporaryDir> scratch_;
  std::optional<QByteArray> run_temp_;  // TMPDIR as the run set it (none: unset)
  QString apps_, app_, update_, trash_, pkexec_log_;
  QStringList system_log_;
  ZRUpdateInstaller installer_;

  QString Path(const QString& name) const { return scratch_->filePath(name); }
  QString AppVersion(const QString& folder) const { return ZRUpdateInstaller::shortVersionOfBundle(folder); }
  QStringList TrashFiles() const { return QDir(trash_ + "/files").entryList(QDir::AllEntries | QDir::NoDotAndDotDot); }

  // Stores an update whose image holds the given items, made by `fill` in
  // a folder of its own.
  QVariantMap Store(const std::function<void(const QString& content)>& fill, const QString& version = "2.0",
                    const QString& name = "update.dmg") {
    const QString content = Path("content-" + QString::number(qHash(name + version)));
    QDir(content).removeRecursively();
    QDir().mkpath(content);
    fill(content);
    MakeImage(content, update_ + "/" + name);
    return {{"version", version}, {"launch-target", name}, {"launch-action", "mount"}};
  }
  QVariantMap StoreApp(const QString& version = "2.0", const QString& name = kAppName) {
    return Store([&](const QString& content) { MakeApp(content + "/" + name, version); }, version);
  }

 private slots:
  void initTestCase() {
    QVERIFY(fake_bin_.isValid());
    pkexec_log_ = fake_bin_.filePath("pkexec.log");
    QVERIFY(WriteFile(fake_bin_.filePath("pkexec"),
                      "#!/bin/sh\n"
                      "(IFS='|'; printf '%s\\n' \"$*\") >> \"$FAKE_PKEXEC_LOG\"\n"
                      "[ -n \"$FAKE_PKEXEC_REFUSE\" ] && exit 126\n"
                      "exec \"$@\"\n"));
    QVERIFY(QFile::setPermissions(fake_bin_.filePath("pkexec"), QFile::ReadOwner | QFile::ExeOwner));
    qputenv("PATH", (fake_bin_.path() + ':').toLocal8Bit() + qgetenv("PATH"));
    qputenv("FAKE_PKEXEC_LOG", pkexec_log_.toLocal8Bit());
    // The helper is asked for only from a folder of root's alone, which the
    // build tree need not be: a copy installed in a scratch tree of root's.
    helper_scratch_ = std::make_unique<root_scratch::RootScratch>();
    QVERIFY2(helper_scratch_->Problem().isEmpty(), qPrintable(helper_scratch_->Problem()));
    QVERIFY(helper_scratch_->InstallApp("1.0"));
    ZRAuthorizedTaskManager::sharedAuthorizedTaskManager()->setHelperPath(helper_scratch_->helper());
    ZRLogTesting::SetSystemLogOutput([this](const QString& message) { system_log_ << message; });
    if (qEnvironmentVariableIsSet("TMPDIR")) run_temp_ = qgetenv("TMPDIR");
  }

  // Each case's TMPDIR lies in its scratch folder: the run's own comes back
  // and the scratch folder goes before the next case makes its own, which
  // would otherwise lie inside it.
  void cleanup() {
    if (run_temp_) {
      qputenv("TMPDIR", *run_temp_);
    } else {
      qunsetenv("TMPDIR");
    }
    scratch_.reset();
  }

  void init() {
    scratch_ = std::make_unique<QTemporaryDir>();
    QVERIFY(scratch_->isValid());
    apps_ = Path("apps");
    app_ = apps_ + "/" + kAppName;
    update_ = Path("update");
    trash_ = Path("Trash");
    QDir().mkpath(update_);
    QDir().mkpath(Path("tmp"));
    qputenv("TMPDIR", Path("tmp").toLocal8Bit());
    MakeApp(app_, "1.0");
    system_log_.clear();
    QFile::remove(pkexec_log_);
    qunsetenv("FAKE_PKEXEC_REFUSE");
    installer_ = ZRUpdateInstaller();
    installer_.applicationPath = app_;
    installer_.bundleIdentifier = kId;
    installer_.shouldLaunchNewApp = false;
    installer_.compareVersion = VersionCompare;
    installer_.trashDirectory = trash_;
  }

  // Same name: the old folder is moved aside, the new one copied in, and the
  // aside folder lands in the Trash under the dated name with its info file.
  void replacesTheFolderOfTheSameName() {
    const QVariantMap response = StoreApp();
    QVERIFY(installer_.installFromUpdateDirectory(update_, response));
    QCOMPARE(AppVersion(app_), QStringLiteral("2.0"));
    QVERIFY(!QFileInfo::exists(app_ + "/" + kAppName));  // not nested
    QVERIFY(!QFileInfo::exists(app_ + ".old"));
    const QStringList trashed = TrashFiles();
    QCOMPARE(trashed.size(), 1);
    QVERIFY2(QRegularExpression(QStringLiteral("^Zorvan Video Player_\\d\\d-\\d\\d-\\d\\d_\\d\\d\\.\\d\\d\\.\\d\\d$"))
                 .match(trashed[0])
                 .hasMatch(),
             qPrintable(trashed[0]));
    QCOMPARE(AppVersion(trash_ + "/files/" + trashed[0]), QStringLiteral("1.0"));
    const QByteArray info = ReadFile(trash_ + "/info/" + trashed[0] + ".trashinfo");
    QVERIFY2(info.startsWith("[Trash Info]\nPath=") && info.contains("\nDeletionDate="), info.constData());
    QCOMPARE(QDir(apps_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{kAppName});
    // The private folders are gone.
    QCOMPARE(QDir::temp().entryList({"ZorvanUpdate-*"}).size(), 0);
  }

  // A leftover ".old" from an earlier attempt is replaced, not nested into.
  void replacesALeftoverAsideFolder() {
    MakeApp(app_ + ".old", "0.9");
    QVERIFY(installer_.installFromUpdateDirectory(update_, StoreApp()));
    QCOMPARE(AppVersion(app_), QStringLiteral("2.0"));
    QVERIFY(!QFileInfo::exists(app_ + ".old"));
    QCOMPARE(AppVersion(trash_ + "/files/" + TrashFiles().value(0)), QStringLiteral("1.0"));
  }

  // Another name, found by the bundle identifier: copied beside the old
  // folder, and the old folder itself goes to the Trash.
  void installsAFolderOfAnotherName() {
    const QVariantMap response = Store([](const QString& content) {
      MakeApp(content + "/Other", "2.0", "example.other");
      MakeApp(content + "/Zorvan Player 2", "2.0");
    });
    QVERIFY(installer_.installFromUpdateDirectory(update_, response));
    QCOMPARE(AppVersion(apps_ + "/Zorvan Player 2"), QStringLiteral("2.0"));
    QVERIFY(!QFileInfo::exists(app_));
    QVERIFY(!QFileInfo::exists(apps_ + "/Other"));
    QCOMPARE(TrashFiles().size(), 1);
  }

  // Failures that leave the old folder untouched and the Trash empty.
  void failuresLeaveTheOldFolder_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("version differs") << "version";
    QTest::newRow("no application on the image") << "empty";
    QTest::newRow("execute without dmg") << "execute";
    QTest::newRow("target leaves the folder") << "target";
    QTest::newRow("corrupt image") << "corrupt";
    QTest::newRow("signature refused") << "signature";
    QTest::newRow("only a package installer") << "pkg";
    QTest::newRow("only an app installer") << "app";
    QTest::newRow("failing install.sh") << "script";
    QTest::newRow("install.sh alone") << "script alone";
    QTest::newRow("install.sh offered under another version") << "script other version";
    QTest::newRow("install.sh with another product") << "script other product";
    QTest::newRow("authorization refused") << "refused";
  }
  void failuresLeaveTheOldFolder() {
    QFETCH(QString, kind);
    QVariantMap response = StoreApp();
    if (kind == "version") response["version"] = "3.0";
    if (kind == "empty") response = Store([](const QString& c) { WriteFile(c + "/readme", "x"); });
    if (kind == "execute") {
      response = StoreApp("2.0");
      response["launch-action"] = "execute";
      QVERIFY(QFile::rename(update_ + "/update.dmg", update_ + "/update.tar"));
      response["launch-target"] = "update.tar";
    }
    if (kind == "target") response["launch-target"] = "../update/update.dmg";
    if (kind == "corrupt") QVERIFY(WriteFile(update_ + "/update.dmg", QByteArray(5000, 'x')));
    if (kind == "signature") installer_.verifyPayload = [](const QByteArray&) { return false; };
    if (kind == "pkg") response = Store([](const QString& c) { QDir().mkpath(c + "/install.pkg"); });
    if (kind == "app") response = Store([](const QString& c) { WriteFile(c + "/install.app", "x"); });
    // The scripts leave a mark when they run.
    const QString ran = Path("script-ran");
    if (kind.startsWith("script")) {
      response = Store([&](const QString& c) {
        WriteFile(c + "/install.sh", ("#!/bin/sh\ntouch '" + ran + "'\nexit 3\n").toUtf8());
        QFile::setPermissions(c + "/install.sh", QFile::ReadOwner | QFile::ExeOwner);
        // An image signed for version 1.5, or for another product.
        if (kind == "script") MakeApp(c + "/" + kAppName, "2.0");
        if (kind == "script other version") MakeApp(c + "/" + kAppName, "1.5");
        if (kind == "script other product") MakeApp(c + "/" + kAppName, "2.0", "example.other");
      });
    }
    if (kind == "refused") {
      installer_.canWrite = [](const QString&) { return false; };
      qputenv("FAKE_PKEXEC_REFUSE", "1");
    }
    QVERIFY(!installer_.installFromUpdateDirectory(update_, response));
    QCOMPARE(AppVersion(app_), QStringLiteral("1.0"));
    QVERIFY(QFileInfo(app_ + "/bin/zorvan-video-player").isExecutable());
    QCOMPARE(QDir(apps_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{kAppName});
    QVERIFY(TrashFiles().isEmpty());
    QCOMPARE(QDir::temp().entryList({"ZorvanUpdate-*"}).size(), 0);
    if (kind == "version" || kind == "script other version")
      QVERIFY(system_log_.join('\n').contains("ZRAutoUpdate: version failure"));
    QCOMPARE(QFileInfo::exists(ran), kind == "script");
    if (kind == "refused") QCOMPARE(ReadFile(pkexec_log_).count('\n'), 1);
  }

  // The stored image swapped after the signature check: the checked private
  // copy is what gets installed.
  void installsTheCheckedCopy() {
    const QVariantMap response = StoreApp("2.0");
    QByteArray checked;
    installer_.verifyPayload = [&](const QByteArray& payload) {
      checked = payload;
      return true;
    };
    installer_.afterVerifyHook = [&] { StoreApp("6.6"); };
    QVERIFY(installer_.installFromUpdateDirectory(update_, response));
    QCOMPARE(AppVersion(app_), QStringLiteral("2.0"));
    QVERIFY(!checked.isEmpty());
  }

  // install.sh, beside the application of the offered version, runs with
  // the application's folder and the mount point.
  void runsInstallScript() {
    const QString record = Path("install-args");
    const QVariantMap response = Store([&](const QString& c) {
      MakeApp(c + "/" + kAppName, "2.0");
      WriteFile(c + "/install.sh", ("#!/bin/sh\nprintf '%s\\n' \"$1\" \"$2\" > '" + record +
                                    "'\n[ -d \"$2\" ] && [ -f \"$2/install.sh\" ]\n")
                                       .toUtf8());
      QFile::setPermissions(c + "/install.sh", QFile::ReadOwner | QFile::ExeOwner);
    });
    QVERIFY(installer_.installFromUpdateDirectory(update_, response));
    const QList<QByteArray> args = ReadFile(record).split('\n');
    QCOMPARE(args.value(0), app_.toUtf8());
    QVERIFY(args.value(1).contains("ZorvanUpdate-"));
    QVERIFY(!QFileInfo::exists(QString::fromUtf8(args.value(1))));  // detached
    QCOMPARE(AppVersion(app_), QStringLiteral("1.0"));
  }

  // Asked to, the new program is started directly.
  // The engine installs the update it stored, checking its signature again
  // on the copy it unpacks, and consumes it either way.
  void engineInstallsItsStoredUpdate_data() {
    QTest::addColumn<bool>("tampered");
    QTest::newRow("signed") << false;
    QTest::newRow("swapped after the download") << true;
  }
  void engineInstallsItsStoredUpdate() {
    QFETCH(bool, tampered);
    UpdateSigningKey key;
    QVERIFY(key.Make(Path("key.pem"), Path("public.pem")));
    const QString public_key = key.public_key;
    qputenv("XDG_DATA_HOME", Path("data").toLocal8Bit());
    trash_ = Path("data/Trash");
    ZRAutoUpdate engine;
    engine.setPublicKey(ZRAutoUpdate::publicKeyFromPEMFile(public_key));
    engine.setExistingBundle(ZRBundle::bundleWithPath(app_ + "/share/zorvan-video-player"));
    engine.setShouldLaunchNewApp(false);
    const QString stored = engine.appUpdateDirectoryPathCreatingIfMissing(true);
    QVERIFY(!stored.isEmpty());
    update_ = stored;
    QVariantMap response = StoreApp("2.0", kAppName);
    const QByteArray signature = key.SignFile(update_ + "/update.dmg");
    QVERIFY(!signature.isEmpty());
    response["signature"] = QString::fromLatin1(signature.toHex());
    QVERIFY(ZRPropertyList::writeToFile(response, stored + "/response.plist"));
    // Another image in its place: the same content and more bytes.
    if (tampered) QVERIFY(WriteFile(update_ + "/update.dmg", ReadFile(update_ + "/update.dmg") + QByteArray(512, '\0')));
    QVERIFY(engine.isApplicationUpgradeDownloaded());

    QCOMPARE(engine.installApplicationUpgrade(), !tampered);
    QCOMPARE(engine.updateState(), tampered ? int(ZRAutoUpdate::kInstallFailed) : int(ZRAutoUpdate::kInstalled));
    QCOMPARE(AppVersion(app_), tampered ? QStringLiteral("1.0") : QStringLiteral("2.0"));
    QCOMPARE(TrashFiles().size(), tampered ? 0 : 1);
    QVERIFY(!QFileInfo::exists(stored));
    QVERIFY(!QFileInfo::exists(QFileInfo(stored).path()));  // the emptied "Zorvan Software Update"
    QVERIFY(!engine.isApplicationUpgradeDownloaded());
    QVERIFY(!engine.isBusy());
  }

  void launchesTheNewProgram() {
    const QString marker = Path("started");
    const QVariantMap response =
        Store([&](const QString& c) { MakeApp(c + "/" + kAppName, "2.0", kId, marker); });
    installer_.shouldLaunchNewApp = true;
    QVERIFY(installer_.installFromUpdateDirectory(update_, response));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marker), 30000);
  }
};

QTEST_GUILESS_MAIN(TestUpdateInstaller)
#include "test_update_installer.moc"
