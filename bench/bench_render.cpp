// Playing through the render thread beside the mpv tool on the same movie,
// in the same run: CPU seconds per played second (ours / mpv's), and the
// largest offset between a presented picture's time and the movie clock.
//
// The movie (10 minutes, 1280x720, with sound) is made by the fixture maker
// once and kept under the build tree (bench_support.h). Our side: the render thread with the
// decoder module, sound to the audio engine's null sink, pictures to a
// display that only counts them. mpv: --vo=null --ao=null --length=SECONDS.
//
// Run: scripts/build bench, then build/bench/bin/bench_render [SECONDS]

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "bench/bench_support.h"
#include "common/ddmodule_wrapper.h"
#include "common/packet.h"
#include "moviefileparser/moviefile.h"
#include "moviefileparser/moviereader.h"
#include "player/render_thread_owner.h"
#include "player/renderthread.h"

namespace {

// Adds user and system time of `who` into seconds; RUSAGE_SELF counts every thread of this
// process. The microsecond parts are summed before dividing, e.g. 1 s 600000 us user plus 0 s
// 500000 us system gives 1 + 1.1 = 2.1 s.
double CpuSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Same bytes give the same key, so a presented picture can be matched to the picture decoded for
// it in the lookup pass.
size_t Hash(const char* data, int size) {
  return std::hash<std::string_view>{}(std::string_view(data, static_cast<size_t>(size)));
}

// Takes the place of the display: counts presented pictures and measures how far each one's movie
// time lies from the render thread's clock. Its public fields are atomics because the render
// thread writes them and main reads them.
class CountingDisplay final : public RenderThreadOwner {
 public:
  CountingDisplay(const QHash<size_t, unsigned>* times, int bytes) : times_(times), bytes_(bytes) {}
  // Stays 0 until the render thread reports, then 1 or -1; main polls it before playing.
  void NotifyInitialized(bool success) override { initialized = success ? 1 : -1; }
  void NotifyPlaybackError(int, const QString& message) override {
    std::fprintf(stderr, "playback error: %s\n", qPrintable(message));
  }
  void DisplayFrame(const unsigned char* picture) override {
    ++frames;
    unsigned clock = 0;
    // `thread` must be set before the render thread can present, which main does before
    // Initialize.
    thread.load()->GetCurrentTime(&clock);
    // Pictures whose bytes were not seen in the lookup pass count as unknown and add no offset.
    const auto found = times_->constFind(Hash(reinterpret_cast<const char*>(picture), bytes_));
    if (found == times_->constEnd()) {
      ++unknown;
      return;
    }
    // Cast before subtracting so a clock behind the picture still gives a positive distance: clock
    // 1000, picture 1040 gives 40.
    const int offset = std::abs(static_cast<int>(clock) - static_cast<int>(*found));
    if (offset > largest_offset) largest_offset = offset;
  }
  void GetPreferredPixelFormat(int* format) override { *format = kPixelFormatI420; }

  std::atomic<RenderThread*> thread{nullptr};
  std::atomic<int> initialized{0};
  std::atomic<int> frames{0};
  std::atomic<int> unknown{0};
  std::atomic<int> largest_offset{0};

 private:
  // Owned by main and filled before playback starts; only read here.
  const QHash<size_t, unsigned>* times_;
  // The length hashed per picture, which must equal the size the lookup pass hashed.
  const int bytes_;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // At least 1 s; default 20; a non-numeric argument gives atoi 0, hence 1.
  const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
  const QString build = QStringLiteral(ZORVAN_BUILD_DIR);
  const QString movie = bench::FixtureMovie10Min720p();
  if (movie.isEmpty()) {
    std::fprintf(stderr, "the fixture maker failed\n");
    return 1;
  }
  const QString module_path = build + "/bin/dd-macosx.x86.zll.4";

