// CPU time the audio engine spends per second of sound, beside the
// `pacat` tool playing the same samples to the same server, and how far
// the engine's position strays from the wall clock while it plays.
//
//   scripts/build bench
//   scripts/with-services build/bench/bin/bench_audio_engine [SECONDS]
//
// Plays a 440 Hz stereo tone at 44100 Hz through PulseAudio (or the sink
// ZORVAN_AUDIO_SINK names; pacat always uses PulseAudio). Both sides get
// the same samples, made beforehand, and ask the server for 200 ms of
// latency.
//
// Two figures for each side, CPU time (user and system) from the kernel
// (getrusage for the engine, /proc/PID/task/*/schedstat and wait4 for
// pacat):
// - steady: the CPU time from 1 s after the first sound was heard to 0.5 s
//   before the end, on the engine's side; pacat's over the same stretch
//   of time after its start;
// - whole run: the engine from creating the system (connecting to the
//   server) to releasing the sound; pacat from its start to its exit (its
//   loading, connecting and draining included).
// The engine's figures count its own threads (the pump, libpulse's
// thread) and the time the caller's thread spends inside the engine's calls
// (GetPosition and Update every 50 ms, as the render thread polls); the
// caller's own sleeping and waking around those calls is not counted. The
// whole process's figure is printed beside it.

#include <dirent.h>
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
#include <ctime>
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
constexpr auto kSteadyFrom = 1000ms;  // after the sound started
constexpr auto kSteadyTo = 500ms;     // before its end

using Clock = std::chrono::steady_clock;

void Tone(int16_t* samples, int64_t first, size_t frames) {
  for (size_t i = 0; i < frames; ++i) {
    const auto v = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * double(first + int64_t(i)) / kRate));
    for (int c = 0; c < kChannels; ++c) samples[i * kChannels + c] = v;
  }
}

double Ms(const std::chrono::steady_clock::duration& d) { return std::chrono::duration<double, std::milli>(d).count(); }

// CPU time of all threads of process `pid` so far, ms (0 when it is gone).
double ProcessCpuMs(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (dir == nullptr) return 0;
  double ms = 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    if (FILE* f = std::fopen((tasks + "/" + entry->d_name + "/schedstat").c_str(), "r")) {
      unsigned long long ns = 0;
      if (std::fscanf(f, "%llu", &ns) == 1) ms += ns / 1e6;
      std::fclose(f);
    }
  }
  closedir(dir);
  return ms;
}

double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double RusageMs(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3 + usage.ru_stime.tv_sec * 1e3 +
         usage.ru_stime.tv_usec / 1e3;
}

// The engine's CPU time: the other threads of this process (ended ones
// included), and the time of this (the caller's) thread inside the
// engine's calls.
struct EngineCpu {
  double in_calls_ms = 0;  // this thread inside the engine's calls

  template <typename F>
  auto Call(F&& f) {
    const double before = ThreadCpuMs();
    auto result = f();
    in_calls_ms += ThreadCpuMs() - before;
    return result;
  }
  double EngineMs() const { return RusageMs(RUSAGE_SELF) - RusageMs(RUSAGE_THREAD) + in_calls_ms; }
  double ProcessMs() const { return RusageMs(RUSAGE_SELF); }
};

struct Figures {
  bool ok = false;
  double whole_ms = 0;          // CPU of the whole run
  double whole_process_ms = 0;  // the engine: with the caller's loop
  double steady_ms = 0;         // CPU of the steady stretch
  double steady_process_ms = 0;
  double steady_s = 0;          // its length, s
  double mean_error_ms = 0;     // |position − (wall time since sound began)|, averaged
  double max_error_ms = 0;
  long wakeups = 0;             // voluntary context switches of the engine's threads in the steady stretch
  // The steady stretch, counted from the start of playing (the engine's
  // unpause, pacat's start).
  Clock::duration steady_from{}, steady_to{};
};

