/*
 * Provides the interactive sign-in. A modal logon dialog collects the email, the password and the
 * remember-me choice. DisplayQuonDialogLoop shows it, sends each accepted attempt through
 * RequestClientAuth, and stops on a session id (storing the sign-in state) or on cancel. A known
 * error code becomes a red message in the next dialog. The "cr" code instead opens the service's
 * verification page and a CaptchaErrorDialog, whose UrlBrowser opens a clicked link only when
 * IsWebPageUrl accepts it. The loop returns the session id, or an empty string when the user gives
 * up.
 */
#include "quon/quon_dialogs.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/deployment.h"
#include "player/secure_storage.h"
#include "player/url_launcher.h"
#include "quon/client_auth.h"
#include "quon/sign_in_state.h"

namespace {

// A fixed-size dialog with a title bar and system menu, shared by both dialogs.
constexpr Qt::WindowFlags kDialogFlags = Qt::Dialog | Qt::WindowTitleHint |
                                         Qt::WindowSystemMenuHint |
                                         Qt::MSWindowsFixedSizeDialogHint;

// Free functions have no tr(), so texts are looked up under the "QuonLogonDialog" context by name.
QString Translate(const char* text) {
  return QCoreApplication::translate("QuonLogonDialog", text);
}

// A red, word-wrapped reason for the next attempt; `dialog` gives the palette.
QLabel* MakeErrorLabel(const QString& text, const QWidget* dialog) {
  auto* label = new QLabel(text);
  label->setWordWrap(true);
  QFont font(QStringLiteral("Tahoma"), 11, QFont::Normal);
  font.setStyleHint(QFont::SansSerif);
  label->setFont(font);
  // The label's palette is a copy of the dialog's with only WindowText turned red in the active
  // and inactive groups, so its other colours match the dialog.
  QPalette palette = dialog->palette();
  palette.setColor(QPalette::Active, QPalette::WindowText, Qt::red);
  palette.setColor(QPalette::Inactive, QPalette::WindowText, Qt::red);
  label->setPalette(palette);
  return label;
}

}  // namespace

// ---- QuonLogonDialog ----

