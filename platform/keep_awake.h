// Tells the desktop that the user is active, so that neither the screen saver
// nor display or system sleep starts while a movie loads or plays.
#pragma once

namespace platform {

// Sends org.freedesktop.ScreenSaver.SimulateUserActivity on the session bus
// without waiting for an answer. Silent when there is no session bus or no
// screen saver service on it. Main thread.
void ReportUserActivity();

}  // namespace platform
