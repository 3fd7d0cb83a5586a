// The privileged helper of ZRAuthorizedTaskManager, started through pkexec.
// It runs only the four file tools of ZRAuthorizedTasks.h on absolute paths,
// one request at a time, and waits for exactly the child it started.
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Shared/AutoUpdate/ZRAuthorizedTasks.h"

namespace {

// Reads one NUL-terminated string of at most `limit` bytes. False at end of
// input or on an overlong string.
bool ReadString(std::string* out, size_t limit) {
  out->clear();
  for (;;) {
    const int c = std::getchar();
    if (c == EOF) return false;
    if (c == '\0') return true;
    if (out->size() >= limit) return false;
    out->push_back(char(c));
  }
}

int Run(const std::vector<std::string>& argv) {
  if (!ZRIsAuthorizedTaskCommand(argv)) return -1;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // The tools must not answer on our protocol channel.
    dup2(STDERR_FILENO, STDOUT_FILENO);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  pid_t waited;
  do {
    waited = waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace

int main() {
  std::fputs(kZRAuthorizedHelperReady, stdout);
  std::fflush(stdout);
  std::string text;
  while (ReadString(&text, 4)) {
    char* end = nullptr;
    const unsigned long count = std::strtoul(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || count == 0 || count > kZRAuthorizedHelperMaxArgs) return 2;
    std::vector<std::string> argv(count);
    for (std::string& a : argv)
      if (!ReadString(&a, kZRAuthorizedHelperMaxArgLength)) return 2;
    std::printf("%d\n", Run(argv));
    std::fflush(stdout);
  }
  return 0;
}
