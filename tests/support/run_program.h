// Runs a tool (ffmpeg, ffprobe, the fixture maker) for a test and waits for
// it, up to 120 s: true when it exited 0; its standard output goes to *out
// when asked. What it printed on failure is logged.
#pragma once

#include <QByteArray>
#include <QDebug>
#include <QProcess>
#include <QString>
#include <QStringList>

inline bool Run(const QString& program, const QStringList& args, QByteArray* out = nullptr) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    qWarning() << program << args << p.readAllStandardError().right(2000);
    return false;
  }
  if (out) *out = p.readAllStandardOutput();
  return true;
}

// Runs tools/fixture_maker.py of this checkout: a command, its input (if
// any) and output, options.
inline bool RunFixtureMaker(const QStringList& args) {
  const QString maker = QStringLiteral(ZORVAN_SOURCE_DIR "/tools/fixture_maker.py");
  return Run(QStringLiteral("python3"), QStringList{maker} + args);
}
