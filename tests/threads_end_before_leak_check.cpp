// Linked into every test of the AddressSanitizer build.
//
// The leak check runs as the process exits. Qt's own threads (the D-Bus
// connection thread, for one) are stopped by static destructors that return
// once the thread has signalled its end, while it is still ending: the
// thread's last reference to its thread data goes a moment later. A check
// that comes first reports that data as leaked, in one run out of many.
//
// The handler below is registered before main(), so it runs after every
// static destructor registered since and before the check, which was
// registered when the process started. It waits until the other threads have
// gone, or until their number has stayed the same for 200 ms (threads of
// libraries that never end theirs), or for at most 2 s.

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>

namespace {

int ThreadCount() {
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return 1;
  int count = 0;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(tasks);
  return count;
}

void WaitForEndingThreads() {
  constexpr useconds_t kStepUs = 10000;
  constexpr int kSteadySteps = 20;  // 200 ms
  constexpr int kMaxSteps = 200;    // 2 s
  int last = ThreadCount();
  int steady = 0;
  for (int step = 0; step < kMaxSteps && last > 1 && steady < kSteadySteps; ++step) {
    usleep(kStepUs);
    const int now = ThreadCount();
    steady = now == last ? steady + 1 : 0;
    last = now;
  }
}

const bool registered = std::atexit(WaitForEndingThreads) == 0;

}  // namespace
