// What the render thread needs of the widget that owns it. Every call is
// made on the render thread.
#pragma once

#include <QString>

class RenderThreadOwner {
 public:
  // Initial buffering ended: the movie is ready (true) or could not be set
  // up (false; NotifyPlaybackError with the reason follows).
  virtual void NotifyInitialized(bool success) = 0;
  // Playback failed; severity is a WarningSeverity (common/warning_severity.h). Made once.
  virtual void NotifyPlaybackError(int severity, const QString& message) = 0;
  // One decoded picture of the movie's width x height in the pixel format
  // GetPreferredPixelFormat gave; valid only during the call.
  virtual void DisplayFrame(const unsigned char* picture) = 0;
  // Overwrites `format` with the pixel format the display wants; may leave
  // it as it is.
  virtual void GetPreferredPixelFormat(int* format) = 0;
  virtual ~RenderThreadOwner() = default;
};
