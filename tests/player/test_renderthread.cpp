// The render thread's state machine on fake movies, readers and decoders;
// sound, where a movie has it, goes to the audio engine's null sink.

#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <thread>

#include "platform/audio_engine.h"
#include "player/movieclock.h"
#include "player/renderthread.h"
#include "render_fakes.h"
#include "tests/player/render_thread_access.h"
#include "tests/support/audio_test_support.h"
#include "tests/support/manual_clock.h"

using namespace std::chrono_literals;
using State = RenderThread::State;

Q_DECLARE_METATYPE(RenderThread::State)

namespace {


// One movie, its fakes and a render thread on it.
struct Rig {
  explicit Rig(fake::MovieConfig config = {}, bool audio_off = false) : file(config) {
    thread = std::make_unique<RenderThread>(&owner, audio_off);
    thread->SetPlaybackReaderFactory([this](MovieFile* movie, unsigned read_ahead_ms) {
      read_ahead = read_ahead_ms;
      auto made = std::make_unique<fake::PlaybackReaderFake>(movie, file.c);
      made->buffered_ms = initial_buffered_ms;
      reader = made.get();
      return made;
    });
  }
  void Start() { thread->Initialize(&file, &audio, &video); }
  // Started and paused at 0 with its first picture shown.
  bool StartPaused() {
    Start();
    return WaitFor([&] { return RenderThreadTestAccess::Idle(*thread, RenderThread::PAUSED) && owner.LastShown() == 0; });
  }
  bool Settled(State state) {
    return WaitFor([&] { return RenderThreadTestAccess::Idle(*thread, state); });
  }
  // Paused with nothing left to do, showing frame `frame`.
  bool PausedShowing(int frame) {
    return WaitFor([&] { return RenderThreadTestAccess::Idle(*thread, RenderThread::PAUSED) && owner.LastShown() == frame; });
  }
  // Paused with nothing left to do, at `ms`.
  bool PausedAt(unsigned ms) {
    return WaitFor([&] { return RenderThreadTestAccess::Idle(*thread, RenderThread::PAUSED) && Time() == ms; });
  }
  unsigned Time() {
    unsigned ms = 0;
    thread->GetCurrentTime(&ms);
    return ms;
  }
  // Ends the thread and waits for it: what it told the owner is final then.
  void Destroy() { thread.reset(); }

  fake::MovieFileFake file;
  fake::VideoDecoderFake video;
  fake::AudioDecoderFake audio;
  fake::OwnerFake owner;
  std::atomic<fake::PlaybackReaderFake*> reader{nullptr};
  unsigned initial_buffered_ms = 2000;
  unsigned read_ahead = 0;
  std::unique_ptr<RenderThread> thread;
};

// The first error among the owner's events; empty when there is none.
QString FirstError(const QStringList& events) {
  for (const QString& event : events) {
    if (event.startsWith(QLatin1String("error"))) return event;
  }
  return QString();
}

// `command` asks for a place the reader has no data for yet: the thread moves
// the reader there, gives the seek up, moves it back to `from` and ends
// paused at `from`.
void ExpectSeekGivenUp(Rig& rig, const std::function<bool()>& command, unsigned from) {
  const size_t seeks = rig.reader.load()->Seeks().size();
  QVERIFY(command());
  QVERIFY(WaitFor([&] { return rig.reader.load()->Seeks().size() == seeks + 2; }));
  QCOMPARE(rig.reader.load()->Seeks().back(), from);
  QVERIFY(rig.Settled(RenderThread::PAUSED));
  QCOMPARE(rig.Time(), from);
}

enum Command { kPlay, kPause, kStop, kSeek, kStepForward, kStepBackward };

bool Apply(RenderThread* thread, Command command) {
  switch (command) {
    case kPlay: return thread->Play();
    case kPause: return thread->Pause();
    case kStop: return thread->Stop();
    case kSeek: return thread->Seek(800, false);
    case kStepForward: return thread->StepForward();
    case kStepBackward: return thread->StepBackward();
  }
  return false;
}

}  // namespace

class TestRenderThread : public QObject {
  Q_OBJECT

