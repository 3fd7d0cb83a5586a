// Helpers that several of the event controller's source files share; nothing
// outside the controller includes this header.
#pragma once

class QString;

namespace event_controller_internal {

// Hands a warning to the application object, which alerts the user; without
// one (a controller on its own in a test) the message goes to stderr.
void RaiseWarning(int severity, const QString& message);

}  // namespace event_controller_internal
