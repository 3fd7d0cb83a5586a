// The sign-in dialogs under the X server, driven with real key presses,
// against the local account service (HTTPS with the test CA), the real
// keyring and a fake xdg-open that records the pages opened.
#include <QCheckBox>
#include <QDir>
#include <QGridLayout>
#include <QImage>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include "account_service.h"
#include "tests/support/dialog_driver.h"
#include "tests/support/local_service_fixture.h"
#include "platform/deployment.h"
#include "quon/client_auth.h"
#include "quon/quon_dialogs.h"
#include "quon/sign_in_state.h"
#include "tests/support/private_display.h"
#include "tests/support/secret_tool.h"

namespace {

// xdg-open for the rest of the process: appends its one argument to a log.
class FakeBrowser {
 public:
  // Writes a shell script named xdg-open into its own temporary directory and puts that directory
  // first on PATH, so any later lookup of xdg-open by name in this process or its children finds
  // the script. Each call appends its first argument as one line to opened.log, which sits beside
  // the script because the path comes from dirname of $0.
  FakeBrowser() {
    QFile script(dir_.filePath(QStringLiteral("xdg-open")));
    script.open(QIODevice::WriteOnly);
    // printf with a %s format writes the argument unchanged and adds one newline, so each opened
    // page becomes exactly one line of the log, however odd its characters.
    script.write("#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$(dirname \"$0\")/opened.log\"\n");
    script.close();
    // Owner-only read, write and execute is enough for the shell to run the script; without the
    // execute bit the lookup on PATH would skip it.
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The change is process-wide and never undone, so every test after construction sees the fake
    // instead of a real browser.
    qputenv("PATH", (dir_.path() + QStringLiteral(":") + qEnvironmentVariable("PATH")).toLocal8Bit());
  }
  // Returns the logged arguments in call order; no log yet gives an empty list, and SkipEmptyParts
  // drops the empty piece after the final newline, so two calls give a size of 2.
  QStringList Opened() const {
    QFile log(dir_.filePath(QStringLiteral("opened.log")));
    if (!log.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts);
  }
  // Deleting the log resets Opened() to empty; init() calls this so each test counts only its own
  // page openings.
  void Forget() { QFile::remove(dir_.filePath(QStringLiteral("opened.log"))); }

 private:
  // The script and its log live in this directory and vanish with it when the test object is
  // destroyed.
  QTemporaryDir dir_;
};

const QString kEmail = QStringLiteral("viewer@example.com");
// The space, ampersand and percent sign must all survive form encoding on the way to the service,
// as SignInRemembered checks.
const QString kPassword = QStringLiteral("s3cret pw&%");

}  // namespace

// Each slot below drives the real sign-in dialogs through DialogDriver, whose steps run one per
// shown dialog in order, and then checks the result of DisplayQuonDialogLoop, the service's record
// of requests, the keyring, the settings file and the fake browser's log.
class QuonDialogsTest : public QObject {
  Q_OBJECT

 private:
  // The local account service; init() resets it and adds one user, and Answer() scripts how it
  // replies to the next sign-ins.
  AccountService account_;
  FakeBrowser browser_;
  // Isolate() must succeed before anything touches settings or the keyring, which is why it runs
  // first in initTestCase().
  LocalServiceFixture local_;