 private slots:
  void commandsBeforeAndDuringInitialBuffering() {
    Rig rig;
    unsigned ms = 0;
    int w = 0, h = 0;
    QVERIFY(!rig.thread->Play());
    QVERIFY(!rig.thread->Pause());
    QVERIFY(!rig.thread->Stop());
    QVERIFY(!rig.thread->Seek(100, false));
    QVERIFY(!rig.thread->StepForward());
    QVERIFY(!rig.thread->GetCurrentTime(&ms));
    QVERIFY(!rig.thread->GetDuration(&ms));
    QVERIFY(!rig.thread->GetVideoSize(&w, &h));
    QVERIFY(rig.thread->SetVolume(50));  // kept for the channel

    rig.initial_buffered_ms = 0;  // initial buffering waits for data
    rig.Start();
    QVERIFY(WaitFor([&] { return rig.reader.load() != nullptr; }));
    QCOMPARE(rig.read_ahead, 2000u);
    QCOMPARE(rig.thread->current_state(), RenderThread::INITIAL_BUFFERING);
    QVERIFY(!rig.thread->Play());
    QVERIFY(!rig.thread->Pause());
    QVERIFY(!rig.thread->Stop());
    QVERIFY(!rig.thread->StepForward());
    QVERIFY(!rig.thread->GetDuration(&ms));
    QVERIFY(!rig.thread->GetVideoSize(&w, &h));
    // A seek made now is carried out afterwards and ends paused there.
    QVERIFY(rig.thread->Seek(1000, false));
    QVERIFY(rig.thread->GetCurrentTime(&ms));
    QCOMPARE(ms, 1000u);
    rig.reader.load()->buffered_ms = 2000;
    QVERIFY(rig.Settled(RenderThread::PAUSED));
    QVERIFY(WaitFor([&] { return rig.owner.LastShown() == 25; }));
    QCOMPARE(rig.Time(), 1000u);
    QVERIFY(rig.thread->GetDuration(&ms));
    QCOMPARE(ms, 2000u);
    QVERIFY(rig.thread->GetVideoSize(&w, &h));
    QCOMPARE(w, 16);
    QCOMPARE(h, 16);
    QCOMPARE(rig.owner.Events(), QStringList{"initialized"});
    // The decoder was told the picture size before it was set up.
    QCOMPARE(rig.video.width_at_initialize, 16);
    QCOMPARE(rig.video.height_at_initialize, 16);
    QCOMPARE(rig.video.output_format.load(), kPixelFormatI420);
  }

  // Each command in each state the commands can meet after initialisation.
  // The seeking states are held by starving the reader; a seek goes to
  // 800 ms (frame 20), a step from 0 to frame 1 (40 ms) or stays at 0.
  void everyCommandInEveryState_data() {
    QTest::addColumn<State>("from");
    QTest::addColumn<int>("command");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<State>("to");
    QTest::addColumn<int>("time");  // ms, -1: not checked (playing)
    const State P = RenderThread::PAUSED, PL = RenderThread::PLAYING, S = RenderThread::STOPPED,
                SP = RenderThread::SEEKING_THEN_PAUSING, SPL = RenderThread::SEEKING_THEN_PLAYING,
                F = RenderThread::FAILED;
    struct Row {
      const char* name;
      State from;
      Command command;
      bool accepted;
      State to;
      int time;
    };
    const Row rows[] = {
        {"paused play", P, kPlay, true, PL, -1},
        {"paused pause", P, kPause, true, P, 0},
        {"paused stop", P, kStop, true, S, 0},
        {"paused seek", P, kSeek, true, P, 800},
        {"paused step forward", P, kStepForward, true, P, 40},
        {"paused step backward", P, kStepBackward, true, P, 0},
        {"playing play", PL, kPlay, true, PL, -1},
        {"playing pause", PL, kPause, true, P, -1},
        {"playing stop", PL, kStop, true, S, -1},
        {"playing seek", PL, kSeek, true, PL, -1},
        {"playing step forward", PL, kStepForward, false, PL, -1},
        {"playing step backward", PL, kStepBackward, false, PL, -1},
        {"stopped play", S, kPlay, true, PL, -1},
        {"stopped pause", S, kPause, true, P, 0},
        {"stopped stop", S, kStop, true, S, 0},
        {"stopped seek", S, kSeek, true, P, 800},
        {"stopped step forward", S, kStepForward, false, S, 0},
        {"stopped step backward", S, kStepBackward, false, S, 0},
        {"seeking to pause: play", SP, kPlay, true, PL, -1},
        {"seeking to pause: pause", SP, kPause, true, P, 400},
        {"seeking to pause: stop", SP, kStop, true, S, 400},
        {"seeking to pause: seek", SP, kSeek, true, P, 800},
        {"seeking to pause: step forward", SP, kStepForward, true, P, 440},
        {"seeking to pause: step backward", SP, kStepBackward, true, P, 360},
        {"seeking to play: play", SPL, kPlay, true, PL, -1},
        {"seeking to play: pause", SPL, kPause, true, P, 400},
        {"seeking to play: stop", SPL, kStop, true, S, 400},
        {"seeking to play: seek", SPL, kSeek, true, PL, -1},
        {"seeking to play: step forward", SPL, kStepForward, false, PL, -1},
        {"seeking to play: step backward", SPL, kStepBackward, false, PL, -1},
        {"failed play", F, kPlay, true, F, -1},
        {"failed pause", F, kPause, true, F, -1},
        {"failed stop", F, kStop, true, F, -1},
        {"failed seek", F, kSeek, true, F, -1},
        {"failed step forward", F, kStepForward, false, F, -1},
        {"failed step backward", F, kStepBackward, false, F, -1},
    };
    for (const Row& row : rows) {
      QTest::newRow(row.name) << row.from << static_cast<int>(row.command) << row.accepted << row.to << row.time;
    }
  }
  void everyCommandInEveryState() {
    QFETCH(State, from);
    QFETCH(int, command);
    QFETCH(bool, accepted);
    QFETCH(State, to);
    QFETCH(int, time);
    Rig rig;
    QVERIFY(rig.StartPaused());
    RenderThread& t = *rig.thread;
    switch (from) {
      case RenderThread::PLAYING: QVERIFY(t.Play()); break;
      case RenderThread::STOPPED: QVERIFY(t.Stop()); break;
      case RenderThread::SEEKING_THEN_PAUSING:
      case RenderThread::SEEKING_THEN_PLAYING:
        if (from == RenderThread::SEEKING_THEN_PLAYING) {
          QVERIFY(t.Play());
          QVERIFY(rig.Settled(RenderThread::PLAYING));
        }
        rig.reader.load()->buffered_ms = 0;
        QVERIFY(t.Seek(400, false));
        break;
      case RenderThread::FAILED:
        t.ReportError(2, QStringLiteral("broken"));
        break;
      default: break;
    }
    if (from == RenderThread::SEEKING_THEN_PAUSING || from == RenderThread::SEEKING_THEN_PLAYING) {
      // Held in the wait for data, past the settling.
      QVERIFY(WaitFor([&] { return rig.reader.load()->Seeks().size() == 3; }));
      QCOMPARE(t.current_state(), from);
    } else {
      QVERIFY(rig.Settled(from));
    }
    QCOMPARE(Apply(&t, static_cast<Command>(command)), accepted);
    rig.reader.load()->buffered_ms = 2000;
    // Idle() sees a request at once: a command that asked for another
    // state than `to` fails here without waiting.
    QVERIFY(rig.Settled(to));
    if (time >= 0) QVERIFY(WaitFor([&] { return rig.Time() == static_cast<unsigned>(time); }));
    rig.Destroy();
    if (to == RenderThread::FAILED) {
      QCOMPARE(rig.owner.Events(), (QStringList{"initialized", "error 2: broken"}));
    } else {
      QCOMPARE(rig.owner.Events(), QStringList{"initialized"});
    }
  }

