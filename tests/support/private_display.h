// For interface tests that move the pointer, activate windows or go full
// screen: runs the test on an X server of its own (and, when
// ZORVAN_TEST_WINDOW_MANAGER names one, under that window manager), so tests
// running in parallel on the shared display cannot take the focus or the
// pointer from each other. Use ZORVAN_PRIVATE_DISPLAY_MAIN(TestClass) in place
// of QTEST_MAIN, or call StartServer() first thing in main(). A test whose
// server (or manager) does not start fails: it never falls back to the
// shared display.
#pragma once

#include <QApplication>
#include <QByteArray>
#include <QTest>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace private_display {

inline pid_t& ServerPid() {
  static pid_t pid = 0;
  return pid;
}
inline pid_t& ManagerPid() {
  static pid_t pid = 0;
  return pid;
}

inline void StopAll() {
  for (pid_t* pid : {&ManagerPid(), &ServerPid()}) {
    if (*pid > 0) {
      kill(*pid, SIGTERM);
      waitpid(*pid, nullptr, 0);
      *pid = 0;
    }
  }
}

// A test that asked for a display of its own does not run without it: on the
// shared display it would type keys and move windows where other tests run.
// Says why on stderr and ends the process with status 1.
[[noreturn]] inline void Fail(const std::string& why) {
  std::fprintf(stderr,
               "private_display: %s; this test needs an X server of its own and does not run on the "
               "shared one\n",
               why.c_str());
  std::fflush(stderr);
  StopAll();
  std::exit(1);
}

// How a child that ended before it was ready ended, for Fail().
inline std::string EndOf(const char* program, int status) {
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) return std::string(program) + " could not be run";
  if (WIFEXITED(status)) return std::string(program) + " exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string(program) + " was killed by signal " + std::to_string(WTERMSIG(status));
  return std::string(program) + " ended";
}

// Stops what StartServer and StartWindowManager started when the process
// that started them exits (not when a forked child of it does).
inline void StopAtExit() {
  static const pid_t owner = getpid();
  static bool registered = false;
  if (registered) return;
  registered = true;
  std::atexit([] {
    if (getpid() == owner) StopAll();
  });
}

// Starts Xvfb on a free display (it reports the number through a pipe) and
// points DISPLAY at it until StopAll() or the end of the process. When Xvfb
// does not start, the process ends with status 1 (Fail).
inline void StartServer() {
  int fds[2];
  if (pipe(fds) != 0) Fail(std::string("no pipe for Xvfb: ") + std::strerror(errno));
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten",
           "tcp", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  if (pid < 0) {
    const int error = errno;
    close(fds[0]);
    Fail(std::string("Xvfb could not be started: ") + std::strerror(error));
  }
  ServerPid() = pid;
  StopAtExit();
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ServerPid() = 0;
      Fail("Xvfb did not start: " + EndOf("Xvfb", status));
    }
    Fail("Xvfb did not start: it closed its display pipe without naming a display");
  }
  setenv("DISPLAY", (":" + number).c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
}

// Starts `program` as the window manager of the private display and waits
// until it has taken over the screen. When it does not, the process ends
// with status 1 (Fail): the test is about windows under a manager.
inline void StartWindowManager(const QByteArray& program) {
  const pid_t pid = fork();
  if (pid == 0) {
    execlp(program.constData(), program.constData(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid < 0) {
    Fail("the window manager " + program.toStdString() + " could not be started: " + std::strerror(errno));
  }
  ManagerPid() = pid;
  StopAtExit();
  // Windows shown before the manager has taken over the screen may stay
  // unframed, so wait until it announces itself on the root window (EWMH).
  // The bound (60 s) only ends a manager that hangs on a loaded machine.
  for (int i = 0; i < 600; ++i) {
    if (std::system("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'") == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));  // its own set-up after that
      return;
    }
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ManagerPid() = 0;
      Fail("the window manager did not start: " + EndOf(program.constData(), status));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  Fail("the window manager " + program.toStdString() + " did not announce itself on the screen");
}

inline int Run(QObject* test, int argc, char** argv) {
  StartServer();
  const QByteArray manager = qgetenv("ZORVAN_TEST_WINDOW_MANAGER");
  if (!manager.isEmpty()) StartWindowManager(manager);
  int status = 0;
  {
    QApplication app(argc, argv);
    status = QTest::qExec(test, argc, argv);
  }
  StopAll();
  return status;
}

}  // namespace private_display

#define ZORVAN_PRIVATE_DISPLAY_MAIN(TestClass)                 \
  int main(int argc, char** argv) {                            \
    TestClass test;                                            \
    return private_display::Run(&test, argc, argv);            \
  }
