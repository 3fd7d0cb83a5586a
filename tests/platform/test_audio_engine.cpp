// The audio engine with the null sink: pacing by the clock, position,
// pause, set position, a failing read callback, the stream's end, released
// handles; and the PulseAudio sink's answer when no server is reachable.

#include <QTest>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "platform/audio_engine.h"
#include "tests/support/audio_test_support.h"
#include "tests/support/wait.h"

// Under ThreadSanitizer: Qt Test's own watchdog thread (not built with it)
// is reported when the test ends.
extern "C" const char* __tsan_default_suppressions() { return "race:libQt6Test.so\n"; }

using namespace platform;
using namespace std::chrono_literals;
using namespace audio_test;

namespace {

// Feeds a 440 Hz tone and records what it was asked for.
struct Feeder {
  std::atomic<int64_t> bytes{0};
  std::atomic<int> calls{0};
  std::atomic<int> fail_at_call{-1};  // answer kAudioErrNotReady from this call on
  std::mutex mutex;                    // guards threads
  std::set<std::thread::id> threads;

  int Read(void* buffer, unsigned int length) {
    {
      std::lock_guard lock(mutex);
      threads.insert(std::this_thread::get_id());
    }
    const int call = calls.fetch_add(1);
    if (fail_at_call >= 0 && call >= fail_at_call) return kAudioErrNotReady;
    auto* samples = static_cast<int16_t*>(buffer);
    const int64_t first = bytes.load() / kFrameBytes;
    for (unsigned int i = 0; i < length / kFrameBytes; ++i) {
      const auto v = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * double(first + i) / kRate));
      for (int c = 0; c < kChannels; ++c) samples[i * kChannels + c] = v;
    }
    bytes += length;
    return kAudioOk;
  }

  int64_t HandedOutMs() const { return bytes.load() / kFrameBytes * 1000 / kRate; }
};

}  // namespace

