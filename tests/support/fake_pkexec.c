/* Stands in for polkit's pkexec in tests. A test copies it into its scratch
 * tree as <scratch>/fakebin/pkexec, owned by root with the set-user-id bit,
 * and puts that folder first on PATH; then an unprivileged caller gets what
 * pkexec gives, a program run as root with PKEXEC_UID set to the caller's
 * uid and a fresh environment, but only for a program inside the scratch
 * tree (the folder above its own): any other program is refused with 127.
 *
 * Every call appends one line to <its folder>/pkexec.log: the caller's uid,
 * then the owner uid and the mode (octal) of the program asked for (or "-1 0"
 * when there is none), then the arguments; fields separated by one space,
 * each argument with "%", space, newline and other bytes outside the
 * printable ASCII range written as "%XX". When <its folder>/refuse exists the
 * call ends with 126 as a cancelled password prompt does, running nothing.
 *
 * A test holds the "prompt" open by making the FIFOs <its folder>/prompt and
 * <its folder>/answer: the stand-in writes "shown\n" into the first, then
 * waits until the test has opened and closed the second. Meanwhile its
 * process id is in <its folder>/prompt.pid. */
#define _GNU_SOURCE
#include <grp.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static void put_escaped(FILE* log, const char* text) {
  for (const unsigned char* c = (const unsigned char*)text; *c; ++c) {
    if (*c <= ' ' || *c >= 127 || *c == '%') {
      fprintf(log, "%%%02X", *c);
    } else {
      fputc(*c, log);
    }
  }
}

int main(int argc, char** argv) {
  char self[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return 127;
  self[length] = '\0';
  char* slash = strrchr(self, '/');
  if (slash == NULL) return 127;
  *slash = '\0'; /* self is now the fakebin folder */
  char scratch[PATH_MAX];
  snprintf(scratch, sizeof scratch, "%s", self);
  slash = strrchr(scratch, '/');
  if (slash == NULL || slash == scratch) return 127;
  *slash = '\0';

  const uid_t caller = getuid();
  struct stat info;
  const int found = argc >= 2 && stat(argv[1], &info) == 0;
  char path[PATH_MAX + 32];
  snprintf(path, sizeof path, "%s/pkexec.log", self);
  FILE* log = fopen(path, "a");
  if (log == NULL) return 127;
  fprintf(log, "%u %d %o", (unsigned)caller, found ? (int)info.st_uid : -1,
          found ? (unsigned)(info.st_mode & 07777) : 0u);
  for (int i = 1; i < argc; ++i) {
    fputc(' ', log);
    put_escaped(log, argv[i]);
  }
  fputc('\n', log);
  fclose(log);

  snprintf(path, sizeof path, "%s/prompt", self);
  struct stat fifo;
  if (stat(path, &fifo) == 0 && S_ISFIFO(fifo.st_mode)) {
    /* Its process id, for a test that fails before it answers. */
    char pid_path[PATH_MAX + 32];
    snprintf(pid_path, sizeof pid_path, "%s/prompt.pid", self);
    FILE* pid = fopen(pid_path, "w");
    if (pid != NULL) {
      fprintf(pid, "%d\n", (int)getpid());
      fclose(pid);
    }
    FILE* prompt = fopen(path, "w");
    if (prompt != NULL) {
      fputs("shown\n", prompt);
      fclose(prompt);
    }
    snprintf(path, sizeof path, "%s/answer", self);
    FILE* answer = fopen(path, "r");
    if (answer != NULL) {
      while (fgetc(answer) != EOF) {
      }
      fclose(answer);
    }
  }

  snprintf(path, sizeof path, "%s/refuse", self);
  if (access(path, F_OK) == 0) return 126;
  char program[PATH_MAX];
  const size_t scratch_length = strlen(scratch);
  if (!found || realpath(argv[1], program) == NULL || strncmp(program, scratch, scratch_length) != 0 ||
      program[scratch_length] != '/') {
    return 127;
  }

  /* pkexec's environment: a few fixed variables and PKEXEC_UID; the
   * sanitizers' options pass so that a sanitized program behaves as in the
   * rest of the tests. */
  const char* kept[] = {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"};
  char* values[4];
  for (int i = 0; i < 4; ++i) {
    const char* value = getenv(kept[i]);
    values[i] = value ? strdup(value) : NULL;
  }
  clearenv();
  for (int i = 0; i < 4; ++i)
    if (values[i]) setenv(kept[i], values[i], 1);
  setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 1);
  setenv("HOME", "/root", 1);
  char uid_text[32];
  snprintf(uid_text, sizeof uid_text, "%u", (unsigned)caller);
  setenv("PKEXEC_UID", uid_text, 1);
  if (setgroups(0, NULL) != 0 || setgid(0) != 0 || setuid(0) != 0) return 127;
  execv(program, argv + 1);
  return 127;
}