  void playAtTheEndWaitsWithoutLeaving() {
    Rig rig;
    QVERIFY(rig.StartPaused());
    QVERIFY(rig.thread->Seek(5000, false));  // beyond the length: to the end
    QVERIFY(rig.PausedAt(2000));
    QVERIFY(WaitFor([&] { return rig.owner.LastShown() == 49; }));
    QVERIFY(rig.thread->Play());
    QVERIFY(rig.Settled(RenderThread::PLAYING));
    QCOMPARE(rig.Time(), 2000u);
    // The pause is carried out after the thread's playing pass at the end:
    // still at the end, and nothing reported on the way.
    QVERIFY(rig.thread->Pause());
    QVERIFY(rig.Settled(RenderThread::PAUSED));
    QCOMPARE(rig.Time(), 2000u);
    QCOMPARE(rig.owner.LastShown(), 49);
    QCOMPARE(rig.owner.Events(), QStringList{"initialized"});
  }

  // Frame steps on 29.97 frames a second move by whole frames (a frame is
  // 33.37 ms; ten steps of 33 ms would fall a third of a frame short).
  void framesStepByWholeFramesAndStopAtBothEnds() {
    fake::MovieConfig config;
    config.rate = 30000;
    config.scale = 1001;
    config.frames = 30;
    Rig rig(config);
    QVERIFY(rig.StartPaused());
    QVERIFY(rig.thread->StepBackward());  // at 0: stays at 0
    QVERIFY(rig.PausedAt(0));
    for (int i = 0; i < 10; ++i) QVERIFY(rig.thread->StepForward());  // builds on the pending target
    QVERIFY(rig.PausedAt(334));
    QVERIFY(WaitFor([&] { return rig.owner.LastShown() == 10; }));
    QVERIFY(rig.thread->StepBackward());
    QVERIFY(WaitFor([&] { return rig.owner.LastShown() == 9 && rig.Time() == 301; }));
    // At the end: stays at the end.
    QVERIFY(rig.thread->Seek(1001, false));
    QVERIFY(rig.PausedAt(1001));
    QVERIFY(rig.thread->StepForward());
    // Idle again only once the thread has carried the step out.
    QVERIFY(rig.Settled(RenderThread::PAUSED));
    QCOMPARE(rig.Time(), 1001u);
  }

  // A step forward decodes the packet after the picture on screen and shows
  // it, across a key frame too, without moving the reader; a step back is a
  // seek (from the key frame before its target).
  void stepForwardDecodesTheNextPacketOnly() {
    ManualClock now;  // outlives the thread that reads it
    fake::MovieConfig config;
    config.key_interval = 25;
    Rig rig(config);
    rig.thread->SetClockSource(now.Function());
    QVERIFY(rig.StartPaused());
    now.Advance(200);
    QVERIFY(rig.thread->Seek(880, false));  // frame 22, from key frame 0
    QVERIFY(rig.PausedShowing(22));
    const size_t seeks = rig.reader.load()->Seeks().size();
    for (int k = 23; k <= 27; ++k) {
      rig.video.ClearDecoded();
      rig.owner.ClearShown();
      QVERIFY(rig.thread->StepForward());
      QVERIFY(rig.PausedShowing(k));
      QCOMPARE(rig.video.Decoded(), std::vector<int>{k});
      QCOMPARE(rig.owner.Shown(), std::vector<int>{k});
      QCOMPARE(rig.Time(), static_cast<unsigned>(k * 40));
    }
    QCOMPARE(rig.reader.load()->Seeks().size(), seeks);
    rig.video.ClearDecoded();
    now.Advance(200);  // past the settling of the seek before the steps (steps have none)
    QVERIFY(rig.thread->StepBackward());
    QVERIFY(rig.PausedShowing(26));
    QCOMPARE(rig.reader.load()->Seeks().back(), 1040u);
    QCOMPARE(rig.video.Decoded(), (std::vector<int>{25, 26}));
  }