// Voluntary context switches of every thread of `pid` but `except`.
long VoluntarySwitches(pid_t pid, pid_t except) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (dir == nullptr) return 0;
  long total = 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == except) continue;
    if (FILE* f = std::fopen((tasks + "/" + entry->d_name + "/status").c_str(), "r")) {
      char line[256];
      while (std::fgets(line, sizeof line, f)) {
        long n = 0;
        if (std::sscanf(line, "voluntary_ctxt_switches: %ld", &n) == 1) total += n;
      }
      std::fclose(f);
    }
  }
  closedir(dir);
  return total;
}

Figures RunEngine(int seconds, const std::vector<int16_t>& tone) {
  Figures run;
  EngineCpu cpu;
  const double whole_start = cpu.EngineMs();
  const double whole_process_start = cpu.ProcessMs();
  std::unique_ptr<AudioSystem> system;
  if (cpu.Call([&] { return AudioSystem::Create(&system); }) != kAudioOk ||
      cpu.Call([&] { return system->Init(32); }) != kAudioOk) {
    return run;
  }
  std::atomic<int64_t> frames{0};
  AudioStreamInfo info;
  info.channels = kChannels;
  info.sample_rate = kRate;
  info.length = static_cast<unsigned int>(seconds) * kRate * kChannels * 2;
  // The samples are made beforehand, as pacat reads them from a file.
  info.read = [&frames, &tone](void* buffer, unsigned int length) {
    const size_t count = length / (kChannels * 2);
    std::memcpy(buffer, tone.data() + frames.load() * kChannels, length);
    frames += static_cast<int64_t>(count);
    return 0;
  };
  AudioSound* sound = nullptr;
  AudioChannel* channel = nullptr;
  if (cpu.Call([&] { return system->CreateStream(info, &sound); }) != kAudioOk ||
      cpu.Call([&] { return system->PlaySound(sound, true, &channel); }) != kAudioOk) {
    return run;
  }
  const auto unpaused = Clock::now();
  cpu.Call([&] { return channel->SetPaused(false); });
  // The position leaves 0 when the first sound is heard; errors are
  // measured from then on, as the render thread's clock would see them.
  unsigned int position = 0;
  auto started = Clock::now();
  const auto give_up = started + 10s;
  while (position == 0 && Clock::now() < give_up) {
    std::this_thread::sleep_for(1ms);
    cpu.Call([&] { return channel->GetPosition(&position); });
  }
  started = Clock::now() - std::chrono::milliseconds(position);
  const auto steady_from = started + kSteadyFrom;
  const auto steady_to = started + std::chrono::seconds(seconds) - kSteadyTo;
  bool in_steady = false;
  Clock::time_point steady_began;
  double steady_start = 0, steady_process_start = 0;
  long switches_start = 0;
  const pid_t self = getpid();
  double error_sum = 0;
  int samples = 0;
  const unsigned int end_ms = static_cast<unsigned int>(seconds) * 1000;
  while (position < end_ms - 100) {
    std::this_thread::sleep_for(50ms);  // the render thread polls about this often
    cpu.Call([&] { return system->Update(); });
    cpu.Call([&] { return channel->GetPosition(&position); });
    const auto now = Clock::now();
    const double wall = Ms(now - started);
    const double error = std::abs(wall - position);
    error_sum += error;
    run.max_error_ms = std::max(run.max_error_ms, error);
    ++samples;
    if (!in_steady && now >= steady_from) {
      in_steady = true;
      steady_began = now;
      run.steady_from = now - unpaused;
      steady_start = cpu.EngineMs();
      steady_process_start = cpu.ProcessMs();
      switches_start = VoluntarySwitches(self, self);
    } else if (in_steady && run.steady_s == 0 && now >= steady_to) {
      run.steady_ms = cpu.EngineMs() - steady_start;
      run.steady_process_ms = cpu.ProcessMs() - steady_process_start;
      run.wakeups = VoluntarySwitches(self, self) - switches_start;
      run.steady_s = std::chrono::duration<double>(now - steady_began).count();
      run.steady_to = now - unpaused;
    }
    if (wall > end_ms + 5000) return run;
  }
  cpu.Call([&] { return system->ReleaseSound(sound); });
  // The caller's thread is the engine's until here; what follows is not.
  run.whole_ms = cpu.EngineMs() - whole_start;
  run.whole_process_ms = cpu.ProcessMs() - whole_process_start;
  system.reset();
  run.mean_error_ms = samples ? error_sum / samples : 0;
  run.ok = run.steady_s > 0;
  return run;
}