  // Types the address (when the field is editable), the password, optionally
  // unticks "Remember me", and presses Return.
  static DialogDriver::Step SignInStep(const QString& email, const QString& password,
                                       bool remember = true) {
    // The step captures its arguments by value, because it runs later, after the caller's
    // variables are gone.
    return [=](QWidget* w) {
      auto* dialog = qobject_cast<QuonLogonDialog*>(w);
      QVERIFY(dialog != nullptr);
      auto* user = Named<QLineEdit>(dialog, QStringLiteral("username_edit"));
      auto* pass = Named<QLineEdit>(dialog, QStringLiteral("password_edit"));
      auto* login = Named<QPushButton>(dialog, QStringLiteral("login_button"));
      QVERIFY(user && pass && login);
      // The address is typed only into an editable, empty field; a read-only given address or one
      // kept after a refusal is left alone and focus is expected in the password field instead.
      if (!user->isReadOnly() && user->text().isEmpty()) {
        QTRY_VERIFY(user->hasFocus());
        // With both fields empty the sign-in button starts disabled.
        QVERIFY(!login->isEnabled());
        Type(email);
        QTRY_COMPARE(user->text(), email);
        // An address alone is not enough to enable the button.
        QVERIFY(!login->isEnabled());  // no password yet
        Keys({QStringLiteral("Tab")});
      }
      // Focus moves through the X server asynchronously, so it is polled rather than checked once.
      QTRY_VERIFY(pass->hasFocus());
      Type(password);
      QTRY_COMPARE(pass->text(), password);
      QVERIFY(login->isEnabled());
      if (!remember) {
        auto* box = Named<QCheckBox>(dialog, QStringLiteral("remember_password_checkbox"));
        // From the password field two Tabs reach the checkbox and space toggles it off; this
        // depends on the dialog's tab order.
        Keys({QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("space")});
        QTRY_VERIFY(!box->isChecked());
      }
      // Return presses the default button, which LogonDialogLayout checks is the sign-in button.
      Keys({QStringLiteral("Return")});
    };
  }

  static DialogDriver::Step CancelStep() {
    return [](QWidget* w) {
      QVERIFY(qobject_cast<QuonLogonDialog*>(w) != nullptr);
      Keys({QStringLiteral("Escape")});
    };
  }

 private slots:
  // The organization and application names decide which file QSettings opens, so they must be set
  // before any test reads or writes settings.
  void initTestCase() {
    QVERIFY(local_.Isolate());
    QCoreApplication::setOrganizationName(QStringLiteral("Zorvan"));
    QCoreApplication::setApplicationName(QStringLiteral("Zorvan Video Player"));
    QVERIFY2(account_.Start(), qPrintable(account_.error()));
  }

  // Every test starts from the same state: a fresh service with one known user whose session id is
  // fixed, an empty browser log and nobody signed in.
  void init() {
    QVERIFY(account_.Reset());
    QVERIFY(account_.AddUser(kEmail, kPassword, QStringLiteral("sid-of-viewer")));
    browser_.Forget();
    SignOut();
  }

