// The audio engine through the real PulseAudio server of the test services
// (on a null sink of its own): a 440 Hz tone arrives at the sink's monitor, the volume
// reaches it, the position is what the sink has played (the tone heard),
// without the sink's latency, the pump pulls whole blocks, and a move of the position drops
// what was handed over before it.

#include <QTest>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include "platform/audio_engine.h"
#include "tests/support/audio_test_support.h"
#include "tests/support/wait.h"

// Under ThreadSanitizer: Qt Test's own watchdog thread (not built with it)
// is reported when the test ends.
extern "C" const char* __tsan_default_suppressions() { return "race:libQt6Test.so\n"; }
// The recorder is started by fork and exec; the child only runs exec.
extern "C" const char* __tsan_default_options() { return "die_after_fork=0"; }

using namespace platform;
using namespace std::chrono_literals;
using namespace audio_test;

namespace {

constexpr double kTone = 440.0;  // Hz
// What one call of the read callback asks for at most: a tenth of a second
// (the streams here leave decode_buffer_frames at 0).
constexpr unsigned int kBlockBytes = kRate / 10 * kFrameBytes;

struct ToneFeeder {
  std::atomic<int64_t> frames{0};
  std::atomic<double> tone{kTone};  // Hz
  std::atomic<int> calls{0};
  std::atomic<int> short_calls{0};  // calls that asked for less than a whole block
  int Read(void* buffer, unsigned int length) {
    ++calls;
    if (length != kBlockBytes) ++short_calls;
    auto* samples = static_cast<int16_t*>(buffer);
    const int64_t first = frames.load();
    const unsigned int count = length / kFrameBytes;
    const double hz = tone;
    for (unsigned int i = 0; i < count; ++i) {
      const auto v = static_cast<int16_t>(16000 * std::sin(2 * M_PI * hz * double(first + i) / kRate));
      for (int c = 0; c < kChannels; ++c) samples[i * kChannels + c] = v;
    }
    frames += count;
    return kAudioOk;
  }
  int64_t HandedOutMs() const { return frames.load() * 1000 / kRate; }
};

double Rms(const int16_t* x, int n) {
  double sum = 0;
  for (int i = 0; i < n; ++i) sum += double(x[i]) * x[i];
  return std::sqrt(sum / n);
}

// Plays `feeder` as a stereo 16-bit stream of `length` bytes (0: endless)
// through `system`; the sound and its channel come back through the out
// pointers. False (with a test failure) if the system refused.
bool PlayTone(AudioSystem* system, ToneFeeder* feeder, bool paused, unsigned int length, AudioSound** sound,
              AudioChannel** channel) {
  AudioStreamInfo info;
  info.channels = kChannels;
  info.sample_rate = kRate;
  info.length = length;
  info.read = [feeder](void* buffer, unsigned int bytes) { return feeder->Read(buffer, bytes); };
  if (!QTest::qCompare(system->CreateStream(info, sound), kAudioOk, "CreateStream", "kAudioOk", __FILE__, __LINE__)) {
    return false;
  }
  return QTest::qCompare(system->PlaySound(*sound, paused, channel), kAudioOk, "PlaySound", "kAudioOk", __FILE__,
                         __LINE__);
}

}  // namespace

class TestAudioPulse : public QObject {
  Q_OBJECT

  // Each test plays on a null sink of its own through a fresh system.
  std::unique_ptr<OwnSink> own_sink_;
  std::unique_ptr<AudioSystem> system_;

 private slots:
  void init() {
    qputenv("ZORVAN_AUDIO_SINK", "pulse");
    own_sink_ = std::make_unique<OwnSink>(QStringLiteral("zorvan_audio_test"));
    QVERIFY2(own_sink_->ok(), "pactl could not load a null sink");
    QCOMPARE(AudioSystem::Create(&system_), kAudioOk);
    QCOMPARE(system_->Init(32), kAudioOk);
  }
  void cleanup() {
    system_.reset();
    own_sink_.reset();
  }