  // Where the next frame has not been downloaded, a step is a seek, given
  // up as any seek there: picture and time stay. Once it is there, the step
  // goes on.
  void stepForwardWhereTheDataHasNotArrived() {
    Rig rig;
    QVERIFY(rig.StartPaused());
    QVERIFY(rig.thread->Seek(400, false));
    QVERIFY(rig.PausedShowing(10));
    rig.file.downloaded_ms = 420;
    rig.reader.load()->not_ready_from_ms = 420;
    ExpectSeekGivenUp(rig, [&] { return rig.thread->StepForward(); }, 400);
    if (QTest::currentTestFailed()) return;
    QVERIFY(WaitFor([&] { return rig.owner.LastShown() == 10; }));
    rig.file.downloaded_ms = UINT32_MAX;
    rig.reader.load()->not_ready_from_ms = UINT32_MAX;
    QVERIFY(rig.thread->StepForward());
    QVERIFY(rig.PausedShowing(11));
    QCOMPARE(rig.Time(), 440u);
    const QString error = FirstError(rig.owner.Events());
    QVERIFY2(error.isEmpty(), qPrintable(error));
  }

  // Steps move the picture while the sound stands still; playing then
  // starts the sound at the picture's time. The null sink's clock stands
  // still until the test moves it, so the channel's position is the place
  // the sound starts from.
  void stepsThenPlayStartTheSoundAtThePicture() {
    audio_test::ManualAudioClock sink_clock;
    platform::SetNullSinkClock(&sink_clock);
    struct Uninstall {
      ~Uninstall() { platform::SetNullSinkClock(nullptr); }
    } uninstall;
    fake::MovieConfig config;
    config.sound = true;
    Rig rig(config);
    QVERIFY(rig.StartPaused());
    const size_t seeks = rig.reader.load()->Seeks().size();
    for (int k = 1; k <= 3; ++k) {
      QVERIFY(rig.thread->StepForward());
      QVERIFY(rig.PausedShowing(k));
    }
    QCOMPARE(rig.Time(), 120u);
    QCOMPARE(rig.reader.load()->Seeks().size(), seeks);  // the steps moved no reader
    QCOMPARE(rig.audio.Decoded(), std::vector<int>{});   // and no sound
    const int64_t sink_waits = sink_clock.Waits();
    QVERIFY(rig.thread->Play());
    QVERIFY(WaitFor([&] { return !rig.audio.Decoded().empty() && RenderThreadTestAccess::Idle(*rig.thread, RenderThread::PLAYING); }));
    // The sound starts once the channel is moved and unpaused and the sink
    // holds its first samples; only then is the clock moved below.
    QVERIFY(WaitFor([&] { return sink_clock.Waits() > sink_waits; }));
    QCOMPARE(rig.reader.load()->Seeks().back(), 120u);
    QCOMPARE(rig.audio.Decoded().front(), 3);  // the sound's packet at 120 ms
    QCOMPARE(rig.Time(), 120u);
    QCOMPARE(rig.owner.LastShown(), 3);
    // Both go on together from there.
    sink_clock.AdvanceMs(200);
    QVERIFY(WaitFor([&] { return rig.Time() >= 320 && rig.owner.LastShown() >= 8; }));
    QVERIFY(rig.owner.LastShown() <= static_cast<int>(rig.Time() / 40) + 1);
    // The reader went back to key frame 0 for the sound; the decoder was not
    // given those packets again.
    const std::vector<int> decoded = rig.video.Decoded();
    QVERIFY(std::is_sorted(decoded.begin(), decoded.end()));
    QVERIFY(std::adjacent_find(decoded.begin(), decoded.end()) == decoded.end());
    const QString error = FirstError(rig.owner.Events());
    QVERIFY2(error.isEmpty(), qPrintable(error));
  }

