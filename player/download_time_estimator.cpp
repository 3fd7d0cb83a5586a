#include "player/download_time_estimator.h"

#include <QCoreApplication>
#include <QList>

#include "moviefileparser/moviefile.h"

DownloadTimeEstimator::DownloadTimeEstimator(MillisecondClock clock) : clock_(std::move(clock)) {
  clock_start_ms_ = clock_();
}

void DownloadTimeEstimator::Start(MovieFile* movie, quint32 position_ms) {
  movie_ = movie;
  if (movie_ == nullptr) return;
  clock_start_ms_ = clock_();
  start_ms_ = position_ms;
  missing_at_start_ms_ = GetMissingMs();
}

quint32 DownloadTimeEstimator::GetElapsedMs() const {
  const qint64 elapsed = clock_() - clock_start_ms_;
  return elapsed < 0 ? 0 : static_cast<quint32>(elapsed);
}

quint32 DownloadTimeEstimator::GetMissingMs() const {
  if (movie_ == nullptr || movie_->IsComplete()) return 0;
  const quint32 length = movie_->GetMovieLength();
  if (start_ms_ >= length) return 0;
  const QList<quint32> bounds = movie_->GetSegmentBoundaries();
  quint64 arrived = 0;  // ms after start_ms_; 64 bits so that odd lists cannot wrap
  for (qsizetype i = 0; i + 1 < bounds.size(); i += 2) {
    const quint32 begin = bounds[i];
    const quint32 end = qMin(bounds[i + 1], length);
    if (end <= start_ms_ || end <= begin) continue;
    arrived += start_ms_ < begin ? end - begin : end - start_ms_;
  }
  const quint32 after_start = length - start_ms_;
  // Overlapping or overlong stretches must not make the missing time wrap.
  return arrived >= after_start ? 0 : after_start - static_cast<quint32>(arrived);
}

quint32 DownloadTimeEstimator::EstimateWaitMs() const {
  const quint32 missing = GetMissingMs();
  if (missing == 0) return 0;  // nothing left to download: play now
  if (missing >= missing_at_start_ms_) return kNoProgress;
  const quint32 progress = missing_at_start_ms_ - missing;
  quint32 elapsed = GetElapsedMs();
  if (elapsed == 0) elapsed = 50;
  // Time the whole missing part takes at the rate seen so far; a rate so low
  // that this does not fit 32 bits saturates instead of wrapping to a small
  // wait.
  const quint64 total64 = static_cast<quint64>(missing_at_start_ms_) * elapsed / progress;
  const quint32 total = total64 > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<quint32>(total64);
  const quint32 download_left = total - elapsed;  // total >= elapsed: progress <= missing at start
  const quint32 length = movie_->GetMovieLength();
  const quint32 play_left = length > start_ms_ ? length - start_ms_ : 0;
  return download_left >= play_left ? download_left - play_left : 0;
}

// The texts keep the controller's translation context: they are part of its
// buffering message.
QString FormatWaitDuration(quint32 wait_ms) {
  const quint32 hours = wait_ms / 3600000;
  const quint32 minutes = (wait_ms / 60000) % 60;
  const quint32 seconds = (wait_ms / 1000) % 60;
  if (hours > 24) return QCoreApplication::translate("EventController", "more than a day");
  QString text;
  if (hours >= 1) {
    text += hours == 1 ? QCoreApplication::translate("EventController", "1 hour")
                       : QCoreApplication::translate("EventController", "%1 hours").arg(hours);
  }
  if (minutes >= 1) {
    if (hours >= 1) text += QLatin1Char(' ');
    text += minutes == 1
                ? QCoreApplication::translate("EventController", "1 minute")
                : QCoreApplication::translate("EventController", "%1 minutes").arg(minutes);
  }
  if (hours == 0 && minutes == 0) {
    text = seconds <= 1
               ? QCoreApplication::translate("EventController", "1 second")
               : QCoreApplication::translate("EventController", "%1 seconds").arg(seconds);
  }
  return text;
}
