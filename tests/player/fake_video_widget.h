// A video area that plays nothing but answers the controller as the video
// widget does: it keeps a position, a play/pause state and the commands it
// received, and reports the initialisation from another thread, as the render
// thread would.
#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <thread>

#include "moviefileparser/moviefile.h"
#include "player/video_loader_interface.h"
#include "player/video_playing_interface.h"

class FakeVideoWidget : public QWidget, public VideoPlayingInterface {
 public:
  // last_made points at the newest widget; the destructor clears it only if it is still this one,
  // so destroying an older widget leaves a newer one findable.
  FakeVideoWidget() { last_made = this; }
  ~FakeVideoWidget() override {
    if (last_made == this) last_made = nullptr;
  }

  // The test settings are copied into locals before the thread starts, so the thread never reads
  // members. The join means the loader hears the result, and on failure error 3, on another thread
  // before Initialize returns. movie must be non-null here.
  void Initialize(MovieFile* movie, DecoderInterface* audio, DecoderInterface* video,
                  VideoLoaderInterface* loader) override {
    movie_ = movie;
    audio_decoder = audio;
    video_decoder = video;
    loader_ = loader;
    duration_ms = movie->GetMovieLength();
    width = movie->GetWidth();
    height = movie->GetHeight();
    now_ms = 0;
    ++initialize_count;
    const bool ok = initialize_succeeds;
    const bool error_first = error_before_result;
    const QString error = failure_message;
    std::thread render([loader, ok, error_first, error] {
      if (!ok && error_first) loader->NotifyPlaybackError(3, error);
      loader->NotifyInitialized(ok);
      if (!ok && !error_first) loader->NotifyPlaybackError(3, error);
    });
    render.join();
  }
  // A rate is recorded only when a movie is set; otherwise the call fails and leaves no trace.
  bool Play(double rate) override {
    if (movie_ == nullptr) return false;
    playing = true;
    play_rates.append(rate);
    return true;
  }
  bool Pause() override {
    if (movie_ == nullptr || refuse_pause) return false;
    playing = false;
    return true;
  }
  bool Stop() override { return movie_ != nullptr; }
  // Counters, recorded lists, now_ms and duration_ms survive a reset; only the movie, loader, play
  // state and size are cleared, so most later calls return false.
  bool Reset() override {
    movie_ = nullptr;
    loader_ = nullptr;
    playing = false;
    width = height = 0;
    ++reset_count;
    return true;
  }
  bool Seek(qint64 time) override {
    if (movie_ == nullptr) return false;
    // Clamped to [0, duration_ms]: with 1000 ms, a seek to 1500 leaves now_ms at 1000, while seeks
    // keeps the requested 1500.
    now_ms = qBound<qint64>(0, time, duration_ms);
    seeks.append(time);
    return true;
  }
  // Steps are counted even when there is no movie, though the call then returns false.
  bool StepForward() override {
    ++steps_forward;
    return movie_ != nullptr;
  }
  bool StepBackward() override {
    ++steps_backward;
    return movie_ != nullptr;
  }
  bool GetCurrentTime(qint64* time) override {
    if (movie_ == nullptr) return false;
    *time = now_ms;
    return true;
  }
  bool GetDuration(qint64* duration) override {
    if (movie_ == nullptr) return false;
    *duration = duration_ms;
    return true;
  }
  bool GetVideoSize(int* w, int* h) override {
    // Width is zeroed by Reset, so the size is unavailable until the next Initialize.
    if (movie_ == nullptr || width <= 0) return false;
    *w = width;
    *h = height;
    return true;
  }
  bool SetVolume(int percent) override {
    // The volume is stored even when the call fails for lack of a movie.
    volume = percent;
    return movie_ != nullptr;
  }
  bool DisplayText(const QString& text) override {
    // Texts are recorded with or without a movie.
    texts.append(text);
    return true;
  }

  MovieFile* movie() const { return movie_; }
  VideoLoaderInterface* loader() const { return loader_; }

  // Set by the test.
  bool initialize_succeeds = true;
  // A failed initialisation also reports this stop error, before or after
  // the result.
  QString failure_message = QStringLiteral("Render failure");
  bool error_before_result = false;
  bool refuse_pause = false;
  qint64 now_ms = 0;       // ms
  qint64 duration_ms = 0;  // ms
  int width = 0;
  int height = 0;

  // What the controller did.
  bool playing = false;
  QList<double> play_rates;
  QList<qint64> seeks;
  int steps_forward = 0;
  int steps_backward = 0;
  int volume = -1;
  int reset_count = 0;
  int initialize_count = 0;
  QStringList texts;
  DecoderInterface* audio_decoder = nullptr;
  DecoderInterface* video_decoder = nullptr;

  static inline FakeVideoWidget* last_made = nullptr;

 private:
  MovieFile* movie_ = nullptr;
  VideoLoaderInterface* loader_ = nullptr;
};
