// How long a movie that is still downloading must buffer before it can play
// to its end without stopping again, and the text that says so.
#pragma once

#include <QString>
#include <QtGlobal>

#include <utility>

#include "common/clock.h"

class MovieFile;

// How long the user must wait before a movie that is still downloading can
// play to its end without stopping again, judged from the download rate seen
// since buffering began. All times are movie milliseconds (unsigned 32 bits).
class DownloadTimeEstimator {
 public:
  // Returned by EstimateWaitMs when nothing arrived since Start.
  static constexpr quint32 kNoProgress = 2147483647;

  explicit DownloadTimeEstimator(MillisecondClock clock = SteadyMillisecondClock());

  void SetClock(MillisecondClock clock) { clock_ = std::move(clock); }

  // Buffering begins at position_ms of movie (not owned; null clears it).
  void Start(MovieFile* movie, quint32 position_ms);
  // ms on the clock since Start.
  quint32 GetElapsedMs() const;
  // ms of the movie after the start position that have not arrived; 0 once
  // the file is complete.
  quint32 GetMissingMs() const;
  // ms the user should still wait; 0 when playback can start now,
  // kNoProgress when nothing has arrived since Start.
  quint32 EstimateWaitMs() const;

 private:
  quint32 start_ms_ = 0xFFFFFFFFu;
  quint32 missing_at_start_ms_ = 0xFFFFFFFFu;
  qint64 clock_start_ms_ = 0;
  MovieFile* movie_ = nullptr;
  MillisecondClock clock_;
};

// The wait shown while buffering: "more than a day", "1 hour 2 minutes",
// "45 seconds", ... (translated). Seconds never join hours or minutes.
QString FormatWaitDuration(quint32 wait_ms);