  // The dialog as it is built: texts, names, sizes and the order of its rows.
  void LogonDialogLayout() {
    QLabel* error = new QLabel(QStringLiteral("an error"));
    // Built directly, with an empty address and no captcha picture; the test only inspects the
    // widgets and shows the dialog without running it.
    QuonLogonDialog dialog(nullptr, error, QString(), QString(), false);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Sign in to Zorvan Video"));
    // Equal minimum and maximum sizes fix the dialog at 450 by 200.
    QCOMPARE(dialog.minimumSize(), QSize(450, 200));
    QCOMPARE(dialog.maximumSize(), QSize(450, 200));
    QVERIFY(!dialog.isSizeGripEnabled());
    QVERIFY(dialog.isModal());
    // The dialog takes the given error label as its own child, so the label is destroyed with it.
    QCOMPARE(error->parentWidget(), &dialog);
    // The ampersands are mnemonic markers and are part of the label texts being matched.
    for (const char* text : {"&Email:", "&Password:", "Sign in to your", "Account"}) {
      QVERIFY2(LabelWithText(&dialog, QString::fromLatin1(text)) != nullptr, text);
    }
    QVERIFY(LabelWithText(&dialog, QStringLiteral("Account"))->font().bold());
    auto* box = Named<QCheckBox>(&dialog, QStringLiteral("remember_password_checkbox"));
    QVERIFY(box != nullptr && box->isChecked());
    QCOMPARE(box->text(), QStringLiteral("Remember me"));
    auto* login = Named<QPushButton>(&dialog, QStringLiteral("login_button"));
    QVERIFY(login->isDefault());
    QVERIFY(!login->isEnabled());
    QCOMPARE(login->text(), QStringLiteral("Sign in"));
    QVERIFY(Named<QLineEdit>(&dialog, QStringLiteral("captcha_edit")) == nullptr);
    QCOMPARE(Named<QLineEdit>(&dialog, QStringLiteral("password_edit"))->echoMode(), QLineEdit::Password);
    QStringList buttons;
    for (auto* b : dialog.findChildren<QPushButton*>()) buttons << b->text();
    // findChildren returns children in creation order, so this pins the order the buttons are
    // made; their order on screen is checked after the dialog is shown.
    QCOMPARE(buttons, (QStringList{"Sign in", "Remind Me", "Cancel"}));

    dialog.show();
    // The layout gives widgets their final positions only once the window is shown and exposed, so
    // the row checks below must wait for that.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog, 30000));
    // Rows top to bottom: heading, address, password, "Remember me", the
    // error, the buttons; "Remind Me" left of "Cancel" left of "Sign in".
    auto y = [&](QWidget* w) { return w->mapTo(&dialog, QPoint(0, 0)).y(); };
    // Positions are mapped into dialog coordinates because the widgets can sit in nested layouts
    // whose local coordinates cannot be compared.
    auto x = [&](QWidget* w) { return w->mapTo(&dialog, QPoint(0, 0)).x(); };
    auto* user = Named<QLineEdit>(&dialog, QStringLiteral("username_edit"));
    auto* pass = Named<QLineEdit>(&dialog, QStringLiteral("password_edit"));
    QPushButton* remind = nullptr;
    QPushButton* cancel = nullptr;
    for (auto* b : dialog.findChildren<QPushButton*>()) {
      if (b->text() == QStringLiteral("Remind Me")) remind = b;
      if (b->text() == QStringLiteral("Cancel")) cancel = b;
    }
    QVERIFY(y(LabelWithText(&dialog, QStringLiteral("Account"))) < y(user));
    QVERIFY(y(user) < y(pass));
    QVERIFY(y(pass) < y(box));
    QVERIFY(y(box) < y(error));
    QVERIFY(y(error) < y(login));
    QVERIFY(x(remind) < x(cancel));
    QVERIFY(x(cancel) < x(login));
    // The checkbox sits right of the Email label's left edge, which places it in a later column
    // than the labels.
    QVERIFY(x(box) > x(LabelWithText(&dialog, QStringLiteral("&Email:"))));
  }

  // With a captcha picture: the picture and its answer field, across all
  // columns between the password and "Remember me".
  void CaptchaRows() {
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("captcha.png"));
    // A 120 by 30 picture makes the dialog's label easy to find again by its pixmap size.
    QImage image(120, 30, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QVERIFY(image.save(picture));
    QuonLogonDialog dialog(nullptr, nullptr, QString(), picture, false);
    auto* answer = Named<QLineEdit>(&dialog, QStringLiteral("captcha_edit"));
    QVERIFY(answer != nullptr);
    // The answer is read from the captcha field; empty until something is typed.
    QCOMPARE(dialog.CaptchaAnswer(), QString());
    answer->setText(QStringLiteral("xk7"));
    QCOMPARE(dialog.CaptchaAnswer(), QStringLiteral("xk7"));
    QLabel* shown = nullptr;
    for (QLabel* label : dialog.findChildren<QLabel*>()) {
      if (!label->pixmap().isNull() && label->pixmap().size() == QSize(120, 30)) shown = label;
    }
    QVERIFY(shown != nullptr);
    auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
    int row = 0, column = 0, rows = 0, columns = 0;
    // getItemPosition reports the starting row and the number of columns spanned; a span of 3
    // means the item crosses every column of the grid.
    grid->getItemPosition(grid->indexOf(shown), &row, &column, &rows, &columns);
    // The picture takes row 3 and its answer field row 4, directly after the password row, which
    // pushes "Remember me" down.
    QCOMPARE(row, 3);
    QCOMPARE(columns, 3);
    grid->getItemPosition(grid->indexOf(answer), &row, &column, &rows, &columns);
    QCOMPARE(row, 4);
    QCOMPARE(columns, 3);
  }

