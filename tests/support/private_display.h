// For interface tests that move the pointer, activate windows or go full
// screen: runs the test on an X server of its own (and, when
// ZORVAN_TEST_WINDOW_MANAGER names one, under that window manager), so tests
// running in parallel on the shared display cannot take the focus or the
// pointer from each other. Use ZORVAN_PRIVATE_DISPLAY_MAIN(TestClass) in place
// of QTEST_MAIN.
#pragma once

#include <QApplication>
#include <QByteArray>
#include <QTest>
#include <csignal>
#include <cstdio>
#include <cstdlib>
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

// Starts Xvfb on a free display (it reports the number through a pipe) and
// points DISPLAY at it. Returns false when that fails; the shared display is
// used then.
inline bool StartServer() {
  int fds[2];
  if (pipe(fds) != 0) return false;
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
    close(fds[0]);
    return false;
  }
  ServerPid() = pid;
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) {
    StopAll();
    return false;
  }
  setenv("DISPLAY", (":" + number).c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
  return true;
}

inline void StartWindowManager(const QByteArray& program) {
  const pid_t pid = fork();
  if (pid == 0) {
    execlp(program.constData(), program.constData(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid > 0) ManagerPid() = pid;
  // Windows shown before the manager has taken over the screen may stay
  // unframed, so wait until it announces itself on the root window (EWMH),
  // for at most 20 s on a loaded machine.
  for (int i = 0; i < 200; ++i) {
    if (std::system("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'") == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));  // its own set-up after that
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::fprintf(stderr, "private_display: the window manager did not start\n");
}

inline int Run(QObject* test, int argc, char** argv) {
  const bool own = StartServer();
  if (!own) std::fprintf(stderr, "private_display: Xvfb did not start; using the shared display\n");
  const QByteArray manager = qgetenv("ZORVAN_TEST_WINDOW_MANAGER");
  if (own && !manager.isEmpty()) StartWindowManager(manager);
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