  // After a seek the picture shown is the one at the target, decoded from
  // the key frame before it; a burst of previews is carried out once.
  void seekDecodesFromTheKeyFrameAndShowsTheTarget() {
    ManualClock now;  // outlives the thread that reads it
    Rig rig;
    rig.thread->SetClockSource(now.Function());
    QVERIFY(rig.StartPaused());
    now.Advance(200);  // past the settling of any earlier seek
    rig.video.ClearDecoded();
    rig.owner.ClearShown();
    QVERIFY(rig.thread->Seek(280, false));  // frame 7; key frame 5
    QVERIFY(rig.PausedShowing(7));
    QCOMPARE(rig.video.Decoded(), (std::vector<int>{5, 6, 7}));
    QCOMPARE(rig.owner.Shown(), std::vector<int>{7});
    // With a preview: the key frame at once, then the target, and nothing
    // between them.
    now.Advance(200);
    rig.owner.ClearShown();
    rig.video.ClearDecoded();
    QVERIFY(rig.thread->Seek(360, true));  // frame 9; key frame 5
    QVERIFY(rig.PausedShowing(9));
    QCOMPARE(rig.owner.Shown(), (std::vector<int>{5, 9}));
    // The preview's key frame is the first picture of the run: not decoded twice.
    QCOMPARE(rig.video.Decoded(), (std::vector<int>{5, 6, 7, 8, 9}));

    now.Advance(200);
    rig.owner.ClearShown();
    const size_t seeks_before = rig.reader.load()->Seeks().size();
    QVERIFY(rig.thread->Seek(400, true));
    QVERIFY(WaitFor([&] { return rig.reader.load()->Seeks().size() == seeks_before + 1; }));
    // Within the settling of that one: held until 200 ms after the last.
    QVERIFY(rig.thread->Seek(600, true));
    QVERIFY(WaitFor([&] { return rig.owner.LastShown() == 15; }));
    now.Advance(199);
    QVERIFY(rig.thread->Seek(1200, true));
    QVERIFY(WaitFor([&] { return rig.owner.LastShown() == 30; }));
    // The thread marks the time of the new target right after its preview:
    // the next read of the clock.
    const qint64 reads = now.Reads();
    QVERIFY(WaitFor([&] { return now.Reads() > reads; }));
    now.Advance(199);
    // The settling loop reads the clock once a round: after these reads it
    // has seen 199 ms and, were it not waiting, it would have sought.
    const qint64 seen = now.Reads();
    QVERIFY(WaitFor([&] { return now.Reads() >= seen + 3; }));
    QCOMPARE(rig.reader.load()->Seeks().size(), seeks_before + 1);
    now.Advance(1);
    QVERIFY(rig.PausedAt(1200));
    // A preview (the key frame at or before the target) for each target.
    // The first seek, long after the one before, is carried out at once;
    // the rest of the burst once, for its last target.
    std::vector<int> previews = rig.owner.Shown();
    previews.erase(std::unique(previews.begin(), previews.end()), previews.end());
    QCOMPARE(previews, (std::vector<int>{10, 15, 30}));
    const std::vector<unsigned> seeks = rig.reader.load()->Seeks();
    QCOMPARE(std::vector<unsigned>(seeks.begin() + static_cast<long>(seeks_before), seeks.end()),
             (std::vector<unsigned>{400, 1200}));
  }

  // Opening asks for 0 twice and then plays. A seek to the time the thread
  // stands at is no part of a burst and is carried out at once; a seek
  // elsewhere right after it still settles.
  void seeksToTheCurrentTimeAreCarriedOutAtOnce() {
    fake::MovieConfig config;
    config.sound = false;  // timed by the movie clock, which stands still below
    ManualClock now;       // never moves unless told: a settling seek would wait for it
    Rig rig(config);
    rig.thread->SetClockSource(now.Function());
    QVERIFY(rig.StartPaused());
    const size_t before = rig.reader.load()->Seeks().size();
    QVERIFY(rig.thread->Seek(0, true));
    QVERIFY(rig.thread->Seek(0, false));
    QVERIFY(rig.thread->Play());
    QVERIFY(WaitFor([&] {
      return RenderThreadTestAccess::Idle(*rig.thread, RenderThread::PLAYING) &&
             rig.reader.load()->Seeks().size() > before;
    }));
    const std::vector<unsigned> seeks = rig.reader.load()->Seeks();
    for (size_t i = before; i < seeks.size(); ++i) QCOMPARE(seeks[i], 0u);

    QVERIFY(rig.thread->Seek(400, false));
    // Once the thread has taken the seek it reads the clock while it pauses
    // its own clock and then once a round of the settling: after these
    // reads it would have sought, were it not waiting.
    QVERIFY(WaitFor([&] { return rig.thread->current_state() == RenderThread::SEEKING_THEN_PLAYING; }));
    const qint64 reads = now.Reads();
    QVERIFY(WaitFor([&] { return now.Reads() >= reads + 4; }));
    QCOMPARE(rig.reader.load()->Seeks().size(), seeks.size());
    now.Advance(200);
    QVERIFY(WaitFor([&] { return rig.reader.load()->Seeks().back() == 400u; }));
    QVERIFY(rig.Settled(RenderThread::PLAYING));
  }

  // A seek that meets data that has not arrived is abandoned: time, reader
  // and picture stay where they were.
  void abandonedSeekKeepsTheCurrentPlace() {
    Rig rig;
    QVERIFY(rig.StartPaused());
    QVERIFY(rig.thread->Seek(440, false));
    QVERIFY(rig.PausedShowing(11));
    rig.reader.load()->not_ready_from_ms = 1000;
    rig.owner.ClearShown();
    ExpectSeekGivenUp(rig, [&] { return rig.thread->Seek(1500, false); }, 440);
    if (QTest::currentTestFailed()) return;
    QVERIFY(WaitFor([&] { return rig.owner.LastShown() == 11; }));
    // Playing on goes on from there.
    rig.owner.ClearShown();
    QVERIFY(rig.thread->Play());
    QVERIFY(WaitFor([&] { return rig.owner.LastShown() >= 13; }));
    QVERIFY(rig.owner.Shown().front() >= 11);
  }

