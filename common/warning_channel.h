// The warning channel as the layers below the application object see it:
// they raise a user-visible alert here, and the application object, which
// installs itself at start-up, shows it on the GUI thread.
#pragma once

#include <QString>

#include "common/warning_severity.h"

class WarningChannelInterface {
 public:
  virtual ~WarningChannelInterface() = default;
  // Any thread; returns at once, the alert is shown later on the GUI thread.
  virtual void HandleWarning(int severity, const QString& message) = 0;
};

// Installs the channel RaiseWarning uses from then on; null removes it. Not
// owned; the installer removes it before it is destroyed.
void SetWarningChannel(WarningChannelInterface* channel);

// Any thread. Without an installed channel the message goes to the standard
// error stream instead.
void RaiseWarning(int severity, const QString& message);
