// Runs a tool (ffmpeg, ffprobe, openssl, tar, the fixture maker) for a test
// and waits for it, up to 120 s: true when it exited 0; its standard output
// goes to *out when asked. It runs in `working_dir` when one is given, else
// in the test's. What it printed on failure is logged.
#pragma once

#include <QByteArray>
#include <QDebug>
#include <QProcess>
#include <QString>
#include <QStringList>

inline bool Run(const QString& program, const QStringList& args, QByteArray* out = nullptr,
                const QString& working_dir = QString()) {
  QProcess p;
  if (!working_dir.isEmpty()) p.setWorkingDirectory(working_dir);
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
