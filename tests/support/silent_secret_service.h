// A private session bus on which the Secret Service takes every call and
// never answers (tests/support/silent_secret_service.cpp), for tests of what
// the player does while the keyring hangs. Started with fork and exec, so it
// can run before the application object exists: the bus address must be in
// DBUS_SESSION_BUS_ADDRESS before anything in the process opens the session
// bus. The bus has no service activation, so no real keyring daemon starts in
// the silent one's place. Both processes end with this object.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

class SilentSecretService {
 public:
  SilentSecretService() = default;
  SilentSecretService(const SilentSecretService&) = delete;
  SilentSecretService& operator=(const SilentSecretService&) = delete;
  ~SilentSecretService() {
    for (pid_t* pid : {&peer_pid_, &bus_pid_}) {
      if (*pid > 0) {
        kill(*pid, SIGKILL);
        waitpid(*pid, nullptr, 0);
      }
    }
    if (peer_out_ >= 0) close(peer_out_);
  }

  // Starts the bus and the silent service on it (`peer` is the path of the
  // silent_secret_service program); returns once the service owns its
  // name. False when either did not start.
  bool Start(const QString& peer) {
    if (!dir_.isValid()) return false;
    const QString config = dir_.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n  <type>session</type>\n  <listen>unix:dir=" +
               dir_.path().toUtf8() +
               "</listen>\n  <auth>EXTERNAL</auth>\n"
               "  <policy context=\"default\">\n    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
               "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n  </policy>\n</busconfig>\n");
    file.close();

    int fds[2];
    if (pipe(fds) != 0) return false;
    bus_pid_ = fork();
    if (bus_pid_ == 0) {
      close(fds[0]);
      const std::string config_arg = "--config-file=" + config.toStdString();
      const std::string print_arg = "--print-address=" + std::to_string(fds[1]);
      execlp("dbus-daemon", "dbus-daemon", config_arg.c_str(), "--nofork", print_arg.c_str(),
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    address_ = QString::fromUtf8(ReadLine(fds[0]));
    close(fds[0]);
    if (bus_pid_ < 0 || address_.isEmpty()) return false;

    if (pipe(fds) != 0) return false;
    peer_pid_ = fork();
    if (peer_pid_ == 0) {
      close(fds[0]);
      dup2(fds[1], STDOUT_FILENO);
      setenv("DBUS_SESSION_BUS_ADDRESS", address_.toUtf8().constData(), 1);
      const std::string program = peer.toStdString();
      execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    peer_out_ = fds[0];
    if (peer_pid_ < 0 || ReadLine(peer_out_) != "ready") return false;
    fcntl(peer_out_, F_SETFL, fcntl(peer_out_, F_GETFL) | O_NONBLOCK);
    return true;
  }

  // The bus to put into DBUS_SESSION_BUS_ADDRESS.
  QString Address() const { return address_; }

  // Every call the service took so far, "INTERFACE.MEMBER PATH", oldest
  // first.
  QStringList Calls() {
    char buffer[4096];
    ssize_t n;
    while ((n = read(peer_out_, buffer, sizeof(buffer))) > 0) output_.append(buffer, n);
    QStringList calls;
    for (const QByteArray& line : output_.split('\n')) {
      if (line.startsWith("call ")) calls.append(QString::fromUtf8(line.mid(5)));
    }
    return calls;
  }

 private:
  // One line from a blocking pipe, without its end; empty when the writer
  // ended first.
  static QByteArray ReadLine(int fd) {
    QByteArray line;
    char c;
    ssize_t n;
    while ((n = read(fd, &c, 1)) != 0) {
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (c == '\n') break;
      line.append(c);
    }
    return line.trimmed();
  }

  QTemporaryDir dir_;
  QString address_;
  pid_t bus_pid_ = -1;
  pid_t peer_pid_ = -1;
  int peer_out_ = -1;
  QByteArray output_;
};