  void ReadOnlyAddressAndPasswordFocus() {
    // Given an address and true as the last argument, the dialog fills in the address and makes it
    // read-only.
    QuonLogonDialog dialog(nullptr, nullptr, kEmail, QString(), true);
    auto* user = Named<QLineEdit>(&dialog, QStringLiteral("username_edit"));
    QVERIFY(user->isReadOnly());
    QCOMPARE(user->text(), kEmail);
    // Unlike the empty dialog, this one starts with the sign-in button enabled even though no
    // password has been typed.
    QVERIFY(Named<QPushButton>(&dialog, QStringLiteral("login_button"))->isEnabled());
    QVERIFY(ShowAndActivate(&dialog));
    // The password field gets focus only after the window is activated, so the check polls.
    QTRY_VERIFY(Named<QLineEdit>(&dialog, QStringLiteral("password_edit"))->hasFocus());
  }

  // A sign-in with "Remember me": the session id is in the keyring and the
  // address in the settings file, and the state says who is signed in.
  void SignInRemembered() {
    DialogDriver driver;
    driver.ArmWatchdog(60000);
    driver.Then(SignInStep(kEmail, kPassword));
    // The loop returns the session id of a successful sign-in; the other tests show it returns an
    // empty string on cancel.
    QCOMPARE(DisplayQuonDialogLoop(nullptr, QString()), QStringLiteral("sid-of-viewer"));
    QVERIFY(!driver.WatchdogFired());
    QCOMPARE(GetSignInEmail(), kEmail);
    QCOMPARE(LookupWithSecretTool(kEmail), QStringLiteral("sid-of-viewer"));
    QSettings settings;
    // sync() rereads the file, so the value written by the dialog code is seen.
    settings.sync();
    QCOMPARE(settings.value(QStringLiteral("sidEmail")).toString(), kEmail);
    // Exactly one sign-in request: the step pressed Return once and the first answer was accepted.
    QCOMPARE(account_.SignIns().size(), 1);
    // The typed password reached the service as typed.
    QVERIFY(account_.Body(0).contains("&Passwd=s3cret%20pw%26%25&"));
  }

  void SignInForThisRunOnly() {
    DialogDriver driver;
    driver.ArmWatchdog(60000);
    driver.Then(SignInStep(kEmail, kPassword, false));
    QCOMPARE(DisplayQuonDialogLoop(nullptr, QString()), QStringLiteral("sid-of-viewer"));
    QCOMPARE(GetSignInEmail(), kEmail);
    // With "Remember me" unticked the sign-in holds for this process only: nothing in the keyring
    // and no address in the settings file.
    QCOMPARE(LookupWithSecretTool(kEmail), QString());
    QVERIFY(!QSettings().contains(QStringLiteral("sidEmail")));
  }

  // Each refusal comes back as a red reason in the next attempt, which
  // keeps the address and asks for the password again.
  void RefusalsShowTheirReason_data() {
    // Each row gives the replies the service will script and the reason the next dialog must show;
    // an empty script leaves the service to judge the wrong password itself.
    QTest::addColumn<QJsonArray>("script");
    QTest::addColumn<QString>("reason");
    QTest::newRow("badauth") << QJsonArray() << "Username and password do not match.";
    QTest::newRow("nv") << QJsonArray{QJsonObject{{"error", "nv"}}}
                        << "This account has not been verified.";
    QTest::newRow("tna") << QJsonArray{QJsonObject{{"error", "tna"}}}
                         << "This account has not yet accepted the Zorvan Video Terms and Conditions.";
    // A reply with nothing in it and an unrecognized code both fall back to the generic reason,
    // whose support link is built from the deployment's web host.
    QTest::newRow("empty answer") << QJsonArray{QJsonObject{{"empty", true}}}
                                  << "Unable to authenticate.\nFor more help visit http://" +
                                         platform::GetDeployment().web_host + "/support";
    QTest::newRow("unknown code") << QJsonArray{QJsonObject{{"error", "whatever"}}}
                                  << "Unable to authenticate.\nFor more help visit http://" +
                                         platform::GetDeployment().web_host + "/support";
  }

