/*
 * Decides whether a message is logged and writes it. ZRLog first asks Threshold, which fetches the
 * process name and the environment level on first use and keeps them. Write then formats the
 * arguments with ZRLogFormat and puts a local-time stamp, the process name and the pid in front.
 * The shared state is unlocked globals, which the ZRLogTesting hooks replace. ZRSystemLog skips
 * all of this and goes straight to syslog.
 */
#include "Shared/Logging/ZRLog.h"

#include <QFile>
#include <QSettings>

#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <optional>

#include "Shared/AutoUpdate/ZRUpdateLocations.h"

namespace {

constexpr unsigned kDefaultThreshold = 3;
constexpr int kProcessNameLength = 16;  // the kernel's command name, at most

// Set on first use on the main thread; no lock, like the callers.
std::optional<unsigned> g_environment_threshold;  // 0: not set
QString g_process_name;
bool g_have_process_name = false;
qint64 g_pid = 0;
std::function<QDateTime()> g_clock;
std::function<void(const QByteArray&)> g_output;
std::function<void(const QString&)> g_system_log_output;

// The environment is read once per process. A missing, non-numeric or zero value is kept as 0,
// which Threshold treats as not set; ZRLoggingLevel=" 7 " gives 7 after trimming.
unsigned EnvironmentThreshold() {
  if (!g_environment_threshold) {
    bool ok = false;
    const unsigned value = qEnvironmentVariable("ZRLoggingLevel").trimmed().toUInt(&ok);
    g_environment_threshold = ok ? value : 0u;
  }
  return *g_environment_threshold;
}

void FetchProcessName() {
  if (g_have_process_name) return;
  // A name that cannot be read stays empty; the pid is still recorded, and the name is not read
  // again.
  QFile comm(QStringLiteral("/proc/self/comm"));
  if (comm.open(QIODevice::ReadOnly)) {
    g_process_name = QString::fromUtf8(comm.read(kProcessNameLength).trimmed());
  }
  g_pid = ::getpid();
  g_have_process_name = true;
}

bool IsConversion(char c) { return c == '@' || c == 'd' || c == 'i' || c == 'u' || c == 's'; }

}  // namespace

// Walks the format byte by byte and puts one argument in place of each conversion. With {"3","x"},
// "%lu of %@" gives "3 of x". "%lll", "%l@", a lone trailing "%" or a missing argument fail.
bool ZRLogFormat(const char* format, std::initializer_list<QString> args, QString* out) {
  if (format == nullptr) return false;
  QString result;
  const QString* next = args.begin();
  // Literal bytes are collected and decoded together, so a multi-byte UTF-8 character in the
  // format is never split.
  QByteArray literal;
  auto flush = [&] {
    result += QString::fromUtf8(literal);
    literal.clear();
  };
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') {
      literal += *p;
      continue;
    }
    ++p;
    if (*p == '%') {
      literal += '%';
      continue;
    }
    const char* spec = p;
    while (*p == 'l') ++p;          // l, ll
    if (p - spec > 2) return false;
    if (!IsConversion(*p)) return false;
    if ((*p == '@' || *p == 's') && p != spec) return false;
    if (next == args.end()) return false;
    flush();
    result += *next++;
  }
  // Unused arguments also fail, and *out is written only on success.
  if (next != args.end()) return false;
  flush();
  *out = result;
  return true;
}

void ZRSystemLog(const QString& message) {
  if (g_system_log_output) {
    g_system_log_output(message);
    return;
  }
  // The message goes in as the argument of "%s", so any "%" in it is printed as it is.
  syslog(LOG_ERR, "%s", message.toUtf8().constData());
}

namespace zrlog_detail {

// Runs before every message, so the process name is fetched before Write needs it. When the
// environment gives no level, the settings file is opened again on each call, so a changed setting
// applies to the next message.
unsigned Threshold() {
  FetchProcessName();
  if (const unsigned from_environment = EnvironmentThreshold(); from_environment != 0) {
    return from_environment;
  }
  const QString file = ZRUserDefaultsFilePath();
  if (!file.isEmpty()) {
    const QSettings defaults(file, QSettings::IniFormat);
    bool ok = false;
    const unsigned value = defaults.value(QStringLiteral("ZRLoggingLevel")).toUInt(&ok);
    if (ok && value != 0) return value;
  }
  return kDefaultThreshold;
}

void Write(unsigned /*level*/, const char* format, std::initializer_list<QString> args) {
  QByteArray line;
  QString message;
  if (!ZRLogFormat(format, args, &message)) {
    // The fallback line carries the raw format without a stamp, so the failure can be found in the
    // output.
    line = QByteArray("ZRLog: Could not create logging string with format:") + format;
  } else {
    const QDateTime now = g_clock ? g_clock() : QDateTime::currentDateTime();
    // "%F %k:%M:%S": the hour padded with a blank.
    const QString stamp = now.toString(QStringLiteral("yyyy-MM-dd ")) +
                          QStringLiteral("%1").arg(now.time().hour(), 2, 10, QLatin1Char(' ')) +
                          now.toString(QStringLiteral(":mm:ss"));
    // The line reads "<stamp> <name>[<pid>] <message>".
    line = QStringLiteral("%1 %2[%3] %4")
               .arg(stamp, g_process_name, QString::number(g_pid), message)
               .toUtf8();
  }
  if (g_output) {
    g_output(line);
  } else {
    std::fprintf(stderr, "%s\n", line.constData());
  }
}

}  // namespace zrlog_detail

namespace ZRLogTesting {

void SetClock(std::function<QDateTime()> clock) { g_clock = std::move(clock); }

void SetProcess(const QString& name, qint64 pid) {
  // A null name rereads the real name and pid instead of keeping the test's values.
  if (name.isNull()) {
    g_have_process_name = false;
    FetchProcessName();
    return;
  }
  g_process_name = name;
  g_pid = pid;
  g_have_process_name = true;
}

void SetOutput(std::function<void(const QByteArray&)> output) { g_output = std::move(output); }

void SetSystemLogOutput(std::function<void(const QString&)> output) {
  g_system_log_output = std::move(output);
}

void ForgetEnvironmentThreshold() { g_environment_threshold.reset(); }

}  // namespace ZRLogTesting