  // Going back after an abandoned seek may meet data that has not arrived
  // either: the thread waits for it there, it does not fail.
  void returnAfterAbandonedSeekWaitsForData() {
    Rig rig;
    QVERIFY(rig.StartPaused());
    QVERIFY(rig.thread->Seek(440, false));
    QVERIFY(rig.PausedShowing(11));
    rig.reader.load()->not_ready_from_ms = 0;
    ExpectSeekGivenUp(rig, [&] { return rig.thread->Seek(1500, false); }, 440);
    if (QTest::currentTestFailed()) return;
    const QString error = FirstError(rig.owner.Events());
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // Once the data is there, playing goes on from that place.
    rig.reader.load()->not_ready_from_ms = UINT32_MAX;
    QVERIFY(rig.thread->Play());
    QVERIFY(WaitFor([&] { return rig.owner.LastShown() >= 13; }));
  }

  void initialFailuresAreReportedOnce_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("event");
    QTest::newRow("no reader") << "reader" << "error 3: Could not create a new movie reader.";
    QTest::newRow("audio decoder") << "audio" << "error 3: Could not initialize the audio decoder.";
    QTest::newRow("first seek not ready")
        << "not ready"
        << "error 2: The video is incomplete and could not be resumed.  Please try redownloading the video.";
    QTest::newRow("seek fails") << "seek" << "error 2: seek failed";
    QTest::newRow("first packet unreadable") << "packet" << "error 2: video packet unreadable";
    QTest::newRow("reader fails while buffering") << "buffering" << "error 2: gone";
    QTest::newRow("video decoder") << "video" << "error 2: Could not initialize the video decoder.  The file may be corrupt.";
  }
  void initialFailuresAreReportedOnce() {
    QFETCH(QString, fault);
    QFETCH(QString, event);
    fake::MovieConfig config;
    config.sound = fault == "audio";
    config.reader_fails = fault == "reader";
    Rig rig(config);
    rig.audio.refuse_initialize = fault == "audio";
    rig.video.refuse_initialize = fault == "video";
    if (fault == "buffering") rig.initial_buffered_ms = 0;
    rig.thread->SetPlaybackReaderFactory([&](MovieFile* movie, unsigned) -> std::unique_ptr<PlaybackReader> {
      auto made = std::make_unique<fake::PlaybackReaderFake>(movie, rig.file.c);
      if (fault == "not ready") made->not_ready_from_ms = 0;
      if (fault == "seek") made->seek_status = MovieFile::IO_ERROR;
      if (fault == "packet") made->video_status = MovieFile::INVALID_DATA;
      if (fault == "buffering") {
        made->buffered_ms = 0;
        made->SetError(QStringLiteral("gone"));
      }
      rig.reader = made.get();
      return made;
    });
    rig.Start();
    QVERIFY(WaitFor([&] { return rig.owner.Events().size() == 2; }));
    QCOMPARE(rig.owner.Events(), (QStringList{"not initialized", event}));
    QVERIFY(rig.Settled(RenderThread::FAILED));
    QVERIFY(rig.thread->Play());  // accepted without effect
    QVERIFY(RenderThreadTestAccess::Idle(*rig.thread, RenderThread::FAILED));
    rig.Destroy();
    QCOMPARE(rig.owner.Events(), (QStringList{"not initialized", event}));
  }

  // The owner resets the video at once when told the movie failed: the
  // reason still reaches it.
  void failedStartIsReportedWhenTheOwnerQuitsAtOnce() {
    fake::MovieConfig config;
    config.reader_fails = true;
    struct QuittingOwner : fake::OwnerFake {
      std::atomic<bool> failed{false};
      void NotifyInitialized(bool success) override {
        fake::OwnerFake::NotifyInitialized(success);
        if (!success) failed = true;
      }
    } quitting;
    fake::MovieFileFake file(config);
    fake::VideoDecoderFake video;
    fake::AudioDecoderFake audio;
    auto thread = std::make_unique<RenderThread>(&quitting, false);
    thread->Initialize(&file, &audio, &video);
    QVERIFY(WaitFor([&] { return quitting.failed.load(); }));
    thread.reset();
    QCOMPARE(quitting.Events(),
             (QStringList{"not initialized", "error 3: Could not create a new movie reader."}));
  }

  // An error the owner quits right after is still told: the request to
  // quit can reach the thread before it turned to the failed state.
  void errorIsToldWhenTheOwnerQuitsAtOnce() {
    for (int round = 0; round < 20; ++round) {
      Rig rig;
      QVERIFY(rig.StartPaused());
      rig.thread->ReportError(2, QStringLiteral("broken"));
      rig.Destroy();
      QCOMPARE(rig.owner.Events(), (QStringList{"initialized", "error 2: broken"}));
    }
  }

  void playbackFailures_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("event");
    QTest::newRow("video packet") << "packet" << "error 3: video packet unreadable";
    QTest::newRow("seek") << "seek" << "error 3: seek failed";
    QTest::newRow("audio packet") << "audio" << "error 3: audio packet unreadable [FMOD]";
    QTest::newRow("first error wins") << "two" << "error 3: video packet unreadable";
  }
  void playbackFailures() {
    QFETCH(QString, fault);
    QFETCH(QString, event);
    fake::MovieConfig config;
    config.sound = fault == "audio";
    Rig rig(config);
    QVERIFY(rig.StartPaused());
    fake::PlaybackReaderFake& reader = *rig.reader.load();
    if (fault == "packet" || fault == "two") reader.video_status = MovieFile::INVALID_DATA;
    if (fault == "audio") reader.audio_status = MovieFile::IO_ERROR;
    if (fault == "seek") {
      reader.seek_status = MovieFile::IO_ERROR;
      QVERIFY(rig.thread->Seek(500, false));
    } else {
      QVERIFY(rig.thread->Play());
    }
    QVERIFY(WaitFor([&] { return rig.owner.Events().size() == 2; }));
    if (fault == "two") rig.thread->ReportError(2, QStringLiteral("later"));
    QVERIFY(rig.Settled(RenderThread::FAILED));
    rig.Destroy();
    QCOMPARE(rig.owner.Events(), (QStringList{"initialized", event}));
  }

  // The destructor ends the thread from every state, and a failure that
  // comes while it waits is not reported.
  void quittingFromEveryState_data() {
    QTest::addColumn<QString>("where");
    for (const char* where : {"uninitialized", "initial buffering", "paused", "playing", "playing with sound",
                              "stopped", "seek waiting for data", "seek settling", "failed", "at the end",
                              "failure after quit"}) {
      QTest::newRow(where) << QString::fromLatin1(where);
    }
  }
  void quittingFromEveryState() {
    QFETCH(QString, where);
    fake::MovieConfig config;
    config.sound = where == "playing with sound";
    Rig rig(config);
    if (where == "initial buffering") {
      rig.initial_buffered_ms = 0;
      rig.Start();
      QVERIFY(WaitFor([&] { return rig.reader.load() != nullptr; }));
      // In the wait for data: it has asked the reader more than once.
      QVERIFY(WaitFor([&] { return rig.reader.load()->buffered_polls >= 2; }));
    } else if (where != "uninitialized") {
      QVERIFY(rig.StartPaused());
    }
    RenderThread& t = *rig.thread;
    if (where.startsWith("playing")) {
      QVERIFY(t.Play());
      QVERIFY(WaitFor([&] { return rig.Time() > 50; }));
    } else if (where == "stopped") {
      QVERIFY(t.Stop());
      QVERIFY(rig.Settled(RenderThread::STOPPED));
    } else if (where == "seek waiting for data") {
      rig.reader.load()->buffered_ms = 0;
      QVERIFY(t.Seek(500, false));
      QVERIFY(WaitFor([&] { return rig.reader.load()->Seeks().size() == 3; }));
    } else if (where == "seek settling") {
      QVERIFY(t.Seek(500, true));
      QVERIFY(t.Seek(600, true));
    } else if (where == "failed") {
      t.ReportError(3, QStringLiteral("x"));
      QVERIFY(rig.Settled(RenderThread::FAILED));
    } else if (where == "at the end") {
      QVERIFY(t.Seek(2000, false));
      QVERIFY(t.Play());
      QVERIFY(WaitFor([&] { return rig.Time() == 2000 && RenderThreadTestAccess::Idle(t, RenderThread::PLAYING); }));
    } else if (where == "failure after quit") {
      // The reader fails while the destructor is waiting: that failure
      // must not take the place of quitting.
      rig.reader.load()->fail_video_when = [&t] { return RenderThreadTestAccess::QuitRequested(t); };
      const int reads = rig.reader.load()->video_reads;
      QVERIFY(t.Play());
      QVERIFY(WaitFor([&] { return rig.reader.load()->video_reads > reads; }));
    }
    const QStringList before = rig.owner.Events();
    rig.Destroy();
    QCOMPARE(rig.owner.Events(), before);
  }

  // With sound, the clock is the channel's position; an underrun turns
  // into a seek to the current time, after which playing goes on.
  void underrunSeeksToTheCurrentTimeAndPlaysOn() {
    fake::MovieConfig config;
    config.sound = true;
    config.frames = 100;  // 4 s
    Rig rig(config);
    QVERIFY(rig.StartPaused());
    QVERIFY(rig.thread->SetVolume(40));
    QVERIFY(rig.thread->Play());
    QVERIFY(WaitFor([&] { return rig.Time() >= 300; }));
    const size_t seeks = rig.reader.load()->Seeks().size();
    rig.reader.load()->audio_status = MovieFile::DATA_NOT_READY;
    QVERIFY(WaitFor([&] { return rig.reader.load()->Seeks().size() > seeks; }));
    const unsigned at = rig.reader.load()->Seeks().back();
    QVERIFY(at >= 300);
    QVERIFY(rig.Settled(RenderThread::PLAYING));
    QVERIFY(WaitFor([&] { return rig.Time() >= at + 300; }));
    QVERIFY(rig.owner.LastShown() >= static_cast<int>(at / 40));
    QCOMPARE(rig.owner.Events(), QStringList{"initialized"});
  }

  // Without sound (no audio stream, or the no-audio flag) the movie clock
  // times the movie and there is no volume.
  void withoutSoundTheMovieClockTimesTheMovie_data() {
    QTest::addColumn<bool>("sound");
    QTest::addColumn<bool>("audio_off");
    QTest::newRow("no audio stream") << false << false;
    QTest::newRow("no-audio flag") << true << true;
  }
  void withoutSoundTheMovieClockTimesTheMovie() {
    QFETCH(bool, sound);
    QFETCH(bool, audio_off);
    fake::MovieConfig config;
    config.sound = sound;
    ManualClock now;  // outlives the thread that reads it
    Rig rig(config, audio_off);
    rig.thread->SetClockSource(now.Function());
    QVERIFY(rig.StartPaused());
    QVERIFY(!rig.thread->SetVolume(30));
    QVERIFY(rig.thread->Play());
    QVERIFY(rig.Settled(RenderThread::PLAYING));
    // Playing, the thread starts the movie clock (two reads) and then looks
    // at it at every pass: a move made before the start would be lost.
    // A read is counted before it returns, so the third after settling has
    // the start behind it.
    const qint64 reads = now.Reads();
    QVERIFY(WaitFor([&] { return now.Reads() >= reads + 3; }));
    QCOMPARE(rig.Time(), 0u);  // no time has passed
    now.Advance(400);
    QVERIFY(WaitFor([&] { return rig.owner.LastShown() == 10; }));  // 40 ms a frame
    QCOMPARE(rig.Time(), 400u);
    QVERIFY(rig.thread->Pause());
    QVERIFY(rig.Settled(RenderThread::PAUSED));
    now.Advance(100);
    QCOMPARE(rig.Time(), 400u);
  }

  // A thread that first looks at the clock when it is already past the end
  // (late on a busy machine) still ends the movie on its last picture.
  void lateLookAtTheEndShowsTheLastPicture() {
    ManualClock now;  // outlives the thread that reads it
    Rig rig;
    rig.thread->SetClockSource(now.Function());
    QVERIFY(rig.StartPaused());
    QVERIFY(rig.thread->Play());
    QVERIFY(rig.Settled(RenderThread::PLAYING));
    QCOMPARE(rig.owner.LastShown(), 0);
    // The clock jumps far past the end (the movie lasts 2000 ms) at every
    // look, from before the thread has started it until it has seen the end.
    QVERIFY(WaitFor([&] {
      now.Advance(5000);
      return rig.Time() == 2000;
    }));
    // The time is at the end before the last picture is decoded.
    QVERIFY(WaitFor([&] { return rig.owner.LastShown() == 49; }));
    QVERIFY(rig.Settled(RenderThread::PLAYING));
    QCOMPARE(rig.owner.Events(), QStringList{"initialized"});
  }

  void wrongSizedPicturesAreNotShown() {
    Rig rig;
    rig.video.wrong_size_at = 3;
    QVERIFY(rig.StartPaused());
    QVERIFY(rig.thread->Seek(120, false));  // frame 3
    QVERIFY(rig.PausedAt(120));
    // The next seek is carried out after the paused pass at frame 3: what
    // was shown before it is all that pass showed.
    QVERIFY(rig.thread->Seek(160, false));
    QVERIFY(WaitFor([&] { return rig.owner.LastShown() == 4; }));
    QCOMPARE(rig.owner.Shown(), (std::vector<int>{0, 4}));
  }

  // After a seek into the middle of a decoded stereo frame the sound starts
  // at the target's sample frame with left and right in their places.
  void soundResumesAtTheTargetSampleAfterASeek() {
    fake::MovieConfig config;
    config.sound = true;
    Rig rig(config);
    QVERIFY(rig.StartPaused());
    QVERIFY(rig.thread->Seek(1010, false));  // 10 ms into the audio packet at 1000 ms
    QVERIFY(rig.PausedAt(1010));
    std::vector<int16_t> pcm(64);
    QCOMPARE(RenderThreadTestAccess::ReadPcm(*rig.thread, pcm.data(), 128), platform::kAudioOk);
    const int first = 1010 * 8;  // sample frame of the target
    for (int i = 0; i < 32; ++i) {
      QCOMPARE(pcm[2 * i], static_cast<int16_t>(first + i));
      QCOMPARE(pcm[2 * i + 1], static_cast<int16_t>(-(first + i)));
    }
  }

  void movieClock() {
    ManualClock now;
    MovieClock clock(300, now.Function());
    QCOMPARE(clock.GetTime(), 0);
    now.Advance(50);  // a clock not yet started stands still
    QCOMPARE(clock.GetTime(), 0);
    clock.Start(1.0);
    now.Advance(120);
    QCOMPARE(clock.GetTime(), 120);
    clock.Pause();
    now.Advance(50);
    QCOMPARE(clock.GetTime(), 120);
    clock.SetTime(200);
    QCOMPARE(clock.GetTime(), 200);
    clock.Start(1.0);
    now.Advance(150);
    QCOMPARE(clock.GetTime(), 300);  // never past the length
    clock.SetTime(10);               // while running: goes on from there
    now.Advance(30);
    QCOMPARE(clock.GetTime(), 40);
    // A rate scales what passes from the moment it is set; whole ms are kept
    // at each reading.
    clock.Start(2.0);
    now.Advance(25);
    QCOMPARE(clock.GetTime(), 90);
    clock.Start(0.5);
    now.Advance(25);
    QCOMPARE(clock.GetTime(), 102);  // 12.5 ms, truncated
    clock.Pause();
    clock.Start(1.0);  // resumes where it stood, however long it was paused
    now.Advance(1);
    QCOMPARE(clock.GetTime(), 103);
  }
};

QTEST_GUILESS_MAIN(TestRenderThread)
#include "test_renderthread.moc"
