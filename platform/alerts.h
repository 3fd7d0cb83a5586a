// The platform's standard modal alert: an icon of the alert's kind, a main
// text, an informative text and one "OK" button. Every alert of the player goes
// through ShowAlert, so tests can capture them with SetAlertFunction.
#pragma once

#include <QString>

#include <functional>

namespace platform {

enum class AlertKind {
  kStop,     // critical
  kNote,     // information
  kCaution,  // warning
  kPlain,    // no icon
};

// Shows the alert modally and returns when the user dismisses it. Both texts
// are shown as plain text: markup in them is shown as its characters and
// nothing in an alert opens a link. GUI thread.
void ShowAlert(AlertKind kind, const QString& title, const QString& message);

// Replaces what ShowAlert does (tests capture alerts with it); an empty
// function restores the real alert. Returns the function it replaced.
using AlertFunction = std::function<void(AlertKind kind, const QString& title, const QString& message)>;
AlertFunction SetAlertFunction(AlertFunction function);

// The same alert with OK (the default button) and Cancel; true when the user
// chose OK. GUI thread.
bool ShowConfirmAlert(AlertKind kind, const QString& title, const QString& message);

// Replaces what ShowConfirmAlert does (tests answer it with this); an empty
// function restores the real alert. Returns the function it replaced.
using ConfirmFunction = std::function<bool(AlertKind kind, const QString& title, const QString& message)>;
ConfirmFunction SetConfirmFunction(ConfirmFunction function);

}  // namespace platform