QuonLogonDialog::QuonLogonDialog(QWidget* parent, QWidget* error_label, const QString& email,
                                 const QString& captcha_image, bool email_read_only)
    : QDialog(parent, kDialogFlags) {
  username_edit_ = new QLineEdit(email, this);
  username_edit_->setWindowTitle(QStringLiteral("username_edit"));
  username_edit_->setReadOnly(email_read_only);
  username_edit_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  password_edit_ = new QLineEdit(this);
  password_edit_->setWindowTitle(QStringLiteral("password_edit"));
  password_edit_->setEchoMode(QLineEdit::Password);
  password_edit_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

  email_label_ = new QLabel(tr("&Email:"), this);
  email_label_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  email_label_->setBuddy(username_edit_);
  password_label_ = new QLabel(tr("&Password:"), this);
  password_label_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  password_label_->setBuddy(password_edit_);
  login_button_ = new QPushButton(tr("Sign in"), this);
  login_button_->setWindowTitle(QStringLiteral("login_button"));
  login_button_->setDefault(true);
  // The button starts enabled whenever an email is given, even though the password is still empty.
  // After any edit, EnableLogonButton requires both fields, so typing one password character and
  // deleting it disables the button.
  login_button_->setEnabled(!email.isEmpty());

  // The captcha rows exist only when an image path is given. Otherwise captcha_label_ and
  // captcha_edit_ stay null, which CaptchaAnswer and the layout check.
  if (!captcha_image.isEmpty()) {
    captcha_label_ = new QLabel(this);
    captcha_label_->setPixmap(QPixmap(captcha_image));
    captcha_edit_ = new QLineEdit(this);
    captcha_edit_->setWindowTitle(QStringLiteral("captcha_edit"));
  }

  remember_password_checkbox_ = new QCheckBox(tr("Remember me"), this);
  remember_password_checkbox_->setWindowTitle(QStringLiteral("remember_password_checkbox"));
  remember_password_checkbox_->setChecked(true);
  remind_button_ = new QPushButton(tr("Remind Me"), this);
  cancel_button_ = new QPushButton(tr("Cancel"), this);

  connect(username_edit_, &QLineEdit::textChanged, this, &QuonLogonDialog::EnableLogonButton);
  connect(password_edit_, &QLineEdit::textChanged, this, &QuonLogonDialog::EnableLogonButton);
  connect(login_button_, &QPushButton::clicked, this, &QuonLogonDialog::HandleLogonButton);
  connect(cancel_button_, &QPushButton::clicked, this, &QuonLogonDialog::HandleCancel);
  connect(remind_button_, &QPushButton::clicked, this, &QuonLogonDialog::HandleForgotPassword);

  // row++ lets optional rows push later ones down. With a captcha and an error label the buttons
  // land on row 7; with neither, on row 4.
  auto* grid = new QGridLayout(this);
  int row = 0;

  // "Sign in to your [logo] Account", centred over all columns.
  auto* heading = new QWidget(this);
  auto* heading_layout = new QHBoxLayout(heading);
  heading_layout->setContentsMargins(0, 0, 0, 0);
  auto* heading_left = new QLabel(tr("Sign in to your"), heading);
  heading_left->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  auto* logo = new QLabel(heading);
  logo->setPixmap(QPixmap(QStringLiteral(":/images/zorvanlogo.png")));
  logo->setAlignment(Qt::AlignCenter);
  auto* heading_right = new QLabel(tr("Account"), heading);
  QFont bold = heading_right->font();
  bold.setBold(true);
  heading_right->setFont(bold);
  heading_right->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  heading_layout->addWidget(heading_left);
  heading_layout->addWidget(logo);
  heading_layout->addWidget(heading_right);
  grid->addWidget(heading, row++, 0, 1, 3, Qt::AlignCenter);

  grid->addWidget(email_label_, row, 0, Qt::AlignVCenter);
  grid->addWidget(username_edit_, row++, 1, 1, 2, Qt::AlignVCenter);
  grid->addWidget(password_label_, row, 0, Qt::AlignVCenter);
  grid->addWidget(password_edit_, row++, 1, 1, 2, Qt::AlignVCenter);
  if (captcha_label_ != nullptr) {
    grid->addWidget(captcha_label_, row++, 0, 1, 3);
    grid->addWidget(captcha_edit_, row++, 0, 1, 3);
  }
  grid->addWidget(remember_password_checkbox_, row++, 1, 1, 2, Qt::AlignLeft);
  if (error_label != nullptr) {
    // Reparenting makes the dialog delete the label when the dialog goes.
    error_label->setParent(this);
    grid->addWidget(error_label, row++, 0, 1, 3);
  }
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(remind_button_, 0, Qt::AlignLeft);
  buttons->addStretch(1);
  buttons->addWidget(cancel_button_, 0, Qt::AlignRight);
  // Remind Me and Cancel share column 1, pushed apart by a stretch, while Sign in sits alone in
  // column 2 under the edits.
  grid->addLayout(buttons, row, 1);
  grid->addWidget(login_button_, row, 2, Qt::AlignRight);
  grid->setColumnStretch(1, 1);

  setWindowTitle(tr("Sign in to Zorvan Video"));
  // The size stays 450 by 200 whatever optional rows were added.
  setFixedSize(450, 200);
  setSizeGripEnabled(false);
  setModal(true);
  // With the email already filled in, typing starts in the password field.
  if (!email.isEmpty()) password_edit_->setFocus();
}

QString QuonLogonDialog::Email() const { return username_edit_->text(); }
QString QuonLogonDialog::Password() const { return password_edit_->text(); }
QString QuonLogonDialog::CaptchaAnswer() const {
  return captcha_edit_ != nullptr ? captcha_edit_->text() : QString();
}
bool QuonLogonDialog::RememberMe() const { return remember_password_checkbox_->isChecked(); }

void QuonLogonDialog::EnableLogonButton() {
  login_button_->setEnabled(!username_edit_->text().isEmpty() &&
                            !password_edit_->text().isEmpty());
}

// 1 equals QDialog::Accepted, the value the loop tests; HandleCancel's 0 is Rejected.
void QuonLogonDialog::HandleLogonButton() { done(1); }

void QuonLogonDialog::HandleCancel() { done(0); }

void QuonLogonDialog::HandleForgotPassword() {
  // The dialog is rejected first, so the loop ends, and the account host's forgotten-password page
  // then opens in the browser.
  done(0);
  OpenUrlInDefaultBrowser(QStringLiteral("https://") + platform::GetDeployment().account_host +
                          QStringLiteral("/accounts/ForgotPasswd"));
}

// ---- UrlBrowser ----

UrlBrowser::UrlBrowser(QWidget* parent) : QTextBrowser(parent) {
  connect(this, &QTextBrowser::anchorClicked, this, &UrlBrowser::HandleAnchorClick);
}

// Both overrides do nothing, so a clicked link never replaces the shown text; HandleAnchorClick
// alone decides what opens.
void UrlBrowser::setSource(const QUrl&) {}

void UrlBrowser::doSetSource(const QUrl&, QTextDocument::ResourceType) {}

