// The keep-awake timer: while a movie loads or plays, the controller keeps it
// running, and it tells the desktop at intervals that the user is active
// (platform/keep_awake.h). Main thread only.
#pragma once

// Interval of the keep-awake reports.
constexpr int kKeepAwakeInterval = 30000;  // ms

// Starts (on) or stops (off) the keep-awake timer, which reports user activity
// at once and then every kKeepAwakeInterval ms. Starting while it runs and
// stopping while it is stopped do nothing. Main thread.
void SetKeepAwake(bool on);

// Tests only: the interval of a timer started after this call.
void SetKeepAwakeIntervalForTesting(int interval_ms);
