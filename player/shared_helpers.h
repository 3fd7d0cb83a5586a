// Small helpers shared by the time displays, the thumbnailer and the
// controller. FormatDuration, ScalePixels and FlipRows are reentrant and may run
// on any thread; SetKeepAwake belongs to the main thread.
#pragma once

#include <QString>
#include <QtGlobal>

// Milliseconds as "H:MM:SS", or "M:SS" below one hour. Hours wrap at 24.
QString FormatDuration(qint64 milliseconds);

// Nearest-neighbour resize of 32-bit pixels. Returns a new[] array of
// target_width x target_height pixels (none when either is 0 or less) that the
// caller delete[]s. An empty source (width or height 0 or less, or null)
// yields zero pixels of the target size.
quint32* ScalePixels(const quint32* source, int source_width, int source_height, int target_width,
                     int target_height);

// Turns an image of 32-bit pixels upside down in place.
void FlipRows(quint32* pixels, int width, int height);

// Interval of the keep-awake reports.
constexpr int kKeepAwakeInterval = 30000;  // ms

// Starts (on) or stops (off) the keep-awake timer, which reports user activity
// at once and then every kKeepAwakeInterval ms. Starting while it runs and
// stopping while it is stopped do nothing. Main thread.
void SetKeepAwake(bool on);

// Tests only: the interval of a timer started after this call.
void SetKeepAwakeIntervalForTesting(int interval_ms);
