// Time to fill the navigation grid: the 20 thumbnails of a 5 x 4 grid, as the
// panel asks for them: key frames at step, 2 step, ..., 20 step with step =
// length / 21, 160 x 90 pixels each. Measured from the batch's flush to the
// last image in the thumbnail cache, through the cache, its thread, the
// thumbnailer and the real decoder module, with a fresh cache, thread and
// decoder each run (the movie file is opened once).
//
// Movies (made by the fixture maker on the first run and kept in the build
// tree; 1280x720, a key frame every second): 10 minutes of MPEG-4 without
// B-frames, and 60 s of Xvid-tagged MPEG-4 with two B-frames between
// references, stored in decoding order and packed as DivX and Xvid store
// them (their decoder gives each picture a packet late).
//
// Reference, in the same run: the ffmpeg tool decoding the same 20 key frames
// in one process and scaling them to 160 x 90, timed as a whole process, in
// the faster of two ways: (a) every key frame decoded ("-skip_frame nokey")
// and the 20 picked by a select filter; (b) one input per frame with "-ss"
// at the key frame's time (no accurate seek), one frame from each.
// The tool runs at the thumbnail thread's nice value (19): both sides get the
// same share of a busy machine. Median of five runs each. The goal is a
// ratio of at most 1.0 on each movie.
//
// Run: build/bench/benchmarks/bench_thumbnails [MOVIE]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "bench/bench_support.h"
#include "common/ddmodule_wrapper.h"
#include "common/thread_reaper.h"
#include "moviefileparser/moviefile.h"
#include "player/thumbnail_client_interface.h"
#include "player/thumbnaildict.h"

