// The update library's logging call: one time-stamped line on stderr when the
// message's level passes the threshold.
//
// Levels are syslog priorities: the smaller, the more severe (5 notice,
// 7 debug). A message is written when its level is at most the threshold:
// the environment's "ZRLoggingLevel" when it is a non-zero number (read once
// per process), else the update library's setting "ZRLoggingLevel" when it is
// present and non-zero (read at every call), else 3.
//
// The format takes one argument for each of %@ %d %i %u %s %ld %lu %lld %llu
// (any of them prints the argument's text); %% prints "%". A format that does
// not match its arguments prints a fallback line instead of the message.
//
// Main thread, like its callers; the test hooks below are for tests only.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <initializer_list>
#include <type_traits>

namespace zrlog_detail {

inline QString Text(const QString& s) { return s; }
inline QString Text(const char* s) { return QString::fromUtf8(s); }
inline QString Text(const QByteArray& s) { return QString::fromUtf8(s); }
inline QString Text(const QUrl& url) { return url.toString(); }
template <typename T, typename = std::enable_if_t<std::is_integral_v<T>>>
QString Text(T value) {
  return QString::number(value);
}

unsigned Threshold();
void Write(unsigned level, const char* format, std::initializer_list<QString> args);

}  // namespace zrlog_detail

template <typename... Args>
void ZRLog(unsigned level, const char* format, const Args&... args) {
  if (zrlog_detail::Threshold() < level) return;  // not formatted
  zrlog_detail::Write(level, format, {zrlog_detail::Text(args)...});
}

// The update engine's serious failures bypass ZRLog and its threshold: one
// message in the system log (syslog, priority "error").
void ZRSystemLog(const QString& message);

// Formats `format` with `args` as ZRLog does; false when they do not match.
bool ZRLogFormat(const char* format, std::initializer_list<QString> args, QString* out);

namespace ZRLogTesting {
// Replaces the clock (local time), the process name and id, and stderr; an
// empty function or a null name restores the real one.
void SetClock(std::function<QDateTime()> clock);
void SetProcess(const QString& name, qint64 pid);
void SetOutput(std::function<void(const QByteArray& line)> output);
// Replaces the system log; an empty function restores it.
void SetSystemLogOutput(std::function<void(const QString& message)> output);
// Forgets the kept environment threshold: the next call reads it again.
void ForgetEnvironmentThreshold();
}  // namespace ZRLogTesting
