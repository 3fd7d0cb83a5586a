// Opening a movie and loading its index, and generating the index of a copy
// without one, each beside ffprobe on the same file in the same run.
//
// The movie: 10 minutes of 1280x720 MPEG-4 video at 25 fps with MP3 audio,
// written by ffmpeg (made once into the bench data folder, bench_support.h).
// Every figure is the median of several runs with the file in the page cache.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench/bench_support.h"
#include "moviefileparser/avi/avifile.h"

namespace {

using bench::MedianMs;
using bench::ReadFileThrough;
using bench::RunTool;

constexpr int kRuns = 7;

QString Movie() {
  return bench::MadeOnce(bench::DataDir() + "/movie_10min_720p.avi", [](const QString& partial) {
    return RunTool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25", "-f",
                              "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", "600", "-c:v", "mpeg4",
                              "-b:v", "2M", "-g", "25", "-c:a", "libmp3lame", "-b:a", "128k", "-threads", "1",
                              partial});
  });
}

// A copy cut at the end of "movi", with the has-index flag cleared.
bool MakeUnindexedCopy(const QString& from, const QString& to, qint64 index_position) {
  QFile::remove(to);
  if (!QFile::copy(from, to)) return false;
  QFile f(to);
  if (!f.open(QIODevice::ReadWrite) || !f.resize(index_position)) return false;
  QByteArray head = f.read(4096);
  const qint64 hdrl = head.indexOf("hdrl") - 8;
  quint32 flags = qFromLittleEndian<quint32>(head.constData() + hdrl + 32) & ~0x10u;
  char bytes[4];
  qToLittleEndian(flags, bytes);
  if (!f.seek(hdrl + 32) || f.write(bytes, 4) != 4) return false;
  qToLittleEndian(quint32(index_position - 8), bytes);
  return f.seek(4) && f.write(bytes, 4) == 4;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QString movie = Movie();
  const QString copy = bench::DataDir() + "/movie_10min_720p_unindexed.avi";
  if (movie.isEmpty()) {
    std::fprintf(stderr, "bench: ffmpeg could not make the movie\n");
    return 1;
  }
  const double mb = QFileInfo(movie).size() / 1e6;

  qint64 index_position = 0;
  unsigned frames = 0;
  unsigned chunks = 0;
  ReadFileThrough(movie);  // into the page cache
  const double open_ms = MedianMs(kRuns, [&] {
    AVIFile file(movie);
    const bool ok = file.Initialize() == MovieFile::OK;
    index_position = file.index_position();
    frames = file.GetVideoFrameCount();
    chunks = file.GetAudioFrameCount();
    return ok;
  });
  const double probe_ms = MedianMs(kRuns, [&] { return RunTool("ffprobe", {"-v", "error", "-show_streams", movie}); });

  std::printf("movie: %s, %.1f MB, %u video frames, %u audio chunks\n", qPrintable(movie), mb, frames, chunks);
  std::printf("open + load idx1:   ours %8.2f ms   ffprobe -show_streams %8.2f ms   ratio %.3f\n", open_ms, probe_ms,
              open_ms / probe_ms);

  // Generating: each run opens a fresh unindexed copy (the copy is not timed);
  // the generated index is appended to it as on a user's file.
  std::vector<double> generate_times;
  for (int i = 0; i < kRuns; ++i) {
    if (!MakeUnindexedCopy(movie, copy, index_position)) {
      std::fprintf(stderr, "bench: cannot make the unindexed copy\n");
      return 1;
    }
    ReadFileThrough(copy);
    QElapsedTimer timer;
    timer.start();
    AVIFile file(copy);
    if (file.Initialize() != MovieFile::OK || file.GetVideoFrameCount() != frames) {
      std::fprintf(stderr, "bench: generating the index failed: %s\n", qPrintable(file.GetErrorMessage()));
      return 1;
    }
    generate_times.push_back(timer.nsecsElapsed() / 1e6);
  }
  std::sort(generate_times.begin(), generate_times.end());
  const double generate_ms = generate_times[generate_times.size() / 2];

  if (!MakeUnindexedCopy(movie, copy, index_position)) return 1;
  ReadFileThrough(copy);
  const double read_ms = MedianMs(kRuns, [&] { return ReadFileThrough(copy); });
  const double probe_scan_ms =
      MedianMs(kRuns, [&] { return RunTool("ffprobe", {"-v", "error", "-count_packets", "-show_streams", copy}); });
  std::printf("generate index:     ours %8.2f ms (%.0f MB/s)   read file from page cache %8.2f ms (%.0f MB/s)   "
              "ratio %.3f\n",
              generate_ms, mb / (generate_ms / 1000), read_ms, mb / (read_ms / 1000), generate_ms / read_ms);
  std::printf("                    beside ffprobe -count_packets on the unindexed copy %8.2f ms   ratio %.3f\n",
              probe_scan_ms, generate_ms / probe_scan_ms);
  QFile::remove(copy);
  return 0;
}
