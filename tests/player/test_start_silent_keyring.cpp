// A start of the player while the Secret Service takes calls and never
// answers: with proxy authentication off the window shows and the keyring is
// never asked; with it on, the proxy password is asked for at the first
// request through the proxy (the start's update check).
#include <QDir>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <memory>

#include "player/main_app.h"
#include "player/mainwindow.h"
#include "player/settings_keys.h"
#include "tests/support/main_app_test_main.h"
#include "tests/support/silent_secret_service.h"
#include "tests/support/wait.h"

namespace {

QString BuildDir() { return qEnvironmentVariable("ZORVAN_BUILD_DIR", QStringLiteral(ZORVAN_BUILD_DIR)); }

SilentSecretService* keyring = nullptr;

// A manual proxy on a loopback port where nothing listens, with a user name:
// every request of the player goes to it and fails at once.
void WriteProxySettings(const QString& config_home, bool use_auth) {
  QSettings settings(config_home + QStringLiteral("/Zorvan/Zorvan Video Player.conf"), QSettings::IniFormat);
  settings.setValue(kProxyAutoDetectKey, false);
  settings.setValue(kProxyHostKey, QStringLiteral("127.0.0.1"));
  settings.setValue(kProxyPortKey, 9);
  settings.setValue(kProxySslHostKey, QStringLiteral("127.0.0.1"));
  settings.setValue(kProxySslPortKey, 9);
  settings.setValue(kProxyAuthKey, use_auth);
  settings.setValue(kProxyAuthNameKey, QStringLiteral("me"));
}

}  // namespace

class StartSilentKeyringTest : public QObject {
  Q_OBJECT

 private slots:
  // This process is the player, started (see main) with authentication off.
  // Had the start asked the keyring, its constructor would have waited the
  // bus's 25 s timeout before the window could show, and the call would be
  // in the service's list.
  void WindowShowsWithoutAskingTheKeyring() {
    MainWindow* window = GetMainApp()->GetMainWindow();
    QVERIFY(window != nullptr);
    QVERIFY(QTest::qWaitForWindowExposed(window, 30000));
    QCOMPARE(keyring->Calls(), QStringList());
  }

  // The same start with authentication on, in a player process of its own:
  // the update check goes through the proxy, so the password is asked for.
  void WithAuthenticationTheFirstProxiedRequestAsksTheKeyring() {
    QTemporaryDir config;
    QTemporaryDir runtime;
    WriteProxySettings(config.path(), true);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    QProcess player;
    player.setProcessEnvironment(env);
    player.setProcessChannelMode(QProcess::ForwardedChannels);
    player.start(BuildDir() + QStringLiteral("/bin/zorvan-video-player"), {});
    QVERIFY(player.waitForStarted(120000));
    // A sanitized player starting on a busy machine takes seconds.
    QTRY_VERIFY_WITH_TIMEOUT(!keyring->Calls().isEmpty(), kWaitForMs);
    for (const QString& call : keyring->Calls()) {
      QVERIFY2(call.contains(QStringLiteral("/org/freedesktop/secrets")), qPrintable(call));
    }
    // It waits for an answer that never comes; no need to see it through.
    player.kill();
    QVERIFY(player.waitForFinished(120000));
  }
};

int main(int argc, char** argv) {
  SilentSecretService silent;
  if (!silent.Start(BuildDir() + QStringLiteral("/tests/silent_secret_service"))) {
    std::fprintf(stderr, "the silent Secret Service did not start\n");
    return 1;
  }
  keyring = &silent;
  // Before anything in this process opens the session bus.
  qputenv("DBUS_SESSION_BUS_ADDRESS", silent.Address().toUtf8());
  std::unique_ptr<QTemporaryDir> settings(UsePrivateSettings());
  WriteProxySettings(settings->path(), false);
  RecordAlerts();
  return RunInMainApp(argv, {}, [&] {
    StartSilentKeyringTest test;
    return QTest::qExec(&test, argc, argv);
  });
}

#include "test_start_silent_keyring.moc"
