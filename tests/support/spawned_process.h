// A tool that a test keeps running beside it (the test service, a recorder)
// and talks to through pipes: its standard output comes back through a pipe,
// its standard input is a pipe the test may close, its standard error is the
// test's own.
//
// Started with posix_spawn, not QProcess, for the reason run_program.h gives:
// after QProcess starts a child, ThreadSanitizer ignores the starting thread
// for the rest of the run.
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDebug>
#include <QString>
#include <QStringList>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "tests/support/run_program.h"

class SpawnedProcess {
 public:
  SpawnedProcess() = default;
  ~SpawnedProcess() { Stop(3000); }
  SpawnedProcess(const SpawnedProcess&) = delete;
  SpawnedProcess& operator=(const SpawnedProcess&) = delete;

  // Starts `program` (looked up on PATH) with `args`; false when it could not
  // be started.
  bool Start(const QString& program, const QStringList& args) {
    int in_pipe[2];
    int out_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) != 0) return false;
    if (pipe2(out_pipe, O_CLOEXEC) != 0) {
      close(in_pipe[0]);
      close(in_pipe[1]);
      return false;
    }
    pid_ = SpawnTool(program, args, {{in_pipe[0], 0}, {out_pipe[1], 1}});
    if (pid_ < 0) {
      close(in_pipe[1]);
      close(out_pipe[0]);
      qWarning() << program << args << "could not be started";
      return false;
    }
    in_ = in_pipe[1];
    out_ = out_pipe[0];
    return true;
  }

  bool running() const { return pid_ > 0; }

  // Waits up to `wait_ms` for output and appends what came to *into; false
  // once the tool's output has ended.
  bool Read(QByteArray* into, int wait_ms) {
    if (out_ < 0) return false;
    pollfd fd{out_, POLLIN, 0};
    if (poll(&fd, 1, wait_ms) <= 0) return true;
    char buffer[65536];
    const ssize_t n = read(out_, buffer, sizeof buffer);
    if (n > 0) {
      into->append(buffer, n);
      return true;
    }
    if (n < 0 && errno == EINTR) return true;
    close(out_);
    out_ = -1;
    return false;
  }

  // The first line of output (without its end), waiting up to `timeout_ms`;
  // false when the output ended or the time ran out before a whole line.
  bool ReadLine(QByteArray* line, int timeout_ms) {
    QDeadlineTimer deadline(timeout_ms);
    while (true) {
      const qsizetype end = pending_.indexOf('\n');
      if (end >= 0) {
        *line = pending_.left(end);
        pending_.remove(0, end + 1);
        return true;
      }
      if (deadline.hasExpired() || !Read(&pending_, static_cast<int>(deadline.remainingTime()))) return false;
    }
  }

  // Closes the tool's standard input.
  void CloseInput() {
    if (in_ >= 0) close(in_);
    in_ = -1;
  }

  void Signal(int signal) {
    if (pid_ > 0) kill(pid_, signal);
  }

  // Waits up to `timeout_ms` for the tool to end; true once it has (and has
  // been reaped).
  bool WaitForExit(int timeout_ms) {
    QDeadlineTimer deadline(timeout_ms);
    while (pid_ > 0) {
      int status = 0;
      const pid_t ended = waitpid(pid_, &status, WNOHANG);
      if (ended == pid_ || (ended < 0 && errno != EINTR)) {
        pid_ = -1;
        break;
      }
      if (deadline.hasExpired()) return false;
      usleep(10000);
    }
    CloseInput();
    if (out_ >= 0) close(out_);
    out_ = -1;
    return true;
  }

  // Closes the tool's input and lets it end on its own for up to
  // `grace_ms`, then kills it.
  void Stop(int grace_ms) {
    if (pid_ <= 0) return;
    CloseInput();
    if (!WaitForExit(grace_ms)) {
      Signal(SIGKILL);
      WaitForExit(grace_ms);
    }
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  QByteArray pending_;
};