void UrlBrowser::HandleAnchorClick(const QUrl& link) {
  const QString address = link.toString(QUrl::FullyEncoded);
  // The page comes from the service's answer: only web pages are opened.
  if (!IsWebPageUrl(address)) return;
  UrlLauncher::OpenUrl(address);
}

// ---- CaptchaErrorDialog ----

CaptchaErrorDialog::CaptchaErrorDialog(const QString& url) : QDialog(nullptr, kDialogFlags) {
  browser_ = new UrlBrowser(this);
  browser_->setReadOnly(true);
  // The address comes from the service's answer: as text inside the HTML,
  // never as markup.
  browser_->setHtml(
      tr("Additional account verification is required. Login to your account <a "
         "href=\"%1\">here</a>.<p>When you are done, click next to resume the login process.")
          .arg(url.toHtmlEscaped()));
  next_button_ = new QPushButton(tr("Next"), this);
  connect(next_button_, &QPushButton::clicked, this, &CaptchaErrorDialog::HandleNextButton);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(browser_);
  layout->addWidget(next_button_);
  setModal(true);
  setSizeGripEnabled(false);
  setFixedSize(300, 150);
}

void CaptchaErrorDialog::HandleNextButton() { done(1); }

// ---- the sign-in loop ----

bool IsWebPageUrl(const QString& url) {
  const QUrl parsed(url);
  const QString scheme = parsed.scheme().toLower();
  return parsed.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
         !parsed.host().isEmpty();
}

QString DisplayQuonDialogLoop(QWidget* parent, const QString& email) {
  QString result;
  QString shown_email = email;
  // A caller-given email stays read-only in every round. Otherwise the typed email is carried into
  // the next dialog through shown_email.
  const bool read_only = !email.isEmpty();
  QLabel* error_label = nullptr;  // for the next attempt; owned until placed
  for (;;) {
    // A new dialog each round starts with empty password and captcha fields and receives the
    // previous round's error label.
    QuonLogonDialog dialog(parent, error_label, shown_email, QString(), read_only);
    // The constructor has reparented the label, so the loop no longer owns it.
    error_label = nullptr;  // the dialog's child now
    const int answer = dialog.exec();
    shown_email = dialog.Email();
    if (answer != QDialog::Accepted) break;

    QString password = dialog.Password();
    const ClientAuthResponse response =
        RequestClientAuth(dialog.Email(), password, QString(), dialog.CaptchaAnswer());
    // The local copy of the password is wiped once the request has been sent.
    SecureStorage::Wipe(&password);
    const QString sid = response.Sid();
    if (!sid.isEmpty()) {
      // The sign-in is remembered only with the checkbox ticked, but the sign-in state is set
      // either way.
      if (dialog.RememberMe()) RememberSignIn(dialog.Email(), sid);
      SetSignInState(dialog.Email(), sid);
      result = sid;
      break;
    }

    // Codes other than the four named here give the generic message, and that includes the
    // transport errors RequestClientAuth makes up itself.
    const QString error = response.Error();
    if (error == QLatin1String("badauth")) {
      // The label takes the current dialog's palette but is placed in the next dialog, which the
      // following round constructs.
      error_label = MakeErrorLabel(Translate("Username and password do not match."), &dialog);
    } else if (error == QLatin1String("nv")) {
      error_label = MakeErrorLabel(Translate("This account has not been verified."), &dialog);
    } else if (error == QLatin1String("tna")) {
      error_label = MakeErrorLabel(
          Translate("This account has not yet accepted the Zorvan Video Terms and Conditions."),
          &dialog);
    } else if (error == QLatin1String("cr")) {
      // No error label is set for "cr", so after the verification dialog the logon dialog
      // reappears without a message.
      const QString url = response.Url();
      // The address comes from the service's answer: only a web page goes to
      // the browser.
      if (IsWebPageUrl(url)) {
        UrlLauncher::OpenUrl(url);
      } else {
        qWarning("sign-in: not opening a verification page that is not a web address");
      }
      // The dialog is shown even when the address was not opened; its link is escaped text, and
      // clicks on it are filtered by UrlBrowser.
      CaptchaErrorDialog captcha(url);
      captcha.exec();
    } else {
      // The help address is always built with http and the deployment's web host.
      error_label = MakeErrorLabel(
          Translate("Unable to authenticate.") + QStringLiteral("\n") +
              Translate("For more help visit ") + QStringLiteral("http://") +
              platform::GetDeployment().web_host + QStringLiteral("/support"),
          &dialog);
    }
  }
  delete error_label;
  return result;
}

// The returned session id is discarded here; the loop has already set the sign-in state itself.
void SignInInteractively(QWidget* parent) { DisplayQuonDialogLoop(parent, QString()); }
