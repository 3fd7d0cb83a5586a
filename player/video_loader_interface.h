// What the video widget reports about the movie it was given. Implemented by
// EventController. Called on the render thread: implementations only emit
// queued signals.
#pragma once

#include <QString>

class VideoLoaderInterface {
 public:
  // The movie is ready to play (true) or could not be set up (false).
  virtual void NotifyInitialized(bool success) = 0;
  // Playback failed; severity is a WarningSeverity (common/warning_severity.h).
  virtual void NotifyPlaybackError(int severity, const QString& message) = 0;
  virtual ~VideoLoaderInterface() = default;
};
