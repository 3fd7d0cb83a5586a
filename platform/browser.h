// Opening a URL in the user's default browser with xdg-open. The URL is always
// handed to xdg-open as its one argument in an argument list; no shell ever
// sees it.
#pragma once

#include <QString>

namespace platform {

// Absolute path of xdg-open found on PATH now; empty when there is none.
QString FindBrowserLauncher();

// Runs launcher with url as its only argument and waits until it has ended
// (xdg-open hands the URL to the browser and returns). Returns false when it
// could not be started. For worker threads; needs no event loop.
bool RunBrowserLauncher(const QString& launcher, const QString& url);

// Starts xdg-open with url as its only argument without waiting for it.
// Returns false when xdg-open is missing or could not be started.
bool StartBrowserLauncherDetached(const QString& url);

}  // namespace platform
