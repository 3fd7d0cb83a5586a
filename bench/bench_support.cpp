/*
 * Keeps the benchmark movies in a folder of the build tree and makes each one once through a tool
 * that writes a partial file, renamed into place only on success. MedianMs times a callable
 * several times and ends the process on any failure; RunTool runs a program to completion with its
 * output discarded. ReadFileThrough reads a whole file into one static buffer to warm the page
 * cache.
 */
#include "bench/bench_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace bench {

QString DataDir() {
  const QString dir = QStringLiteral(ZORVAN_BUILD_DIR "/bench-data");
  QDir().mkpath(dir);
  return dir;
}

QString MadeOnce(const QString& path, const std::function<bool(const QString& partial)>& make) {
  if (QFileInfo::exists(path)) return path;
  std::printf("bench: making %s (once) ...\n", qPrintable(path));
  std::fflush(stdout);
  // The partial name keeps the extension: the tools choose the format by it.
  const QString partial = path + QStringLiteral(".part.") + QFileInfo(path).suffix();
  // A failed tool or rename removes the partial file and returns an empty path.
  if (!make(partial) || !QFile::rename(partial, path)) {
    QFile::remove(partial);
    return QString();
  }
  return path;
}

QString FixtureMovie10Min720p() {
  return MadeOnce(DataDir() + QStringLiteral("/movie_600s_1280x720.avi"), [](const QString& partial) {
    return RunTool(QStringLiteral("python3"), {QStringLiteral(ZORVAN_SOURCE_DIR "/tools/fixture_maker.py"),
                                               QStringLiteral("make"), partial, QStringLiteral("--seconds"),
                                               QStringLiteral("600"), QStringLiteral("--size"),
                                               QStringLiteral("1280x720")});
  });
}

double MedianMs(int runs, const std::function<bool()>& run) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    QElapsedTimer timer;
    timer.start();
    if (!run()) {
      std::fprintf(stderr, "bench: a run failed\n");
      std::exit(1);
    }
    times.push_back(timer.nsecsElapsed() / 1e6);
  }
  std::sort(times.begin(), times.end());
  // The middle of the sorted times: for 5 runs, index 2.
  return times[times.size() / 2];
}

bool RunTool(const QString& program, const QStringList& args) {
  QProcess p;
  p.setStandardOutputFile(QProcess::nullDevice());
  p.start(program, args);
  // No timeout; a crash or a nonzero exit both count as failure.
  if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    std::fprintf(stderr, "bench: %s failed: %s\n", qPrintable(program), p.readAllStandardError().constData());
    return false;
  }
  return true;
}

bool ReadFileThrough(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return false;
  // One 1 MiB buffer, allocated once and reused by every call; the data read is discarded.
  static std::vector<char> buffer(1 << 20);
  while (f.read(buffer.data(), static_cast<qint64>(buffer.size())) > 0) {
  }
  return true;
}

}  // namespace bench
