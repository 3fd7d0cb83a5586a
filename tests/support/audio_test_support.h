// Shared by the sound tests: the stream format they feed, the channel's
// position, a null sink of the test's own on the PulseAudio server, a
// recorder of that sink's monitor, and a measure of how much of a recording
// is one tone.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QtGlobal>

#include <cmath>
#include <atomic>
#include <cstdint>

#include "platform/audio_engine.h"
#include "tests/support/run_program.h"
#include "tests/support/spawned_process.h"

namespace audio_test {

// The streams the tests play: 44100 Hz, stereo, 16-bit samples.
constexpr int kRate = 44100;
constexpr int kChannels = 2;
constexpr int kFrameBytes = kChannels * 2;

// The channel's position in ms; a failure is logged and reads as 0.
inline unsigned int Position(platform::AudioChannel* channel) {
  unsigned int ms = 0;
  const platform::AudioResult result = channel->GetPosition(&ms);
  if (result != platform::kAudioOk) qWarning("GetPosition: %d", result);
  return ms;
}

// A clock for the null sink that the test moves by hand: install it with
// platform::SetNullSinkClock before the channel is made. The sink looks at it
// again every ms of real time while it waits for room.
class ManualAudioClock : public platform::AudioClock {
 public:
  int64_t NowUs() override { return now_us_.load(); }
  int64_t RealWaitUs(int64_t) override {
    ++waits_;
    return 1000;
  }
  void AdvanceMs(int64_t ms) { now_us_ += ms * 1000; }
  // How often a sink on this clock has waited for room. A sink waits only
  // while it plays and holds samples written since its last flush: once the
  // count has grown after a start, the sink plays on from what it holds, and
  // a later AdvanceMs is played in full instead of being lost to the sink
  // starting again from the clock's present time.
  int64_t Waits() const { return waits_.load(); }

 private:
  std::atomic<int64_t> now_us_{1000000};
  std::atomic<int64_t> waits_{0};
};

// A null sink of this test's own on the server, so that other tests playing
// at the same time do not mix into the recording; libpulse plays to it by
// PULSE_SINK for as long as this object lives. `prefix` names the sink
// (with the process id after it).
class OwnSink {
 public:
  explicit OwnSink(const QString& prefix)
      : name_(QStringLiteral("%1_%2").arg(prefix).arg(QCoreApplication::applicationPid())) {
    QByteArray module;
    if (Run("pactl", {"load-module", "module-null-sink", "sink_name=" + name_}, &module)) {
      module_ = QString::fromLatin1(module).trimmed();
      qputenv("PULSE_SINK", name_.toLatin1());
    }
  }
  ~OwnSink() {
    if (module_.isEmpty()) return;
    qunsetenv("PULSE_SINK");
    Run("pactl", {"unload-module", module_});
  }
  OwnSink(const OwnSink&) = delete;
  OwnSink& operator=(const OwnSink&) = delete;

  bool ok() const { return !module_.isEmpty(); }
  QString monitor() const { return name_ + ".monitor"; }

 private:
  QString name_;
  QString module_;
};

// Records a sink's monitor with parec: one channel of 16-bit samples at
// kRate, with 20 ms latency so that what is played is heard at once.
class MonitorRecorder {
 public:
  ~MonitorRecorder() { Stop(); }

  // False when parec could not be started.
  bool Start(const QString& monitor) {
    return process_.Start("parec", {"-d", monitor, "--raw", "--format=s16le", "--rate=" + QString::number(kRate),
                                    "--channels=1", "--latency-msec=20"});
  }
  // An idle null sink first renders ahead by its largest latency (2 s)
  // before the recorder's low latency takes effect: lets that pass and drops
  // what came meanwhile.
  void Settle() {
    Record(2500);
    recorded_.clear();
  }
  // Waits up to `wait_ms` for more of the recording and keeps it.
  void Poll(int wait_ms) { process_.Read(&recorded_, wait_ms); }
  // Keeps recording for `ms`.
  void Record(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) Poll(20);
  }
  // Keeps recording until `done` holds (looked at every 20 ms or so);
  // false when it did not within `timeout_ms`.
  template <typename F>
  bool RecordUntil(F done, int timeout_ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
      if (timer.elapsed() > timeout_ms) return false;
      Poll(20);
    }
    return true;
  }
  // Ends parec and keeps the rest of what it recorded.
  void Stop() {
    if (!process_.running()) return;
    process_.Signal(SIGTERM);
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 3000 && process_.Read(&recorded_, 20)) {
    }
    process_.Stop(3000);
  }

  const int16_t* samples() const { return reinterpret_cast<const int16_t*>(recorded_.constData()); }
  int count() const { return static_cast<int>(recorded_.size() / 2); }

 private:
  SpawnedProcess process_;
  QByteArray recorded_;
};

// Share of a window's energy at `frequency` (1.0 for a pure tone there), by
// the Goertzel filter.
inline double ToneShare(const int16_t* x, int n, double frequency, int rate) {
  const double w = 2 * M_PI * frequency / rate;
  const double coefficient = 2 * std::cos(w);
  double s1 = 0, s2 = 0, energy = 0;
  for (int i = 0; i < n; ++i) {
    const double s0 = x[i] + coefficient * s1 - s2;
    s2 = s1;
    s1 = s0;
    energy += double(x[i]) * x[i];
  }
  const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
  return energy > 0 ? power / (energy * n / 2) : 0;
}

}  // namespace audio_test