  void RefusalsShowTheirReason() {
    QFETCH(QJsonArray, script);
    QFETCH(QString, reason);
    QVERIFY(account_.Answer(script));
    DialogDriver driver;
    driver.ArmWatchdog(60000);
    // badauth comes from the wrong password itself.
    driver.Then(SignInStep(kEmail, QStringLiteral("wrong")));
    // The second step sees the dialog reopened after the refusal and checks how the reason is
    // shown.
    driver.Then([=](QWidget* w) {
      auto* dialog = qobject_cast<QuonLogonDialog*>(w);
      QVERIFY(dialog != nullptr);
      QLabel* label = LabelWithText(dialog, reason);
      QVERIFY2(label != nullptr, qPrintable(reason));
      QVERIFY(label->wordWrap());
      // Both the active and inactive palettes are red, so the reason stays red when the window
      // loses focus.
      QCOMPARE(label->palette().color(QPalette::Active, QPalette::WindowText), QColor(Qt::red));
      QCOMPARE(label->palette().color(QPalette::Inactive, QPalette::WindowText), QColor(Qt::red));
      QCOMPARE(label->font().family(), QStringLiteral("Tahoma"));
      QCOMPARE(label->font().pointSize(), 11);
      auto* user = Named<QLineEdit>(dialog, QStringLiteral("username_edit"));
      auto* pass = Named<QLineEdit>(dialog, QStringLiteral("password_edit"));
      QCOMPARE(user->text(), kEmail);
      QVERIFY(!user->isReadOnly());
      // After a refusal the address is kept and still editable, while the password is cleared for
      // retyping.
      QCOMPARE(pass->text(), QString());
      QTRY_VERIFY(pass->hasFocus());
      // Between "Remember me" and the buttons.
      auto* box = Named<QCheckBox>(dialog, QStringLiteral("remember_password_checkbox"));
      auto* login = Named<QPushButton>(dialog, QStringLiteral("login_button"));
      QVERIFY(label->geometry().top() >= box->geometry().bottom());
      QVERIFY(label->geometry().bottom() <= login->geometry().top());
      // Screenshots are optional; the data tag's spaces become underscores, so the row "empty
      // answer" saves as signin_error_empty_answer.png.
      const QString shot = qEnvironmentVariable("ZORVAN_SCREENSHOT_DIR");
      if (!shot.isEmpty()) {
        dialog->grab().save(shot + QStringLiteral("/signin_error_") +
                            QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_') +
                            QStringLiteral(".png"));
      }
      Keys({QStringLiteral("Escape")});
    });
    QCOMPARE(DisplayQuonDialogLoop(nullptr, QString()), QString());
    // Both steps ran: one dialog for the attempt and one for the refusal.
    QCOMPARE(driver.Remaining(), 0);
    QVERIFY(!driver.WatchdogFired());
    QVERIFY(!IsSignedIn());
  }