// pacat playing the same tone from a raw file: its CPU time over the
// stretch `engine` measured, at the same time after its start as after the
// engine's unpause (a server may take a head start before the first sound
// is heard, as the test services' null sink does, 2 s: the stretch then
// lies as far into playing on both sides), and over its whole run from
// wait4.
Figures RunPacat(const std::vector<int16_t>& samples, const Figures& engine) {
  Figures run;
  char path[] = "/tmp/bench_audio_engine.XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return run;
  const size_t bytes = samples.size() * 2;
  const bool written = write(fd, samples.data(), bytes) == static_cast<ssize_t>(bytes);
  close(fd);
  if (written) {
    std::string rate = "--rate=" + std::to_string(kRate);
    std::string channels = "--channels=" + std::to_string(kChannels);
    // The same latency the engine asks for, so that both keep as much
    // queued on the server.
    std::vector<char*> argv = {const_cast<char*>("pacat"), const_cast<char*>("--raw"),
                               const_cast<char*>("--format=s16le"), rate.data(), channels.data(),
                               const_cast<char*>("--latency-msec=200"), path, nullptr};
    pid_t pid = 0;
    const auto spawned = Clock::now();
    if (posix_spawnp(&pid, "pacat", nullptr, nullptr, argv.data(), environ) == 0) {
      std::this_thread::sleep_until(spawned + engine.steady_from);
      const auto began = Clock::now();
      const double start = ProcessCpuMs(pid);
      const long switches = VoluntarySwitches(pid, 0);
      std::this_thread::sleep_until(spawned + engine.steady_to);
      run.steady_ms = ProcessCpuMs(pid) - start;
      run.wakeups = VoluntarySwitches(pid, 0) - switches;
      run.steady_s = std::chrono::duration<double>(Clock::now() - began).count();
      int status = 0;
      rusage usage{};
      if (wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        run.whole_ms = usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3 + usage.ru_stime.tv_sec * 1e3 +
                       usage.ru_stime.tv_usec / 1e3;
        run.ok = run.steady_ms > 0;
      }
    }
  }
  unlink(path);
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 10;
  std::printf("bench_audio_engine: %d s of 44100 Hz stereo 16-bit sound\n", seconds);
  std::vector<int16_t> tone(static_cast<size_t>(seconds) * kRate * kChannels);
  Tone(tone.data(), 0, tone.size() / kChannels);
  const Figures engine = RunEngine(seconds, tone);
  if (!engine.ok) {
    std::fprintf(stderr, "bench_audio_engine: the engine could not play (no sound server?)\n");
    return 1;
  }
  const Figures pacat = RunPacat(tone, engine);
  std::printf("steady stretch, CPU ms per s of sound (voluntary wake-ups per s):\n");
  std::printf("  engine: %.2f (%.0f/s)   whole process with the caller's 50 ms loop: %.2f\n",
              engine.steady_ms / engine.steady_s, engine.wakeups / engine.steady_s,
              engine.steady_process_ms / engine.steady_s);
  if (pacat.ok) {
    std::printf("  pacat:  %.2f (%.0f/s)\n", pacat.steady_ms / pacat.steady_s, pacat.wakeups / pacat.steady_s);
    std::printf("  ratio engine/pacat: %.2f\n",
                (engine.steady_ms / engine.steady_s) / (pacat.steady_ms / pacat.steady_s));
  }
  std::printf("whole run, CPU ms (connecting and closing included):\n");
  std::printf("  engine: %.1f   whole process with the caller's loop: %.1f\n", engine.whole_ms,
              engine.whole_process_ms);
  if (pacat.ok) {
    std::printf("  pacat:  %.1f\n", pacat.whole_ms);
    std::printf("  ratio engine/pacat: %.2f\n", engine.whole_ms / pacat.whole_ms);
  } else {
    std::printf("  pacat:  not measured (pacat missing or failed)\n");
  }
  std::printf("position against the wall clock: mean error %.1f ms, largest %.1f ms\n", engine.mean_error_ms,
              engine.max_error_ms);
  return 0;
}
