// Reading every packet of a movie through one reader and through the
// read-ahead reader, beside `ffmpeg -c copy -f null` (which demuxes every
// packet of the same file and throws it away) in the same run.
//
// The movie: 10 minutes of 1280x720 at 25 fps with MP3 sound, made once by
// tools/fixture_maker.py into the bench data folder (bench_support.h). Each
// figure is the median of several runs with the file in the page cache, and
// covers opening the file as well as reading it, as ffmpeg's does.

#include <QCoreApplication>
#include <QFileInfo>
#include <QThread>

#include <cstdio>
#include <memory>

#include "bench/bench_support.h"
#include "common/packet.h"
#include "moviefileparser/avi/avifile.h"
#include "moviefileparser/bufferedmoviefilereader.h"
#include "moviefileparser/moviereader.h"

namespace {

using bench::MedianMs;
using bench::RunTool;

constexpr int kRuns = 5;
constexpr int kReadAheadMs = 2000;  // as the render thread uses it

struct Totals {
  quint64 packets = 0;
  quint64 bytes = 0;
};

// Reads both streams to their ends in time order, as playback takes them:
// the next packet of each stream is held, and the earlier one is taken.
// Each packet is read once. A read-ahead reader that has nothing queued yet
// is asked again after 0.1 ms.
bool ReadEverything(MovieReader* reader, Totals* totals) {
  Packet next[2];  // [0] video, [1] audio
  bool held[2] = {false, false};
  bool ended[2] = {false, false};
  for (;;) {
    for (int s = 0; s < 2; ++s) {
      if (held[s] || ended[s]) continue;
      const int status = s == 0 ? reader->ReadVideoPacket(&next[s]) : reader->ReadAudioPacket(&next[s]);
      if (status == MovieFile::OK) {
        held[s] = true;
      } else if (status == MovieFile::END_OF_STREAM) {
        ended[s] = true;
      } else if (status != MovieFile::DATA_NOT_READY) {
        return false;
      }
    }
    if (ended[0] && ended[1]) return true;
    // A stream that is only waiting for its data holds the other back,
    // as it does in playback.
    if ((!held[0] && !ended[0]) || (!held[1] && !ended[1])) {
      QThread::usleep(100);
      continue;
    }
    const int s = !held[1] || (held[0] && next[0].time_ms <= next[1].time_ms) ? 0 : 1;
    ++totals->packets;
    totals->bytes += next[s].size;
    held[s] = false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QString movie = bench::FixtureMovie10Min720p();
  if (movie.isEmpty()) {
    std::fprintf(stderr, "bench: the fixture maker could not make the movie\n");
    return 1;
  }
  bench::ReadFileThrough(movie);  // into the page cache

  Totals plain_totals;
  const double plain_ms = MedianMs(kRuns, [&] {
    AVIFile file(movie);
    if (file.Initialize() != MovieFile::OK) return false;
    std::unique_ptr<MovieReader> reader(file.CreateReader());
    plain_totals = {};
    return ReadEverything(reader.get(), &plain_totals);
  });
  Totals buffered_totals;
  const double buffered_ms = MedianMs(kRuns, [&] {
    AVIFile file(movie);
    if (file.Initialize() != MovieFile::OK) return false;
    BufferedMovieFileReader reader(&file, kReadAheadMs);
    buffered_totals = {};
    return ReadEverything(&reader, &buffered_totals);
  });
  const double ffmpeg_ms =
      MedianMs(kRuns, [&] { return RunTool("ffmpeg", {"-v", "error", "-i", movie, "-c", "copy", "-f", "null", "-"}); });
  // What of ffmpeg's figure is only starting the program.
  const double ffmpeg_start_ms = MedianMs(kRuns, [&] { return RunTool("ffmpeg", {"-v", "error", "-version"}); });

  if (plain_totals.packets != buffered_totals.packets || plain_totals.bytes != buffered_totals.bytes) {
    std::fprintf(stderr, "bench: the readers disagree\n");
    return 1;
  }
  std::printf("movie: %s, %.1f MB; %llu packets, %.1f MB of packets\n", qPrintable(movie),
              QFileInfo(movie).size() / 1e6, static_cast<unsigned long long>(plain_totals.packets),
              plain_totals.bytes / 1e6);
  std::printf("open + read every packet (median of %d):\n", kRuns);
  std::printf("  one reader           %8.2f ms   ratio to ffmpeg %.3f\n", plain_ms, plain_ms / ffmpeg_ms);
  std::printf("  read-ahead reader    %8.2f ms   ratio to ffmpeg %.3f\n", buffered_ms, buffered_ms / ffmpeg_ms);
  std::printf("  ffmpeg -c copy -f null %8.2f ms (of which %.2f ms starting the program: ffmpeg -version)\n", ffmpeg_ms,
              ffmpeg_start_ms);
  return 0;
}