  // "cr": the verification page opens in the browser, the verification
  // dialog explains it, and after "Next" the sign-in dialog comes back
  // without a reason; the next attempt can succeed.
  void VerificationRequired() {
    const QString page = QStringLiteral("https://127.0.0.1/accounts/verify?c=1&d=2");
    // The "cr" reply carries the verification page to open.
    QVERIFY(account_.Answer({QJsonObject{{"error", "cr"}, {"url", page}}}));
    DialogDriver driver;
    driver.ArmWatchdog(60000);
    driver.Then(SignInStep(kEmail, kPassword));
    // this is captured so the step can read the fake browser's log.
    driver.Then([=, this](QWidget* w) {
      auto* captcha = qobject_cast<CaptchaErrorDialog*>(w);
      QVERIFY(captcha != nullptr);
      QCOMPARE(captcha->size(), QSize(300, 150));
      auto* text = captcha->findChild<UrlBrowser*>();
      QVERIFY(text->toPlainText().startsWith(
          QStringLiteral("Additional account verification is required. Login to your account here.")));
      QVERIFY(text->toPlainText().contains(
          QStringLiteral("When you are done, click next to resume the login process.")));
      // Showing the verification dialog opens the page once by itself.
      QTRY_COMPARE(browser_.Opened(), QStringList{page});
      // Clicking the link opens the page again and leaves the text.
      const QString before = text->toHtml();
      // Calling the handler directly and then emitting the signal each open the page once more: 1
      // on showing plus 2 gives 3 log lines.
      text->HandleAnchorClick(QUrl(page));
      emit text->anchorClicked(QUrl(page));
      QTRY_COMPARE(browser_.Opened().size(), 3);
      // The text stays the same after the clicks; the page is opened outside and not followed
      // inside the dialog.
      QCOMPARE(text->toHtml(), before);
      auto* next = captcha->findChild<QPushButton*>();
      QCOMPARE(next->text(), QStringLiteral("Next"));
      next->setFocus();
      Keys({QStringLiteral("space")});
    });
    driver.Then([=](QWidget* w) {
      auto* dialog = qobject_cast<QuonLogonDialog*>(w);
      QVERIFY(dialog != nullptr);
      // No red label means the refusal's reason is not carried into the reopened dialog.
      for (QLabel* label : dialog->findChildren<QLabel*>()) {
        QVERIFY2(label->palette().color(QPalette::WindowText) != QColor(Qt::red),
                 qPrintable(label->text()));
      }
      QCOMPARE(Named<QLineEdit>(dialog, QStringLiteral("username_edit"))->text(), kEmail);
      // The address is already filled, so SignInStep goes straight to the password.
      SignInStep(kEmail, kPassword)(w);
    });
    QCOMPARE(DisplayQuonDialogLoop(nullptr, QString()), QStringLiteral("sid-of-viewer"));
    QCOMPARE(driver.Remaining(), 0);
    // Two requests: the one answered with "cr" and the accepted retry.
    QCOMPARE(account_.SignIns().size(), 2);
  }

  // The page address comes from the service: it is shown as text, never as
  // markup, and only a web address goes to the browser.
  void VerificationPageIsNeverMarkupOrAProgram_data() {
    QTest::addColumn<QString>("page");
    QTest::newRow("quote and markup") << "https://127.0.0.1/v?a=\"><img src=x onerror=alert(1)><a href=\"";
    QTest::newRow("file") << "file:///etc/passwd";
    QTest::newRow("script") << "javascript:alert(1)";
    QTest::newRow("local program") << "/usr/bin/xterm";
  }

  void VerificationPageIsNeverMarkupOrAProgram() {
    QFETCH(QString, page);
    // Here a web page is any address starting with https:, which IsWebPageUrl must agree with for
    // every row.
    const bool web = page.startsWith(QStringLiteral("https:"));
    CaptchaErrorDialog dialog(page);
    auto* text = dialog.findChild<UrlBrowser*>();
    QVERIFY(text->toPlainText().contains(QStringLiteral("Login to your account here.")));
    // The markup characters in the address must stay text, so no image element appears in the
    // HTML.
    QVERIFY(!text->toHtml().contains(QStringLiteral("<img")));
    text->HandleAnchorClick(QUrl(page));
    QCOMPARE(IsWebPageUrl(page), web);
    if (web) {
      QTRY_COMPARE(browser_.Opened().size(), 1);
    } else {
      // Nothing should be opened, so the test waits a fixed 300 ms and then checks that the log is
      // still empty.
      QTest::qWait(300);
      QCOMPARE(browser_.Opened(), QStringList());
    }
  }

  // "Remind Me" ends the loop with no session id and no request, and opens the password page on
  // the account host.
  void RemindMeEndsAndOpensThePasswordPage() {
    DialogDriver driver;
    driver.ArmWatchdog(60000);
    driver.Then([](QWidget* w) {
      auto* dialog = qobject_cast<QuonLogonDialog*>(w);
      QVERIFY(dialog != nullptr);
      QPushButton* remind = nullptr;
      for (auto* b : dialog->findChildren<QPushButton*>()) {
        if (b->text() == QStringLiteral("Remind Me")) remind = b;
      }
      remind->setFocus();
      Keys({QStringLiteral("space")});
    });
    QCOMPARE(DisplayQuonDialogLoop(nullptr, QString()), QString());
    QCOMPARE(account_.SignIns().size(), 0);
    QTRY_COMPARE(browser_.Opened(),
                 QStringList{QStringLiteral("https://%1/accounts/ForgotPasswd")
                                 .arg(platform::GetDeployment().account_host)});
  }

