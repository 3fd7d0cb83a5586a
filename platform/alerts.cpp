#include "platform/alerts.h"

#include <QLabel>
#include <QMessageBox>

namespace platform {

namespace {

AlertFunction& CurrentAlertFunction() {
  static AlertFunction function;  // GUI thread only
  return function;
}

ConfirmFunction& CurrentConfirmFunction() {
  static ConfirmFunction function;  // GUI thread only
  return function;
}

QMessageBox::Icon IconOf(AlertKind kind) {
  switch (kind) {
    case AlertKind::kStop:
      return QMessageBox::Critical;
    case AlertKind::kNote:
      return QMessageBox::Information;
    case AlertKind::kCaution:
      return QMessageBox::Warning;
    case AlertKind::kPlain:
      break;
  }
  return QMessageBox::NoIcon;
}

// Alert texts often come from outside (a server's message, a reason phrase,
// a file name): both labels show them as the characters they are, never as
// markup, and no link in them can be followed.
void ShowAsPlainText(QMessageBox* box) {
  box->setTextFormat(Qt::PlainText);
  for (QLabel* label : box->findChildren<QLabel*>()) {
    label->setTextFormat(Qt::PlainText);
    label->setOpenExternalLinks(false);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  }
}

}  // namespace

void ShowAlert(AlertKind kind, const QString& title, const QString& message) {
  if (const AlertFunction& function = CurrentAlertFunction()) {
    function(kind, title, message);
    return;
  }
  QMessageBox box(IconOf(kind), title, title, QMessageBox::Ok);
  box.setInformativeText(message);
  box.setDefaultButton(QMessageBox::Ok);
  ShowAsPlainText(&box);
  box.exec();
}

AlertFunction SetAlertFunction(AlertFunction function) {
  AlertFunction previous = std::move(CurrentAlertFunction());
  CurrentAlertFunction() = std::move(function);
  return previous;
}

bool ShowConfirmAlert(AlertKind kind, const QString& title, const QString& message) {
  if (const ConfirmFunction& function = CurrentConfirmFunction()) return function(kind, title, message);
  QMessageBox box(IconOf(kind), title, title, QMessageBox::Ok | QMessageBox::Cancel);
  box.setInformativeText(message);
  box.setDefaultButton(QMessageBox::Ok);
  box.setEscapeButton(QMessageBox::Cancel);
  ShowAsPlainText(&box);
  return box.exec() == QMessageBox::Ok;
}

ConfirmFunction SetConfirmFunction(ConfirmFunction function) {
  ConfirmFunction previous = std::move(CurrentConfirmFunction());
  CurrentConfirmFunction() = std::move(function);
  return previous;
}

}  // namespace platform
