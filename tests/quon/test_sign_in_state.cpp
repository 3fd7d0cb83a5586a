// The sign-in state over the settings file and the real keyring
// (gnome-keyring in the private session bus of scripts/with-services): what
// a sign-in with and without "Remember me" leaves behind, what signing out
// removes, and what a later start of the player finds.
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include "player/secure_storage.h"
#include "quon/sign_in_state.h"
#include "tests/support/local_service_fixture.h"
#include "tests/support/secret_tool.h"

namespace {

// "sidEmail" as the settings file holds it now (read afresh from the file).
QString SettingsFileSidEmail(const QString& config_home) {
  QSettings file(config_home + QStringLiteral("/Zorvan/Zorvan Video Player.conf"), QSettings::IniFormat);
  return file.value(QStringLiteral("sidEmail")).toString();
}

// A new process's answer: {signed_in, email}.
QPair<bool, QString> AskAfterRestart() {
  QProcess probe;
  probe.start(QStringLiteral(ZORVAN_BUILD_DIR "/tests/sign_in_probe"), QStringList());
  if (!probe.waitForFinished(120000) || probe.exitCode() != 0) return {false, QStringLiteral("<probe failed>")};
  const QStringList lines = QString::fromUtf8(probe.readAllStandardOutput()).split('\n');
  return {lines.value(0) == QStringLiteral("signed_in=1"), lines.value(1).mid(6)};
}

}  // namespace

class SignInStateTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir config_home_;

 private slots:
  void initTestCase() {
    QVERIFY(UsePlayerSettingsIn(config_home_));
  }

  // The order of these cases is the life of one user's sign-ins.
  void FreshUserIsSignedOut() {
    QVERIFY(!IsSignedIn());
    QCOMPARE(GetSignInEmail(), QString());
    QCOMPARE(AskAfterRestart(), qMakePair(false, QString()));
  }

  void SignInForThisRunOnlyLeavesNothingBehind() {
    SetSignInState(QStringLiteral("once@example.com"), QStringLiteral("sid-once"));
    QVERIFY(IsSignedIn());
    QCOMPARE(GetSignInEmail(), QStringLiteral("once@example.com"));
    QCOMPARE(SettingsFileSidEmail(config_home_.path()), QString());
    QCOMPARE(LookupWithSecretTool(QStringLiteral("once@example.com")), QString());
    QCOMPARE(AskAfterRestart(), qMakePair(false, QString()));
    SignOut();
    QVERIFY(!IsSignedIn());
  }

  void RememberedSignInSurvivesARestart() {
    RememberSignIn(QStringLiteral("first@example.com"), QStringLiteral("sid-first"));
    SetSignInState(QStringLiteral("first@example.com"), QStringLiteral("sid-first"));
    QCOMPARE(SettingsFileSidEmail(config_home_.path()), QStringLiteral("first@example.com"));
    QCOMPARE(LookupWithSecretTool(QStringLiteral("first@example.com")), QStringLiteral("sid-first"));
    QCOMPARE(AskAfterRestart(), qMakePair(true, QStringLiteral("first@example.com")));
  }

  // Signing out forgets the address and the session id, in the settings and
  // in the keyring; signing in as someone else afterwards leaves no trace of
  // the first user.
  void SignOutRemovesTheAddressAndItsSessionId() {
    QSettings().setValue(QStringLiteral("sidValue"), QStringLiteral("old"));
    SignOut();
    QVERIFY(!IsSignedIn());
    QCOMPARE(SettingsFileSidEmail(config_home_.path()), QString());
    QVERIFY(!QSettings().contains(QStringLiteral("sidValue")));
    QCOMPARE(LookupWithSecretTool(QStringLiteral("first@example.com")), QString());
    QCOMPARE(AskAfterRestart(), qMakePair(false, QString()));

    RememberSignIn(QStringLiteral("second@example.com"), QStringLiteral("sid-second"));
    SetSignInState(QStringLiteral("second@example.com"), QStringLiteral("sid-second"));
    QCOMPARE(SettingsFileSidEmail(config_home_.path()), QStringLiteral("second@example.com"));
    QCOMPARE(LookupWithSecretTool(QStringLiteral("first@example.com")), QString());
    QCOMPARE(LookupWithSecretTool(QStringLiteral("second@example.com")), QStringLiteral("sid-second"));
    QCOMPARE(AskAfterRestart(), qMakePair(true, QStringLiteral("second@example.com")));
    SignOut();
    QCOMPARE(LookupWithSecretTool(QStringLiteral("second@example.com")), QString());
  }

  // A remembered address whose keyring item is gone still counts as signed
  // in (the address is what the player shows).
  void RememberedAddressWithoutItsItem() {
    QSettings().setValue(QStringLiteral("sidEmail"), QStringLiteral("lost@example.com"));
    QSettings().sync();
    QCOMPARE(AskAfterRestart(), qMakePair(true, QStringLiteral("lost@example.com")));
    QSettings().remove(QStringLiteral("sidEmail"));
  }
};

QTEST_GUILESS_MAIN(SignInStateTest)
#include "test_sign_in_state.moc"