  void toneReachesTheServerAndThePositionExcludesLatency() {
    AudioSystem* system = system_.get();
    // Record the sink's monitor, one channel at the stream's rate, once the
    // idle sink's head start has passed.
    MonitorRecorder recorder;
    QVERIFY2(recorder.Start(own_sink_->monitor()), "parec did not start");
    recorder.Settle();

    ToneFeeder feeder;
    AudioSound* sound = nullptr;
    AudioChannel* channel = nullptr;
    if (!PlayTone(system, &feeder, true, 0, &sound, &channel)) return;
    QCOMPARE(channel->SetVolume(1.0f), kAudioOk);
    std::this_thread::sleep_for(200ms);
    QCOMPARE(Position(channel), 0u);

    QCOMPARE(channel->SetPaused(false), kAudioOk);
    // Played until the position has passed 1.2 s, however long that takes
    // on a busy machine; it never goes back.
    unsigned int last = 0;
    bool monotonic = true;
    QVERIFY(recorder.RecordUntil(
        [&] {
          const unsigned int now = Position(channel);
          monotonic = monotonic && now >= last && system->Update() == kAudioOk;
          last = now;
          return now >= 1200;
        },
        kWaitForMs));
    QVERIFY(monotonic);
    // What the server holds is not counted as heard: the pump stays well
    // ahead of the position (and the tone heard, below, matches the position).
    const unsigned int position = Position(channel);
    const int64_t ahead = feeder.HandedOutMs() - position;
    QVERIFY2(ahead >= 80 && ahead <= 450, qPrintable(QStringLiteral("handed out %1 ms ahead").arg(ahead)));
    qInfo("position %u ms, handed out %lld ms ahead; %d calls of the read callback", position,
          static_cast<long long>(ahead), feeder.calls.load());
    // The pump is woken once a whole block can be handed over, not at each
    // request of the server: every call asks for a whole block.
    QCOMPARE(feeder.short_calls.load(), 0);

    // Paused, the position holds: a later count from the server may still
    // move it by a few ms as the cork settles (8 ms seen on a loaded
    // machine), never by as much as half a frame.
    QCOMPARE(channel->SetPaused(true), kAudioOk);
    const unsigned int held = Position(channel);
    std::this_thread::sleep_for(300ms);
    QVERIFY2(Position(channel) - held <= 20, qPrintable(QString::number(Position(channel) - held)));
    const unsigned int heard = Position(channel);

    // Volume 0: silence reaches the monitor once the sink's latency passed.
    // (Set before playing on, so that no more of the tone is heard however
    // long this thread waits between the two.)
    QCOMPARE(channel->SetVolume(0.0f), kAudioOk);
    QCOMPARE(channel->SetPaused(false), kAudioOk);
    recorder.Record(900);
    recorder.Stop();
    QCOMPARE(system->ReleaseSound(sound), kAudioOk);

    const int16_t* samples = recorder.samples();
    const int count = recorder.count();
    const int window = kRate / 10;  // 100 ms
    QVERIFY2(count > 15 * window, qPrintable(QStringLiteral("only %1 samples recorded").arg(count)));
    int tone_windows = 0;
    double tone_rms = 0;
    for (int start = 0; start + window <= count; start += window) {
      const double share = ToneShare(samples + start, window, kTone, kRate);
      const double rms = Rms(samples + start, window);
      if (share > 0.9 && rms > 1000) {
        ++tone_windows;
        tone_rms = std::max(tone_rms, rms);
      }
      if (share > 0.9 && rms > 11200) {
        // A window wholly inside the tone: 88 zero crossings in 100 ms.
        int crossings = 0;
        for (int i = start + 1; i < start + window; ++i) crossings += (samples[i - 1] < 0) != (samples[i] < 0);
        QVERIFY2(std::abs(crossings - 88) <= 2, qPrintable(QString::number(crossings)));
      }
    }
    qInfo("%d windows of 100 ms with the tone, RMS %.0f; RMS after volume 0: %.1f", tone_windows, tone_rms,
          Rms(samples + count - 2 * window, 2 * window));
    // Whole windows of tone are what the pitch and level checks read. How
    // much of the tone was heard is counted below in 10 ms windows: where a
    // busy machine let the server run dry for a moment, the silence it played
    // cuts 100 ms windows without taking anything from the position.
    QVERIFY2(tone_windows >= 1, qPrintable(QStringLiteral("%1 windows with the tone").arg(tone_windows)));
    // The position counts only what the server has played: the monitor has
    // all of it, and at most the sink's render-ahead (its latency) more.
    // Counting what the server still held would put the position ahead of
    // the tone recorded. In 10 ms windows.
    int tone_ms = 0;
    for (int start = 0; start + kRate / 100 <= count; start += kRate / 100) {
      if (ToneShare(samples + start, kRate / 100, kTone, kRate) > 0.5 && Rms(samples + start, kRate / 100) > 1000) {
        tone_ms += 10;
      }
    }
    QVERIFY2(tone_ms >= int(heard) - 50 && tone_ms <= int(heard) + 500,
             qPrintable(QStringLiteral("tone heard for %1 ms, position %2 ms").arg(tone_ms).arg(heard)));
    // The full-scale tone was 16000 peak: about 11300 RMS.
    QVERIFY2(tone_rms > 9000 && tone_rms < 13000, qPrintable(QString::number(tone_rms)));
    const double tail = Rms(samples + count - 2 * window, 2 * window);
    QVERIFY2(tail < 50, qPrintable(QStringLiteral("RMS %1 after volume 0").arg(tail)));
  }

