// Small helpers shared by the time displays and the thumbnailer: QtCore only.
// All are reentrant and may run on any thread.
#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>

// Milliseconds as "H:MM:SS", or "M:SS" below one hour. Hours wrap at 24.
QString FormatDuration(qint64 milliseconds);

// Nearest-neighbour resize of 32-bit pixels. Returns target_width x
// target_height pixels (none when either is 0 or less). An empty source
// (width or height 0 or less, or null) yields zero pixels of the target size.
std::unique_ptr<quint32[]> ScalePixels(const quint32* source, int source_width, int source_height,
                                       int target_width, int target_height);

// Turns an image of 32-bit pixels upside down in place.
void FlipRows(quint32* pixels, int width, int height);
