// The player's update calls against the local update service: the check
// names this machine by its identifier, a signed newer version downloads at
// once, and InstallDownloadedUpdate replaces a scratch application folder,
// the old one going to the scratch Trash.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include "Shared/AutoUpdate/ZRAutoUpdate.h"
#include "Shared/AutoUpdate/ZRUpdateInstaller.h"
#include "Shared/AutoUpdate/ZRUpdateLocations.h"
#include "player/maclinux/machine_identifier.h"
#include "player/maclinux/update_glue.h"
#include "tests/support/test_service_client.h"

namespace {

bool WriteFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool Run(const QString& program, const QStringList& arguments, const QString& dir = {}, QByteArray* out = nullptr) {
  QProcess process;
  if (!dir.isEmpty()) process.setWorkingDirectory(dir);
  process.start(program, arguments);
  if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
    return false;
  if (out) *out = process.readAllStandardOutput();
  return true;
}

void MakeApp(const QString& folder, const QString& version) {
  QVERIFY(WriteFile(folder + "/share/zorvan-video-player/Info.ini",
                    "[General]\nCFBundleIdentifier=example.zorvan.VideoPlayer\nCFBundleShortVersionString=" +
                        version.toUtf8() + "\n"));
  QVERIFY(WriteFile(folder + "/bin/zorvan-video-player", "#!/bin/sh\n"));
}

}  // namespace

class TestUpdateGlue : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir scratch_;
  TestServiceClient service_;
  QString app_;

  QString Path(const QString& name) const { return scratch_.filePath(name); }

 private slots:
  void initTestCase() {
    QVERIFY(scratch_.isValid());
    QVERIFY2(service_.StartUpdateService(), qPrintable(service_.error()));
    const QString key = Path("key.pem"), public_key = Path("public.pem");
    QVERIFY(Run("openssl", {"genrsa", "-out", key, "1024"}));
    QVERIFY(Run("openssl", {"rsa", "-in", key, "-pubout", "-out", public_key}));
    // Everything before the engine's first use: the deployment (web host,
    // update key), the running application's folder, the homes.
    QVERIFY(WriteFile(Path("deployment.ini"), QStringLiteral("webHost = 127.0.0.1:%1\nupdatePublicKey = %2\n")
                                                  .arg(service_.Port("http"))
                                                  .arg(public_key)
                                                  .toUtf8()));
    qputenv("ZORVAN_DEPLOYMENT_FILE", Path("deployment.ini").toLocal8Bit());
    app_ = Path("apps/Zorvan Video Player");
    MakeApp(app_, "1.0");
    qputenv("ZORVAN_RESOURCES_DIR", (app_ + "/share/zorvan-video-player").toLocal8Bit());
    qputenv("XDG_DATA_HOME", Path("data").toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", Path("config").toLocal8Bit());
    QDir().mkpath(Path("tmp"));
    qputenv("TMPDIR", Path("tmp").toLocal8Bit());

    // The offer: version 2.0 as a signed tar image.
    MakeApp(Path("image/Zorvan Video Player"), "2.0");
    QVERIFY(Run("tar", {"-c", "-f", Path("Update.tar"), "Zorvan Video Player"}, Path("image")));
    QByteArray signature;
    QVERIFY(Run("openssl", {"dgst", "-sha1", "-sign", key, Path("Update.tar")}, {}, &signature));
    QVERIFY(service_.Post("/_update/payload",
                          {{"name", "Update.tar"}, {"base64", QString::fromLatin1(ReadFile(Path("Update.tar")).toBase64())}}));
    QVERIFY(service_.Post("/_update/check", {{"body", "version: 2.0\nurl: updates/Update.tar\nsignature: " +
                                                          QString::fromLatin1(signature.toHex()) + "\n"}}));
  }

  // Nothing downloaded: nothing installed.
  void installWithoutDownloadDoesNothing() {
    InstallDownloadedUpdate();
    QCOMPARE(ZRUpdateInstaller::shortVersionOfBundle(app_), QStringLiteral("1.0"));
    QCOMPARE(ZRAutoUpdate::sharedAutoUpdate()->updateState(), int(ZRAutoUpdate::kIdle));
  }

  void checkDownloadAndInstallAtExit() {
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    StartUpdateCheck();
    ZRAutoUpdate* updater = ZRAutoUpdate::sharedAutoUpdate();
    QTRY_VERIFY_WITH_TIMEOUT(updater->updateState() == ZRAutoUpdate::kDownloaded || !updater->isBusy(), 30000);
    QCOMPARE(updater->updateState(), int(ZRAutoUpdate::kDownloaded));

    // The check named this machine, and its time is kept.
    const QString identifier = MachineIdentifierForSerialNumber(MachineSerialNumber());
    QCOMPARE(identifier.size(), 32);
    bool named = false;
    for (const auto& record : service_.Requests()) {
      const QString path = record.toObject().value("path").toString();
      if (path.startsWith("/updatecheck_mac?uuid=" + identifier)) named = true;
    }
    QVERIFY(named);
    const QDateTime checked =
        QSettings(ZRUserDefaultsFilePath(), QSettings::IniFormat).value("LastUpdateCheckDate").toDateTime();
    QVERIFY(checked >= before && checked <= QDateTime::currentDateTime());

    // Deferred until the player quits: still the old version.
    QCOMPARE(ZRUpdateInstaller::shortVersionOfBundle(app_), QStringLiteral("1.0"));
    InstallDownloadedUpdate();
    QCOMPARE(updater->updateState(), int(ZRAutoUpdate::kInstalled));
    QCOMPARE(ZRUpdateInstaller::shortVersionOfBundle(app_), QStringLiteral("2.0"));
    const QStringList trashed = QDir(Path("data/Trash/files")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(trashed.size(), 1);
    QVERIFY(QFileInfo::exists(Path("data/Trash/info/") + trashed[0] + ".trashinfo"));
    QVERIFY(!updater->isApplicationUpgradeDownloaded());
  }
};

QTEST_GUILESS_MAIN(TestUpdateGlue)
#include "test_update_glue.moc"
