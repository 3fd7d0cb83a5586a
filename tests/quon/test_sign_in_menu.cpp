// The player's sign-in menu item inside the real application object and
// window: a remembered sign-in found at start without asking the service,
// signing out, signing in through the dialog with Ctrl+G and real key
// presses, and the notes the item shows.
#include <QAction>
#include <QLineEdit>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include "account_service.h"
#include "tests/support/dialog_driver.h"
#include "tests/support/local_service_fixture.h"
#include "platform/alerts.h"
#include "player/event_controller.h"
#include "player/main_app.h"
#include "player/mainwindow.h"
#include "player/secure_storage.h"
#include "quon/sign_in_state.h"
#include "tests/support/main_app_test_main.h"
#include "tests/support/private_display.h"

namespace {

const QString kRemembered = QStringLiteral("remembered@example.com");
const QString kEmail = QStringLiteral("viewer@example.com");
const QString kPassword = QStringLiteral("pw-of-viewer");

AccountService* account = nullptr;

struct Note {
  platform::AlertKind kind;
  QString title;
  QString message;
};
QList<Note> notes;

QString LookupWithSecretTool(const QString& name) {
  QString value;
  SecureStorage::Fetch(name, &value);
  return value;
}

}  // namespace

class SignInMenuTest : public QObject {
  Q_OBJECT

 private:
  QAction* Item() { return GetMainApp()->GetEventController()->sign_in_action(); }
  MainWindow* Window() { return GetMainApp()->GetMainWindow(); }
  QString ItemText() {
    GetMainApp()->GetEventController()->UpdateUIControls();
    return Item()->text();
  }
  int ServiceRequests() {
    // The update check that every start makes is no sign-in request.
    return int(account->service()
                   .RequestsWhere([](const QString& path) {
                     return !path.startsWith(QStringLiteral("/_")) &&
                            !path.startsWith(QStringLiteral("/updatecheck_mac"));
                   })
                   .size());
  }

 private slots:
  void initTestCase() {
    platform::SetAlertFunction([](platform::AlertKind kind, const QString& title, const QString& message) {
      notes.append({kind, title, message});
    });
    QVERIFY(account->AddUser(kEmail, kPassword, QStringLiteral("sid-of-viewer")));
  }

  void init() { notes.clear(); }

  // The address remembered by an earlier run is signed in from the start;
  // the service was not asked.
  void RememberedSignInAtStart() {
    QCOMPARE(ItemText(), QStringLiteral("Sign Out from Zorvan"));
    QCOMPARE(GetSignInEmail(), kRemembered);
    QCOMPARE(ServiceRequests(), 0);
    QCOMPARE(Item()->shortcut(), QKeySequence(QStringLiteral("Ctrl+G")));
  }

  void SignOutFromTheMenu() {
    Item()->trigger();
    QCOMPARE(notes.size(), 1);
    QCOMPARE(notes[0].kind, platform::AlertKind::kNote);
    QCOMPARE(notes[0].title, QStringLiteral("Signed out!"));
    QCOMPARE(notes[0].message, QStringLiteral("You are now successfully signed out."));
    QCOMPARE(ItemText(), QStringLiteral("Sign In to Zorvan..."));
    QVERIFY(!QSettings().contains(QStringLiteral("sidEmail")));
    QCOMPARE(LookupWithSecretTool(kRemembered), QString());
    QCOMPARE(ServiceRequests(), 0);
  }

  // Ctrl+G on the player window opens the sign-in dialog over it; a
  // successful sign-in names the address.
  void SignInFromTheMenu() {
    QVERIFY(!IsSignedIn());
    DialogDriver driver;
    driver.ArmWatchdog(60000);
    driver.Then([this](QWidget* w) {
      QCOMPARE(w->parentWidget(), static_cast<QWidget*>(Window()));
      auto* user = Named<QLineEdit>(w, QStringLiteral("username_edit"));
      QTRY_VERIFY(user->hasFocus());
      Type(kEmail);
      QTRY_COMPARE(user->text(), kEmail);
      Keys({QStringLiteral("Tab")});
      Type(kPassword);
      QTRY_COMPARE(Named<QLineEdit>(w, QStringLiteral("password_edit"))->text(), kPassword);
      Keys({QStringLiteral("Return")});
    });
    Window()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(Window(), 30000));
    Keys({QStringLiteral("ctrl+g")});
    QTRY_COMPARE_WITH_TIMEOUT(notes.size(), 1, 30000);
    QCOMPARE(driver.Remaining(), 0);
    QCOMPARE(notes[0].kind, platform::AlertKind::kNote);
    QCOMPARE(notes[0].title, QStringLiteral("Signed in!"));
    QCOMPARE(notes[0].message, QStringLiteral("viewer@example.com was successfully signed in."));
    QCOMPARE(ItemText(), QStringLiteral("Sign Out from Zorvan"));
    QCOMPARE(LookupWithSecretTool(kEmail), QStringLiteral("sid-of-viewer"));
    QCOMPARE(QSettings().value(QStringLiteral("sidEmail")).toString(), kEmail);
  }

  void CancelledSignInShowsNothing() {
    SignOut();
    notes.clear();
    DialogDriver driver;
    driver.ArmWatchdog(60000);
    driver.Then([](QWidget*) { Keys({QStringLiteral("Escape")}); });
    Item()->trigger();
    QCOMPARE(driver.Remaining(), 0);
    QCOMPARE(notes.size(), 0);
    QCOMPARE(ItemText(), QStringLiteral("Sign In to Zorvan..."));
  }
};

// Before the player starts: the account service, a private settings file
// holding a remembered address, and that address's session id in the keyring.
int main(int argc, char** argv) {
  LocalServiceFixture local;
  if (!local.Isolate()) return 1;
  {
    QSettings file(local.ConfigHome() + QStringLiteral("/Zorvan/Zorvan Video Player.conf"), QSettings::IniFormat);
    file.setValue(QStringLiteral("sidEmail"), kRemembered);
  }
  SecureStorage::Store(kRemembered, QStringLiteral("sid-remembered"));
  // Real key presses go to the focused window: an X server of its own, so
  // no test running beside this one takes the focus while it types.
  private_display::StartServer();
  AccountService service;
  account = &service;
  if (!service.Start()) {
    std::fprintf(stderr, "account service: %s\n", qPrintable(service.error()));
    return 1;
  }
  return RunInMainApp(argv, {}, [&] {
    SignInMenuTest test;
    return QTest::qExec(&test, argc, argv);
  });
}

#include "test_sign_in_menu.moc"
