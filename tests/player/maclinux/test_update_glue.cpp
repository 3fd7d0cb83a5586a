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
#include "tests/support/files.h"
#include "tests/support/loopback_deployment.h"
#include "tests/support/test_service_client.h"
#include "tests/support/update_offer.h"

using test_files::ReadFile;
using test_files::WriteFile;

namespace {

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
    UpdateSigningKey key;
    QVERIFY(key.Make(Path("key.pem"), Path("public.pem")));
    const QString public_key = key.public_key;
    // Everything before the engine's first use: the deployment (web host,
    // update key), the running application's folder, the homes.
    QVERIFY(loopback_deployment::Use(Path("deployment.ini"),
                                     {{QStringLiteral("webHost"), loopback_deployment::Loopback(service_.Port("http"))},
                                      {QStringLiteral("updatePublicKey"), public_key}}));
    app_ = Path("apps/Zorvan Video Player");
    MakeApp(app_, "1.0");
    qputenv("ZORVAN_RESOURCES_DIR", (app_ + "/share/zorvan-video-player").toLocal8Bit());
    qputenv("XDG_DATA_HOME", Path("data").toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", Path("config").toLocal8Bit());
    QDir().mkpath(Path("tmp"));
    qputenv("TMPDIR", Path("tmp").toLocal8Bit());

    // The offer: version 2.0 as a signed tar image.
    MakeApp(Path("image/Zorvan Video Player"), "2.0");
    QVERIFY(Run("tar", {"-c", "-f", Path("Update.tar"), "Zorvan Video Player"}, nullptr, Path("image")));
    const QByteArray signature = key.SignFile(Path("Update.tar"));
    QVERIFY(!signature.isEmpty());
    QVERIFY(OfferUpdate(service_, "2.0", ReadFile(Path("Update.tar")), QString::fromLatin1(signature.toHex())));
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
