// The sign-in dialogs: the modal sign-in dialog that the sign-in loop shows
// until the account service accepts the address and password or the user
// gives up, and the small dialog that explains an additional verification on
// the service's web page. GUI thread only.
#pragma once

#include <QDialog>
#include <QString>
#include <QTextBrowser>
#include <QUrl>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

// One sign-in attempt: address, password, "Remember me", and the buttons
// "Remind Me", "Cancel" and "Sign in". Fixed 450 by 200 pixels, modal.
class QuonLogonDialog : public QDialog {
  Q_OBJECT

 public:
  // error_label (may be null) is shown between "Remember me" and the
  // buttons and becomes a child of the dialog. captcha_image: a picture file
  // to show with an answer field; empty for none.
  QuonLogonDialog(QWidget* parent, QWidget* error_label, const QString& email,
                  const QString& captcha_image, bool email_read_only);

  QString Email() const;
  QString Password() const;
  // The captcha answer; empty without a captcha.
  QString CaptchaAnswer() const;
  bool RememberMe() const;

 private slots:
  void EnableLogonButton();
  void HandleLogonButton();
  void HandleCancel();
  void HandleForgotPassword();

 private:
  QLabel* email_label_ = nullptr;
  QLineEdit* username_edit_ = nullptr;
  QLabel* password_label_ = nullptr;
  QLineEdit* password_edit_ = nullptr;
  QLabel* captcha_label_ = nullptr;    // null without a captcha image
  QLineEdit* captcha_edit_ = nullptr;  // null without a captcha image
  QCheckBox* remember_password_checkbox_ = nullptr;
  QPushButton* login_button_ = nullptr;
  QPushButton* remind_button_ = nullptr;
  QPushButton* cancel_button_ = nullptr;
};

// Shows its HTML and opens a clicked web link in the browser; the shown text
// never changes on a click.
class UrlBrowser : public QTextBrowser {
  Q_OBJECT

 public:
  explicit UrlBrowser(QWidget* parent = nullptr);

 public slots:
  // Does nothing: a clicked link never replaces the text.
  void setSource(const QUrl& url);
  // Opens the link's complete address in the browser (http and https only).
  void HandleAnchorClick(const QUrl& link);

 protected:
  void doSetSource(const QUrl& url, QTextDocument::ResourceType type) override;
};

// "Additional account verification is required." with a link to the
// verification page and a "Next" button. Fixed 300 by 150 pixels, modal.
class CaptchaErrorDialog : public QDialog {
  Q_OBJECT

 public:
  explicit CaptchaErrorDialog(const QString& url);

 private slots:
  void HandleNextButton();

 private:
  UrlBrowser* browser_ = nullptr;
  QPushButton* next_button_ = nullptr;
};

// True for an absolute http or https address with a host: the only pages the
// sign-in dialogs hand to the browser.
bool IsWebPageUrl(const QString& url);

// Runs sign-in attempts until one succeeds (its session id is returned, the
// sign-in state is set and, with "Remember me", remembered) or the user gives
// up (empty). A non-empty email is shown read-only in every attempt.
QString DisplayQuonDialogLoop(QWidget* parent, const QString& email);

// The sign-in menu item's entry point; GetSignInEmail() tells the outcome.
void SignInInteractively(QWidget* parent);