class TestAudioEngine : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<AudioSystem> system_;
  std::unique_ptr<Feeder> feeder_;
  std::unique_ptr<ManualAudioClock> clock_;

  AudioChannel* Play(Feeder* feeder, unsigned int length = 0, bool paused = false) {
    AudioStreamInfo info;
    info.length = length;
    info.channels = kChannels;
    info.sample_rate = kRate;
    info.read = [feeder](void* buffer, unsigned int bytes) { return feeder->Read(buffer, bytes); };
    AudioSound* sound = nullptr;
    if (system_->CreateStream(info, &sound) != kAudioOk) return nullptr;
    AudioChannel* channel = nullptr;
    if (system_->PlaySound(sound, paused, &channel) != kAudioOk) return nullptr;
    return channel;
  }

 private slots:
  void init() {
    qputenv("ZORVAN_AUDIO_SINK", "null");
    feeder_ = std::make_unique<Feeder>();
    QCOMPARE(AudioSystem::Create(&system_), kAudioOk);
    QCOMPARE(system_->Init(32), kAudioOk);
  }

  void cleanup() {
    system_.reset();  // its pumps read the clock until they end
    SetNullSinkClock(nullptr);
    clock_.reset();
  }

  // The null sinks opened from now on play by a clock the test moves.
  ManualAudioClock& InstallManualClock() {
    clock_ = std::make_unique<ManualAudioClock>();
    SetNullSinkClock(clock_.get());
    return *clock_;
  }

  // Until the pump has filled the sink: what was handed out (counted from
  // `offset_ms` of the stream) stands the sink's whole buffer ahead of what
  // was heard.
  bool WaitFull(AudioChannel* channel, int64_t offset_ms = 0) {
    return WaitFor([&] { return feeder_->HandedOutMs() - offset_ms - Position(channel) >= 200; });
  }

  void setUpAndErrors() {
    unsigned int version = 0;
    QCOMPARE(system_->GetVersion(&version), kAudioOk);
    QVERIFY(version >= 0x40302);

    std::unique_ptr<AudioSystem> fresh;
    QCOMPARE(AudioSystem::Create(&fresh), kAudioOk);
    AudioStreamInfo info;
    info.channels = 2;
    info.sample_rate = kRate;
    info.read = [](void*, unsigned int) { return 0; };
    AudioSound* sound = nullptr;
    QCOMPARE(fresh->CreateStream(info, &sound), kAudioErrUninitialized);
    QCOMPARE(fresh->Init(0), kAudioErrInvalidParam);

    struct Case {
      const char* what;
      int channels;
      int rate;
      bool callback;
    };
    for (const Case& c : {Case{"no channels", 0, kRate, true}, Case{"no rate", 2, 0, true},
                          Case{"no callback", 2, kRate, false}, Case{"nine channels", 9, kRate, true}}) {
      AudioStreamInfo bad;
      bad.channels = c.channels;
      bad.sample_rate = c.rate;
      if (c.callback) bad.read = [](void*, unsigned int) { return 0; };
      QVERIFY2(system_->CreateStream(bad, &sound) == kAudioErrInvalidParam, c.what);
      QVERIFY(sound == nullptr);
    }

    qputenv("ZORVAN_AUDIO_SINK", "alsa");
    QCOMPARE(AudioSystem::Create(&fresh), kAudioErrInvalidParam);
    QVERIFY(!fresh);
  }

  // The null sink consumes at the stream's rate by its clock: the position
  // is the time that passed, the pump stays at most the sink's buffer
  // (200 ms) ahead of it, and only one thread, not the caller's, runs the
  // callback.
  void nullSinkPacesByTheClock() {
    ManualAudioClock& clock = InstallManualClock();
    AudioChannel* channel = Play(feeder_.get());
    QVERIFY(channel);
    for (unsigned int step = 0; step < 12; ++step) {
      QVERIFY(WaitFull(channel));
      QCOMPARE(Position(channel), 100 * step);
      QCOMPARE(feeder_->HandedOutMs() - Position(channel), 200);
      clock.AdvanceMs(100);
    }
    QCOMPARE(Position(channel), 1200u);
    std::lock_guard lock(feeder_->mutex);
    QCOMPARE(feeder_->threads.size(), size_t(1));
    QVERIFY(*feeder_->threads.begin() != std::this_thread::get_id());
  }

  void pauseHoldsPositionAndCallbacks() {
    ManualAudioClock& clock = InstallManualClock();
    AudioChannel* channel = Play(feeder_.get(), 0, true);
    QVERIFY(channel);
    clock.AdvanceMs(150);
    std::this_thread::sleep_for(50ms);   // the pump would pull now if it did
    QCOMPARE(feeder_->calls.load(), 0);  // nothing is pulled while paused
    QCOMPARE(Position(channel), 0u);

    QCOMPARE(channel->SetPaused(false), kAudioOk);
    for (int i = 0; i < 3; ++i) {
      QVERIFY(WaitFull(channel));
      clock.AdvanceMs(100);
    }
    QCOMPARE(channel->SetPaused(true), kAudioOk);
    bool paused = false;
    QCOMPARE(channel->GetPaused(&paused), kAudioOk);
    QVERIFY(paused);
    QCOMPARE(Position(channel), 300u);
    const int calls = feeder_->calls.load();
    clock.AdvanceMs(300);
    std::this_thread::sleep_for(50ms);
    QCOMPARE(Position(channel), 300u);
    QCOMPARE(feeder_->calls.load(), calls);

    // What the sink held plays on from where it stood.
    QCOMPARE(channel->SetPaused(false), kAudioOk);
    clock.AdvanceMs(100);
    QCOMPARE(Position(channel), 400u);
  }

  void setPositionMovesTheStream() {
    ManualAudioClock& clock = InstallManualClock();
    AudioChannel* channel = Play(feeder_.get(), 0, false);
    QVERIFY(channel);
    for (int i = 0; i < 2; ++i) {
      QVERIFY(WaitFull(channel));
      clock.AdvanceMs(100);
    }
    QCOMPARE(Position(channel), 200u);

    // While paused, as a seek does it.
    QCOMPARE(channel->SetPaused(true), kAudioOk);
    QCOMPARE(channel->SetPosition(5000), kAudioOk);
    QCOMPARE(Position(channel), 5000u);
    const int64_t before = feeder_->HandedOutMs();
    QCOMPARE(channel->SetPaused(false), kAudioOk);
    for (int i = 0; i < 2; ++i) {
      QVERIFY(WaitFull(channel, before - 5000));
      clock.AdvanceMs(100);
    }
    QVERIFY(WaitFull(channel, before - 5000));
    QCOMPARE(Position(channel), 5200u);
    // The sink's old content was dropped: what was pulled since is the new
    // position's playing time and one full buffer.
    QCOMPARE(feeder_->HandedOutMs() - before, 400);

    // While playing.
    QCOMPARE(channel->SetPosition(1000), kAudioOk);
    QCOMPARE(Position(channel), 1000u);
  }

  // SetPaused(true) returns only after a running callback has returned,
  // and no callback starts afterwards until the channel is unpaused.
  void pauseWaitsForARunningCallback() {
    std::mutex mutex;
    std::condition_variable cv;
    bool inside = false, release = false;
    std::atomic<bool> callback_ended{false}, ended_when_paused{false}, pause_returned{false};
    std::atomic<bool> unpausing{false}, called_while_paused{false};
    std::atomic<int> calls{0};

    AudioStreamInfo info;
    info.channels = 1;
    info.sample_rate = 8000;
    info.read = [&](void* buffer, unsigned int length) {
      std::memset(buffer, 0, length);
      if (pause_returned && !unpausing) called_while_paused = true;
      if (calls.fetch_add(1) == 0) {
        std::unique_lock lock(mutex);
        inside = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
        callback_ended = true;
      }
      return 0;
    };
    AudioSound* sound = nullptr;
    QCOMPARE(system_->CreateStream(info, &sound), kAudioOk);
    AudioChannel* channel = nullptr;
    QCOMPARE(system_->PlaySound(sound, false, &channel), kAudioOk);
    {
      std::unique_lock lock(mutex);
      QVERIFY(cv.wait_for(lock, 3s, [&] { return inside; }));
    }
    std::thread pauser([&] {
      channel->SetPaused(true);
      ended_when_paused = callback_ended.load();
      pause_returned = true;
    });
    // The pauser has marked the channel paused and now waits for the
    // callback, which stays inside until released.
    QVERIFY(WaitFor([&] {
      bool paused = false;
      return channel->GetPaused(&paused) == kAudioOk && paused;
    }));
    QVERIFY(!pause_returned);
    {
      std::lock_guard lock(mutex);
      release = true;
    }
    cv.notify_all();
    pauser.join();
    QVERIFY(ended_when_paused);
    // Unpaused, the pump pulls again; no call came between the pause and this.
    const int after_pause = calls.load();
    unpausing = true;
    QCOMPARE(channel->SetPaused(false), kAudioOk);
    QVERIFY(WaitFor([&] { return calls.load() > after_pause; }));
    QVERIFY(!called_while_paused);
    QCOMPARE(system_->ReleaseSound(sound), kAudioOk);
  }

  // A callback that fills nothing stops the pulling: what was handed out
  // plays, then the position stands still; SetPosition starts it again.
  void failedCallbackStopsPulling() {
    feeder_->fail_at_call = 3;
    AudioChannel* channel = Play(feeder_.get());
    QVERIFY(channel);
    QVERIFY(WaitFor([&] { return feeder_->calls.load() > 3; }));
    // What was handed out plays to its end; the position stops there.
    QVERIFY(WaitFor([&] { return int64_t(Position(channel)) >= feeder_->HandedOutMs(); }));
    const unsigned int position = Position(channel);
    QCOMPARE(int64_t(position), feeder_->HandedOutMs());
    QCOMPARE(feeder_->calls.load(), 4);

    feeder_->fail_at_call = -1;
    QCOMPARE(channel->SetPosition(position), kAudioOk);
    QVERIFY(WaitFor([&] { return Position(channel) > position + 100; }));
  }

  // A stream of 300 ms: exactly its bytes are pulled and the position stops
  // at its end.
  void streamEndsAtItsLength() {
    const unsigned int length = kRate * kFrameBytes * 3 / 10;
    AudioChannel* channel = Play(feeder_.get(), length);
    QVERIFY(channel);
    QVERIFY(WaitFor([&] { return Position(channel) >= 300; }));
    std::this_thread::sleep_for(150ms);
    QCOMPARE(Position(channel), 300u);
    QCOMPARE(feeder_->bytes.load(), int64_t(length));

    // Moved back, it plays the rest again.
    QCOMPARE(channel->SetPosition(200), kAudioOk);
    QVERIFY(WaitFor([&] { return Position(channel) >= 300; }));
    QCOMPARE(feeder_->bytes.load(), int64_t(length + length / 3));
  }

  void releasedChannelAnswersInvalidHandle() {
    AudioStreamInfo info;
    info.channels = 2;
    info.sample_rate = kRate;
    info.read = [this](void* buffer, unsigned int length) { return feeder_->Read(buffer, length); };
    AudioSound* sound = nullptr;
    QCOMPARE(system_->CreateStream(info, &sound), kAudioOk);
    AudioChannel* channel = nullptr;
    QCOMPARE(system_->PlaySound(sound, false, &channel), kAudioOk);
    QVERIFY(WaitFor([&] { return Position(channel) > 50; }));
    AudioChannel* second = nullptr;
    QCOMPARE(system_->PlaySound(sound, false, &second), kAudioErrInvalidParam);  // one channel per sound

    QCOMPARE(system_->ReleaseSound(sound), kAudioOk);
    unsigned int position = 1234;
    QCOMPARE(channel->GetPosition(&position), kAudioErrInvalidHandle);
    QCOMPARE(position, 0u);
    QCOMPARE(channel->SetPaused(true), kAudioErrInvalidHandle);
    QCOMPARE(channel->SetPosition(0), kAudioErrInvalidHandle);
    QCOMPARE(channel->SetVolume(0.5f), kAudioErrInvalidHandle);
    QCOMPARE(system_->ReleaseSound(sound), kAudioErrInvalidHandle);
    const int calls = feeder_->calls.load();
    std::this_thread::sleep_for(150ms);
    QCOMPARE(feeder_->calls.load(), calls);
    QCOMPARE(system_->Update(), kAudioOk);
  }

  // Without a reachable server the PulseAudio sink fails Init (it does not
  // wait for one), so the caller can play silently on its own clock.
  void pulseWithoutServerFailsInit() {
    qputenv("ZORVAN_AUDIO_SINK", "pulse");
    const QByteArray server = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:/nonexistent/zorvan-no-server");
    std::unique_ptr<AudioSystem> pulse;
    QCOMPARE(AudioSystem::Create(&pulse), kAudioOk);
    QCOMPARE(pulse->Init(32), kAudioErrOutputInit);
    AudioSound* sound = nullptr;
    AudioStreamInfo info;
    info.channels = 2;
    info.sample_rate = kRate;
    info.read = [](void*, unsigned int) { return 0; };
    QCOMPARE(pulse->CreateStream(info, &sound), kAudioErrUninitialized);
    pulse.reset();
    if (server.isNull()) {
      qunsetenv("PULSE_SERVER");
    } else {
      qputenv("PULSE_SERVER", server);
    }
  }
};

QTEST_GUILESS_MAIN(TestAudioEngine)
#include "test_audio_engine.moc"