  // A seek (pause, move the position, play) drops what the pump had
  // handed over and the server still held: after the pause the new
  // position's sound (another tone) comes first, and the old tone is not
  // heard again.
  void setPositionDropsWhatWasHandedOver() {
    AudioSystem* system = system_.get();
    MonitorRecorder recorder;
    QVERIFY2(recorder.Start(own_sink_->monitor()), "parec did not start");
    recorder.Settle();

    ToneFeeder feeder;
    AudioSound* sound = nullptr;
    AudioChannel* channel = nullptr;
    if (!PlayTone(system, &feeder, false, 0, &sound, &channel)) return;
    // Paused while blocks of the first tone are queued: a pump that a busy
    // machine held back catches up first (a paused pump hands out nothing).
    QVERIFY(recorder.RecordUntil(
        [&] { return Position(channel) >= 600 && feeder.HandedOutMs() - Position(channel) >= 200; }, kWaitForMs));
    QCOMPARE(channel->SetPaused(true), kAudioOk);
    // Still queued after the pause took effect, however late that was: more
    // than two 50 ms windows of the first tone would be heard again below if
    // they were not dropped.
    const int64_t queued = feeder.HandedOutMs() - Position(channel);
    QVERIFY2(queued >= 100, qPrintable(QStringLiteral("%1 ms queued").arg(queued)));
    recorder.Record(300);
    feeder.tone = 2 * kTone;
    QCOMPARE(channel->SetPosition(Position(channel)), kAudioOk);
    QCOMPARE(channel->SetPaused(false), kAudioOk);
    recorder.Record(800);
    recorder.Stop();
    QCOMPARE(system->ReleaseSound(sound), kAudioOk);

    // Windows of 50 ms: the first tone, silence (the pause), then only the
    // second tone.
    const int16_t* samples = recorder.samples();
    const int window = kRate / 20;
    // The pause is the first silence of 200 ms or more (it lasts 300 ms): a
    // shorter one inside the first tone is the server running dry for a
    // moment on a busy machine.
    enum { kBefore, kFirstTone, kPaused, kSecondTone } phase = kBefore;
    int old_after_pause = 0;
    int silent_windows = 0;
    QString trace;  // a letter a window, for the failure message
    for (int start = 0; start + window <= recorder.count(); start += window) {
      const double rms = Rms(samples + start, window);
      const bool old_tone = rms > 1000 && ToneShare(samples + start, window, kTone, kRate) > 0.3;
      const bool new_tone = rms > 1000 && ToneShare(samples + start, window, 2 * kTone, kRate) > 0.9;
      silent_windows = rms < 50 ? silent_windows + 1 : 0;
      trace += old_tone ? 'o' : new_tone ? 'n' : rms < 50 ? '.' : '?';
      if (phase == kBefore && old_tone) phase = kFirstTone;
      if (phase == kFirstTone && silent_windows >= 4) phase = kPaused;
      if (phase >= kPaused && old_tone) ++old_after_pause;
      if (phase == kPaused && new_tone) phase = kSecondTone;
    }
    QVERIFY2(phase == kSecondTone, qPrintable(QStringLiteral("phase %1 at the end: %2").arg(phase).arg(trace)));
    QVERIFY2(old_after_pause == 0, qPrintable(QStringLiteral("%1 windows of the first tone after the pause: %2")
                                                  .arg(old_after_pause)
                                                  .arg(trace)));
  }

  // A stream shorter than the server's pre-buffer still plays to its end.
  void shortStreamPlaysToItsEnd() {
    AudioSystem* system = system_.get();
    // Started unpaused, the pump may hand out the whole stream and say "no
    // more data" while the server stream is still being uncorked; that must
    // not leave it waiting for its pre-buffer. Several streams in a row give
    // that ordering its chances.
    for (int round = 0; round < 6; ++round) {
      ToneFeeder feeder;
      AudioSound* sound = nullptr;
      AudioChannel* channel = nullptr;
      const unsigned int length = kRate * kFrameBytes * 6 / 100;  // 60 ms, less than the pre-buffer
      if (!PlayTone(system, &feeder, false, length, &sound, &channel)) return;
      // The fresh sink may first hold up to 2 s of its own (see above).
      WaitFor([&] { return Position(channel) >= 60; });
      QVERIFY2(Position(channel) == 60u, qPrintable(QStringLiteral("round %1: at %2 ms")
                                                        .arg(round).arg(Position(channel))));
      QCOMPARE(feeder.frames.load(), int64_t(kRate * 6 / 100));
      QCOMPARE(system->ReleaseSound(sound), kAudioOk);
    }
  }
};

QTEST_GUILESS_MAIN(TestAudioPulse)
#include "test_audio_pulse.moc"