  void CancelEndsWithoutAnAttempt() {
    DialogDriver driver;
    driver.ArmWatchdog(60000);
    driver.Then([](QWidget* w) {
      QVERIFY(qobject_cast<QuonLogonDialog*>(w) != nullptr);
      // An address is typed but never sent: cancelling makes no request.
      Type(QStringLiteral("someone@example.com"));
      QPushButton* cancel = nullptr;
      for (auto* b : w->findChildren<QPushButton*>()) {
        if (b->text() == QStringLiteral("Cancel")) cancel = b;
      }
      cancel->setFocus();
      Keys({QStringLiteral("space")});
    });
    QCOMPARE(DisplayQuonDialogLoop(nullptr, QString()), QString());
    QCOMPARE(account_.SignIns().size(), 0);
    QVERIFY(!IsSignedIn());
  }

  // A given address stays read-only through a refusal.
  void GivenAddressStaysReadOnly() {
    DialogDriver driver;
    driver.ArmWatchdog(60000);
    driver.Then(SignInStep(kEmail, QStringLiteral("wrong")));
    driver.Then([](QWidget* w) {
      auto* user = Named<QLineEdit>(w, QStringLiteral("username_edit"));
      QVERIFY(user->isReadOnly());
      QCOMPARE(user->text(), kEmail);
      Keys({QStringLiteral("Escape")});
    });
    // The address passed to the loop is shown read-only, and it stays so in the dialog reopened
    // after the refusal.
    QCOMPARE(DisplayQuonDialogLoop(nullptr, kEmail), QString());
    QCOMPARE(driver.Remaining(), 0);
  }

  // No answer within the 10 s the sign-in waits: the generic reason with
  // the support page, and the request is given up. (The service would let
  // the right password in only after an hour.)
  void NoAnswerInTenSeconds() {
    // The sign-in waits at most 10000 ms for an answer, while the scripted delay is 3600 s, so the
    // wait limit always ends the attempt first.
    QCOMPARE(ClientAuthWaitLimitMs(), 10000);
    QVERIFY(account_.Answer({QJsonObject{{"delay_s", 3600}}}));
    DialogDriver driver;
    // The watchdog gets 90 s, more than the others, to cover the 10 s wait on top of typing and
    // showing the dialogs.
    driver.ArmWatchdog(90000);
    driver.Then([&](QWidget* w) { SignInStep(kEmail, kPassword)(w); });
    driver.Then([&](QWidget* w) {
      QVERIFY(LabelWithText(w, "Unable to authenticate.\nFor more help visit http://" +
                                   platform::GetDeployment().web_host + "/support") != nullptr);
      Keys({QStringLiteral("Escape")});
    });
    QCOMPARE(DisplayQuonDialogLoop(nullptr, QString()), QString());
    QCOMPARE(driver.Remaining(), 0);
    QVERIFY(!IsSignedIn());
  }

 private:
  // Shows the widget, waits up to 30 s for it to be exposed and then up to 30 s for it to become
  // active; false if either wait times out, so focus checks do not run on a window that cannot
  // take keys.
  static bool ShowAndActivate(QWidget* w) {
    w->show();
    if (!QTest::qWaitForWindowExposed(w, 30000)) return false;
    w->activateWindow();
    return QTest::qWaitForWindowActive(w, 30000);
  }
};

// Real key presses go to the focused window: an X server of its own, so no
// test running beside this one takes the focus while it types.
ZORVAN_PRIVATE_DISPLAY_MAIN(QuonDialogsTest)
#include "test_quon_dialogs.moc"
