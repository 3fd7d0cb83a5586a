// CPU time the audio engine spends per second of sound, beside the
// `pacat` tool playing the same samples to the same server, and how far
// the engine's position strays from the wall clock while it plays.
//
//   scripts/build bench
//   scripts/with-services build/bench/bin/bench_audio_engine [SECONDS]
//
// Plays a 440 Hz stereo tone at 44100 Hz through PulseAudio (or the sink
// ZORVAN_AUDIO_SINK names; pacat always uses PulseAudio).

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio_engine.h"

extern char** environ;

using namespace platform;
using namespace std::chrono_literals;

namespace {

constexpr int kRate = 44100;
constexpr int kChannels = 2;

void Tone(int16_t* samples, int64_t first, size_t frames) {
  for (size_t i = 0; i < frames; ++i) {
    const auto v = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * double(first + int64_t(i)) / kRate));
    for (int c = 0; c < kChannels; ++c) samples[i * kChannels + c] = v;
  }
}

double CpuMs(const rusage& usage) {
  return usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3 + usage.ru_stime.tv_sec * 1e3 +
         usage.ru_stime.tv_usec / 1e3;
}

struct EngineRun {
  bool ok = false;
  double cpu_ms = 0;
  double mean_error_ms = 0;  // |position − (wall time since sound began)|, averaged
  double max_error_ms = 0;
};

EngineRun RunEngine(int seconds, const std::vector<int16_t>& tone) {
  EngineRun run;
  std::unique_ptr<AudioSystem> system;
  if (AudioSystem::Create(&system) != kAudioOk || system->Init(32) != kAudioOk) return run;
  std::atomic<int64_t> frames{0};
  AudioStreamInfo info;
  info.channels = kChannels;
  info.sample_rate = kRate;
  info.length = static_cast<unsigned int>(seconds) * kRate * kChannels * 2;
  // The samples are made beforehand, as pacat reads them from a file: only
  // the engine's own work is measured.
  info.read = [&frames, &tone](void* buffer, unsigned int length) {
    const size_t count = length / (kChannels * 2);
    std::memcpy(buffer, tone.data() + frames.load() * kChannels, length);
    frames += static_cast<int64_t>(count);
    return 0;
  };
  AudioSound* sound = nullptr;
  AudioChannel* channel = nullptr;
  if (system->CreateStream(info, &sound) != kAudioOk || system->PlaySound(sound, true, &channel) != kAudioOk) {
    return run;
  }
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  channel->SetPaused(false);
  // The position leaves 0 when the first sound is heard; errors are
  // measured from then on, as the render thread's clock would see them.
  unsigned int position = 0;
  auto started = std::chrono::steady_clock::now();
  const auto give_up = started + 10s;
  while (position == 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(1ms);
    channel->GetPosition(&position);
  }
  started = std::chrono::steady_clock::now() - std::chrono::milliseconds(position);
  double error_sum = 0;
  int samples = 0;
  const unsigned int end_ms = static_cast<unsigned int>(seconds) * 1000;
  while (position < end_ms - 100) {
    std::this_thread::sleep_for(50ms);  // the render thread polls about this often
    system->Update();
    channel->GetPosition(&position);
    const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    const double error = std::abs(wall - position);
    error_sum += error;
    run.max_error_ms = std::max(run.max_error_ms, error);
    ++samples;
    if (wall > end_ms + 5000) return run;
  }
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  system->ReleaseSound(sound);
  run.cpu_ms = CpuMs(after) - CpuMs(before);
  run.mean_error_ms = samples ? error_sum / samples : 0;
  run.ok = true;
  return run;
}

// pacat playing the same tone from a raw file; its CPU time from wait4.
double RunPacat(const std::vector<int16_t>& samples, bool* ok) {
  *ok = false;
  char path[] = "/tmp/bench_audio_engine.XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return 0;
  const size_t bytes = samples.size() * 2;
  const bool written = write(fd, samples.data(), bytes) == static_cast<ssize_t>(bytes);
  close(fd);
  double cpu = 0;
  if (written) {
    std::string rate = "--rate=" + std::to_string(kRate);
    std::string channels = "--channels=" + std::to_string(kChannels);
    // The same latency the engine asks for (its sink buffer is 150 to
    // 200 ms), so that both wake the server as often.
    std::vector<char*> argv = {const_cast<char*>("pacat"), const_cast<char*>("--raw"),
                               const_cast<char*>("--format=s16le"), rate.data(), channels.data(),
                               const_cast<char*>("--latency-msec=200"), path, nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "pacat", nullptr, nullptr, argv.data(), environ) == 0) {
      int status = 0;
      rusage usage{};
      if (wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        cpu = CpuMs(usage);
        *ok = true;
      }
    }
  }
  unlink(path);
  return cpu;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 10;
  std::printf("bench_audio_engine: %d s of 44100 Hz stereo 16-bit sound\n", seconds);
  std::vector<int16_t> tone(static_cast<size_t>(seconds) * kRate * kChannels);
  Tone(tone.data(), 0, tone.size() / kChannels);
  const EngineRun engine = RunEngine(seconds, tone);
  if (!engine.ok) {
    std::fprintf(stderr, "bench_audio_engine: the engine could not play (no sound server?)\n");
    return 1;
  }
  bool pacat_ok = false;
  const double pacat_cpu = RunPacat(tone, &pacat_ok);
  std::printf("engine: CPU %.1f ms (%.2f ms per s of sound)\n", engine.cpu_ms, engine.cpu_ms / seconds);
  if (pacat_ok) {
    std::printf("pacat:  CPU %.1f ms (%.2f ms per s of sound)\n", pacat_cpu, pacat_cpu / seconds);
    std::printf("ratio engine/pacat CPU: %.2f\n", pacat_cpu > 0 ? engine.cpu_ms / pacat_cpu : 0.0);
  } else {
    std::printf("pacat:  not measured (pacat missing or failed)\n");
  }
  std::printf("position against the wall clock: mean error %.1f ms, largest %.1f ms\n", engine.mean_error_ms,
              engine.max_error_ms);
  return 0;
}