namespace {

constexpr int kRuns = 5;
constexpr int kCells = 20;  // 5 x 4
constexpr int kWidth = 160;  // px: 1280 x 720 at the panel's 90 px rows
constexpr int kHeight = 90;

class Counter : public ThumbnailClientInterface {
 public:
  void DropThumbnails() override {}
  void ThumbnailAvailable(int) override {
    if (++arrived == kCells && loop != nullptr) loop->quit();
  }
  int arrived = 0;
  QEventLoop* loop = nullptr;
};

// Fills the grid once; false when not every image came within 60 s.
bool FillGrid(MovieFile* movie, const QList<qint64>& times) {
  std::unique_ptr<DDModuleWrapper> module(
      DDModuleWrapper::Load(QStringLiteral(ZORVAN_BUILD_DIR "/bin/dd-macosx.x86.zll.4")));
  if (!module) return false;
  DecoderInterface* decoder = module->CreateDecoder(movie->GetVideoCodec());
  if (decoder == nullptr) return false;
  Counter counter;
  QEventLoop loop;
  counter.loop = &loop;
  {
    ThumbnailDict dict;
    dict.SetMovie(movie, decoder);
    dict.RegisterClient(1, &counter);
    for (qint64 t : times) dict.QueueRequest(t, kWidth, kHeight, true, 1);
    dict.FlushRequests();
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    if (counter.arrived < kCells) loop.exec();
  }
  // The cache lets its thread go without a wait; the module goes after it.
  ThreadReaper::Instance()->Drain(QDeadlineTimer(QDeadlineTimer::Forever));
  return counter.arrived == kCells;
}

// The fixture maker's 60 s 1280x720 Xvid-tagged movie with two B-frames,
// packed or not, kept in the benchmark data folder; empty when it could not
// be made.
QString BFrameMovie(bool packed) {
  const QString name = packed ? QStringLiteral("/movie_60s_1280x720_bframes_packed.avi")
                              : QStringLiteral("/movie_60s_1280x720_bframes.avi");
  return bench::MadeOnce(bench::DataDir() + name, [packed](const QString& partial) {
    QStringList args{QStringLiteral(ZORVAN_SOURCE_DIR "/tools/fixture_maker.py"),
                     QStringLiteral("make"),
                     partial,
                     QStringLiteral("--seconds"),
                     QStringLiteral("60"),
                     QStringLiteral("--size"),
                     QStringLiteral("1280x720"),
                     QStringLiteral("--video-codec"),
                     QStringLiteral("xvid"),
                     QStringLiteral("--bframes"),
                     QStringLiteral("2")};
    if (packed) args.append(QStringLiteral("--packed"));
    return bench::RunTool(QStringLiteral("python3"), args);
  });
}

// Runs the ffmpeg tool at the thumbnail thread's nice value (19), so that on
// a busy machine both sides get the same share of the processors.
bool RunReference(const QStringList& args) {
  return bench::RunTool(QStringLiteral("nice"), QStringList{QStringLiteral("-n"), QStringLiteral("19"),
                                                            QStringLiteral("ffmpeg")} +
                                                    args);
}

// Measures one movie and prints its figures; false when it cannot be opened.
bool Measure(const QString& path) {
  std::unique_ptr<MovieFile> movie(MovieFile::CreateMovieFileByExtension(path));
  if (!movie || movie->Initialize() != MovieFile::OK) {
    std::fprintf(stderr, "bench_thumbnails: cannot open %s\n", qPrintable(path));
    return false;
  }
  bench::ReadFileThrough(path);  // both sides start from the page cache

  const qint64 length = movie->GetMovieLength();
  const qint64 step = length / (kCells + 1);
  const double frame_ms = 1000.0 * movie->GetVideoScale() / movie->GetVideoRate();
  QList<qint64> times;
  QStringList key_times;  // s, of the key frame at or before each time (one per second)
  for (int k = 1; k <= kCells; ++k) {
    times.append(step * k);
    key_times.append(QString::number(step * k / 1000));
  }

  const double ours = bench::MedianMs(kRuns, [&] { return FillGrid(movie.get(), times); });

  // (a) every key frame decoded, 20 selected.
  QStringList picks;
  for (const QString& s : key_times) picks.append(QStringLiteral("eq(t\\,%1)").arg(s));
  const QStringList select_args{
      QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-nostdin"), QStringLiteral("-threads"),
      QStringLiteral("1"), QStringLiteral("-skip_frame"), QStringLiteral("nokey"), QStringLiteral("-i"), path,
      QStringLiteral("-an"), QStringLiteral("-vf"),
      QStringLiteral("select=%1,scale=%2:%3").arg(picks.join('+')).arg(kWidth).arg(kHeight),
      QStringLiteral("-fps_mode"), QStringLiteral("passthrough"), QStringLiteral("-f"), QStringLiteral("null"),
      QStringLiteral("-")};
  const double select_ms = bench::MedianMs(kRuns, [&] { return RunReference(select_args); });

  // (b) one input per frame, seeking to the key frame.
  QStringList seek_args{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-nostdin")};
  for (const QString& s : key_times) {
    seek_args += {QStringLiteral("-threads"), QStringLiteral("1"), QStringLiteral("-skip_frame"),
                  QStringLiteral("nokey"), QStringLiteral("-noaccurate_seek"), QStringLiteral("-ss"), s,
                  QStringLiteral("-i"), path};
  }
  for (int i = 0; i < kCells; ++i) {
    seek_args += {QStringLiteral("-map"), QStringLiteral("%1:v").arg(i), QStringLiteral("-frames:v"),
                  QStringLiteral("1"), QStringLiteral("-s"), QStringLiteral("%1x%2").arg(kWidth).arg(kHeight),
                  QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")};
  }
  const double seek_ms = bench::MedianMs(kRuns, [&] { return RunReference(seek_args); });

  const double reference = std::min(select_ms, seek_ms);
  std::printf("bench_thumbnails: %s, %u ms, %.0f ms a frame\n", qPrintable(path), movie->GetMovieLength(), frame_ms);
  std::printf("  5 x 4 grid of %dx%d key-frame thumbnails, all %d filled, through the cache and its thread: %.1f ms "
              "(median of %d)\n",
              kWidth, kHeight, kCells, ours, kRuns);
  std::printf("  ffmpeg at nice 19, the same 20 key frames: select over every key frame %.1f ms, -ss per frame %.1f ms\n",
              select_ms, seek_ms);
  std::printf("  ratio (ours / faster ffmpeg): %.2f (goal: at most 1.0)\n", ours / reference);
  std::fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QStringList movies;
  if (argc > 1) {
    movies.append(QString::fromLocal8Bit(argv[1]));
  } else {
    movies = {bench::FixtureMovie10Min720p(), BFrameMovie(false), BFrameMovie(true)};
  }
  for (const QString& path : movies) {
    if (path.isEmpty() || !Measure(path)) return 1;
  }
  return 0;
}
