// Runs a tool (ffmpeg, ffprobe, openssl, tar, the fixture maker) for a test
// and waits for it, up to 120 s: true when it exited 0; its standard output
// goes to *out when asked. It runs in `working_dir` when one is given, else
// in the test's. What it printed on failure is logged, and is kept in
// *errors when asked.
//
// The tool is started with posix_spawn, not QProcess: QProcess starts its
// child in a way (a child that shares the parent's memory until it runs the
// program) that leaves ThreadSanitizer ignoring every later access and lock
// of the thread that started it, so a test that makes its fixtures first
// would have its main thread unchecked, and every object it hands from one
// thread to another would look unordered.
#pragma once

#include <QByteArray>
#include <QDebug>
#include <QString>
#include <QStringList>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>
#include <vector>

extern char** environ;

// Starts `program` (looked up on PATH) with `args`: in the child, each
// descriptor of `to_child` becomes the standard descriptor beside it
// (0, 1 or 2), and the child runs in `working_dir` when one is given. Every
// descriptor of `to_child` is then closed here. The child's pid, or -1 when
// it could not be started.
inline pid_t SpawnTool(const QString& program, const QStringList& args, const std::vector<std::pair<int, int>>& to_child,
                       const QString& working_dir = QString()) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (const auto& [fd, standard] : to_child) posix_spawn_file_actions_adddup2(&actions, fd, standard);
  const QByteArray folder = working_dir.toLocal8Bit();
  if (!working_dir.isEmpty()) posix_spawn_file_actions_addchdir_np(&actions, folder.constData());
  std::vector<QByteArray> words;
  words.push_back(program.toLocal8Bit());
  for (const QString& arg : args) words.push_back(arg.toLocal8Bit());
  std::vector<char*> argv;
  for (QByteArray& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  for (const auto& [fd, standard] : to_child) close(fd);
  return spawned == 0 ? pid : -1;
}

inline bool Run(const QString& program, const QStringList& args, QByteArray* out = nullptr,
                const QString& working_dir = QString(), QByteArray* errors_out = nullptr) {
  constexpr int kLimitMs = 120000;  // ms
  int out_pipe[2];
  int err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return false;
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return false;
  }
  const int no_input = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (no_input < 0) {
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
    return false;
  }
  const pid_t pid = SpawnTool(program, args, {{no_input, 0}, {out_pipe[1], 1}, {err_pipe[1], 2}}, working_dir);
  QByteArray output;
  QByteArray errors;
  bool timed_out = false;
  if (pid > 0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLimitMs);
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_count = 2;
    while (open_count > 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      if (left <= 0) {
        timed_out = true;
        break;
      }
      if (poll(fds, 2, static_cast<int>(left)) < 0) continue;
      for (pollfd& fd : fds) {
        if (fd.fd < 0 || fd.revents == 0) continue;
        char buffer[65536];
        const ssize_t n = read(fd.fd, buffer, sizeof buffer);
        if (n > 0) {
          (&fd == &fds[0] ? output : errors).append(buffer, n);
        } else {
          fd.fd = -1;
          --open_count;
        }
      }
    }
  }
  close(out_pipe[0]);
  close(err_pipe[0]);
  if (pid < 0) {
    qWarning() << program << args << "could not be started";
    if (errors_out) *errors_out = "it could not be started";
    return false;
  }
  if (timed_out) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    qWarning() << program << args << errors.right(2000);
    if (errors_out) *errors_out = timed_out ? QByteArray("it did not end within 120 s") : errors;
    return false;
  }
  if (out) *out = output;
  return true;
}

#ifdef ZORVAN_SOURCE_DIR
// Runs tools/fixture_maker.py of this checkout: a command, its input (if
// any) and output, options.
inline bool RunFixtureMaker(const QStringList& args) {
  const QString maker = QStringLiteral(ZORVAN_SOURCE_DIR "/tools/fixture_maker.py");
  return Run(QStringLiteral("python3"), QStringList{maker} + args);
}
#endif
