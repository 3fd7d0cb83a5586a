// Shared by the benchmarks: where their movies are kept and how they are made
// once, timing a run several times, and running the reference tools.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace bench {

// The folder that keeps benchmark movies between runs (bench-data in the
// build tree), made on first use.
QString DataDir();

// Returns `path`, first made by `make` when it is not there yet: `make`
// writes a partial file beside it, renamed to `path` once complete, so that
// an interrupted run leaves nothing under the name later runs trust. Empty
// when `make` failed.
QString MadeOnce(const QString& path, const std::function<bool(const QString& partial)>& make);

// The fixture maker's movie of 10 minutes of 1280x720 at 25 fps with a
// 440 Hz MP3 tone, kept in DataDir(); empty when it could not be made.
QString FixtureMovie10Min720p();

// The median time of `runs` runs of `run`, ms. A failed run ends the
// benchmark with status 1.
double MedianMs(int runs, const std::function<bool()>& run);

// Runs a tool to its end with its standard output thrown away; true when it
// exited 0. On failure its error output is printed.
bool RunTool(const QString& program, const QStringList& args);

// Reads a whole file through a 1 MB buffer: into the page cache, or as the
// reference for reading speed. False when it cannot be opened.
bool ReadFileThrough(const QString& path);

}  // namespace bench