  // mpv first (before our threads start).
  QElapsedTimer wall;
  wall.start();
  // If exec fails the child leaves with 127 at once, so it never runs the rest of main; the parent
  // then fails on the exit status.
  const pid_t child = fork();
  if (child == 0) {
    const std::string length = std::to_string(seconds);
    const QByteArray path = movie.toLocal8Bit();
    execlp("mpv", "mpv", "--really-quiet", "--vo=null", "--ao=null", ("--length=" + length).c_str(),
           path.constData(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage mpv_usage{};
  // wait4 reports only mpv's own usage, kept apart from this process's CPU time.
  wait4(child, &status, 0, &mpv_usage);
  const double mpv_wall = static_cast<double>(wall.elapsed()) / 1000.0;
  const double mpv_cpu = static_cast<double>(mpv_usage.ru_utime.tv_sec + mpv_usage.ru_stime.tv_sec) +
                         static_cast<double>(mpv_usage.ru_utime.tv_usec + mpv_usage.ru_stime.tv_usec) / 1e6;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "mpv failed (status %d)\n", status);
    return 1;
  }

  // The pictures of the first seconds, to tell each presented one's time.
  std::unique_ptr<MovieFile> file(MovieFile::CreateMovieFileByExtension(movie));
  if (!file || file->Initialize() != MovieFile::OK) return 1;
  const int width = file->GetWidth(), height = file->GetHeight();
  QHash<size_t, unsigned> times;
  {
    // The lookup pass has its own module, reader and decoder, all gone at the end of this block,
    // before the CPU time of playback is sampled.
    std::unique_ptr<DDModuleWrapper> module(DDModuleWrapper::Load(module_path));
    if (!module) return 1;
    DecoderInterface* decoder = module->CreateDecoder(file->GetVideoCodec());
    std::unique_ptr<MovieReader> reader(file->CreateReader());
    Packet packet;
    // The first packet gives Initialize its data; Seek(0) then rereads from the start so that
    // packet is decoded too.
    reader->ReadVideoPacket(&packet);
    decoder->SetOutputFormat(kPixelFormatI420);
    decoder->SetOption(kDDOptionPictureWidth, width);
    decoder->SetOption(kDDOptionPictureHeight, height);
    if (!decoder->Initialize(file->GetVideoCodec(), static_cast<int>(packet.chunk_id), packet.data,
                             static_cast<int>(packet.size))) {
      return 1;
    }
    reader->Seek(0);
    // Two seconds past the played length, so pictures presented near the end are known: 20 s reads
    // packets up to 22000 ms.
    while (reader->ReadVideoPacket(&packet) == MovieFile::OK && packet.time_ms <= unsigned(seconds + 2) * 1000) {
      if (packet.size == 0 ||
          !decoder->Decode(static_cast<int>(packet.chunk_id), packet.data, static_cast<int>(packet.size))) {
        continue;
      }
      // QHash::insert replaces an existing key, so identical pictures keep the later time.
      times.insert(Hash(decoder->GetDecodedFrame(), decoder->GetDecodedFrameSize()), packet.time_ms);
    }
  }

  qputenv("ZORVAN_AUDIO_SINK", "null");
  std::unique_ptr<DDModuleWrapper> module(DDModuleWrapper::Load(module_path));
  DecoderInterface* audio = module->CreateDecoder(file->GetAudioCodec());
  DecoderInterface* video = module->CreateDecoder(file->GetVideoCodec());
  CountingDisplay display(&times, DDPictureByteSize(kPixelFormatI420, width, height));
  auto thread = std::make_unique<RenderThread>(&display, false);
  // Set before Initialize so DisplayFrame never sees a null thread.
  display.thread = thread.get();
  thread->Initialize(file.get(), audio, video);
  while (display.initialized == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (display.initialized < 0) return 1;
  // Covers every thread of this process from Play on, including this polling loop.
  const double cpu_before = CpuSeconds(RUSAGE_SELF);
  wall.restart();
  thread->Play();
  unsigned now = 0;
  // Ends when the movie clock reaches the length or GetCurrentTime returns false.
  while (thread->GetCurrentTime(&now) && now < unsigned(seconds) * 1000) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const double ours_cpu = CpuSeconds(RUSAGE_SELF) - cpu_before;
  const double ours_wall = static_cast<double>(wall.elapsed()) / 1000.0;
  // Stops the render thread before reading the counters; `display` is declared earlier, so it
  // outlives the thread.
  thread.reset();

  std::printf("render thread, %d s of a 1280x720 movie with sound (null sink, counting display):\n", seconds);
  std::printf("  ours: %.2f CPU s in %.2f s wall, %d pictures presented (%d unknown), largest A/V offset %d ms\n",
              ours_cpu, ours_wall, display.frames.load(), display.unknown.load(), display.largest_offset.load());
  const unsigned rate = file->GetVideoRate();
  // Half of one frame's duration: scale 1, rate 25 gives 1 * 1000 / 25 / 2 = 20 ms; a zero rate
  // gives 0.
  const unsigned half_frame_ms = rate == 0 ? 0 : file->GetVideoScale() * 1000 / rate / 2;
  std::printf("  largest offset of a presented picture from the movie clock: %d ms (goal <= half a frame, %u ms)\n",
              display.largest_offset.load(), half_frame_ms);
  std::printf("  mpv --vo=null --ao=null: %.2f CPU s in %.2f s wall\n", mpv_cpu, mpv_wall);
  std::printf("  CPU per played second: ours %.3f, mpv %.3f, ratio %.2f (goal <= 1.0)\n", ours_cpu / seconds,
              mpv_cpu / seconds, ours_cpu / mpv_cpu);
  return 0;
}
