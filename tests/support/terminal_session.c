/* Runs a program as the foreground job of a terminal session of its own, the
 * way a shell with job control runs a command:
 *
 *   terminal_session TERMINAL PROGRAM [ARGUMENT...]
 *
 * It starts a new session whose controlling terminal is TERMINAL (the slave
 * side of a pseudo-terminal that the test holds the master side of), starts
 * PROGRAM in a process group of its own, makes that group the terminal's
 * foreground group and waits for it. Since this process stays in the session
 * as the group's parent, the group is not orphaned, so a stop that the test
 * sends through the terminal (TIOCSIG on the master) really stops PROGRAM.
 * It ends as PROGRAM ends: with its exit status, or by the same signal; a
 * stopped PROGRAM is waited for until it goes on and ends. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: terminal_session TERMINAL PROGRAM [ARGUMENT...]\n");
    return 127;
  }
  if (setsid() < 0) return 127;
  const int terminal = open(argv[1], O_RDWR); /* becomes the controlling terminal */
  if (terminal < 0) return 127;
  int go[2];
  if (pipe2(go, O_CLOEXEC) != 0) return 127;
  const pid_t child = fork();
  if (child < 0) return 127;
  if (child == 0) {
    setpgid(0, 0);
    close(go[1]);
    char byte;
    /* Waits until its group is the foreground one. */
    if (read(go[0], &byte, 1) != 1) _exit(127);
    close(terminal);
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  close(go[0]);
  setpgid(child, child);
  if (tcsetpgrp(terminal, child) != 0 || write(go[1], "x", 1) != 1) return 127;
  close(go[1]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  if (WIFSIGNALED(status)) {
    /* Ends by the same signal, without a core file of its own. */
    const struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    signal(WTERMSIG(status), SIG_DFL);
    raise(WTERMSIG(status));
    return 128 + WTERMSIG(status);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 127;
}
