// Playing a 1280x720 movie on the video widget, shown 1280x720 under Xvfb,
// with each of its two displays, beside the mpv tool showing the same movie
// under the same Xvfb in the same run: CPU seconds per played second, as
// ratios. The QuickTime display (raster, through MIT-SHM) is set beside
// mpv --vo=x11, the OpenGL canvas beside mpv --vo=gpu; both draw with OpenGL
// on Mesa's llvmpipe here, so the graphics work is CPU time of the process.
//
// The movie (10 minutes, 1280x720, with sound) is made by the fixture maker
// once and kept under the build tree (bench_support.h). Our side: a
// VideoWidget with the display, the render thread with the decoder module,
// sound to the audio engine's null sink; the CPU time of the whole process
// (all threads) from Play until the movie clock passes SECONDS. mpv:
// --ao=null --length=SECONDS, the CPU time of the whole process (startup
// included); --gpu-sw=yes, or mpv refuses llvmpipe. The ratios count the
// processes only; the X server's CPU time during each side is printed beside
// them.
//
// mpv takes only displays :0 to :9 for local ones and writes every picture
// down the socket on others, so the benchmark starts its own Xvfb from :1
// upwards.
//
// Run: scripts/build bench, then build/bench/bin/bench_display_play [SECONDS]
// [--no-reference] [--only-quicktime|--only-canvas]; --no-reference skips
// mpv (for profiling our side).

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "common/ddmodule_wrapper.h"
#include "moviefileparser/moviefile.h"
#include "player/maclinux/glcanvas.h"
#include "player/maclinux/quicktime_display_widget.h"
#include "player/video_loader_interface.h"
#include "player/videowidget.h"

namespace {

constexpr int kWidth = 1280;   // pixels
constexpr int kHeight = 720;   // pixels

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

struct Cpu {
  double user = 0;    // s
  double system = 0;  // s
  double total() const { return user + system; }
};

Cpu SelfCpu() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return {Seconds(usage.ru_utime), Seconds(usage.ru_stime)};
}

class Loader final : public VideoLoaderInterface {
 public:
  void NotifyInitialized(bool success) override { initialized = success ? 1 : -1; }
  void NotifyPlaybackError(int, const QString& message) override {
    std::fprintf(stderr, "playback error: %s\n", qPrintable(message));
    failed = true;
  }
  std::atomic<int> initialized{0};
  std::atomic<bool> failed{false};
};

// Counts the pictures the render thread hands over.
class CountingVideoWidget final : public VideoWidget {
 public:
  explicit CountingVideoWidget(int kind) : VideoWidget(kind) {}
  void DisplayFrame(const unsigned char* picture) override {
    ++frames;
    VideoWidget::DisplayFrame(picture);
  }
  std::atomic<int> frames{0};
};

// Counts the display's paint events (GUI thread).
class PaintCounter final : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return QObject::eventFilter(watched, event);
  }
  int paints = 0;
};

// Runs the program again under its own Xvfb; returns only on failure.
void ReexecUnderXvfb(char** argv) {
  setenv("ZORVAN_BENCH_UNDER_XVFB", "1", 1);
  std::string self = QFileInfo(QString::fromLocal8Bit(argv[0])).absoluteFilePath().toStdString();
  std::vector<char*> args = {const_cast<char*>("xvfb-run"), const_cast<char*>("-a"), const_cast<char*>("-n"),
                             const_cast<char*>("1"), const_cast<char*>("-s"),
                             const_cast<char*>("-screen 0 1920x1080x24 -nolisten tcp"), self.data()};
  for (int i = 1; argv[i] != nullptr; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  execvp("xvfb-run", args.data());
  std::perror("xvfb-run");
}

// The X server of $DISPLAY among our processes, 0 when not found.
pid_t XServerPid() {
  const QString display = qEnvironmentVariable("DISPLAY");
  const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString& pid : pids) {
    bool numeric = false;
    const pid_t value = pid.toInt(&numeric);
    if (!numeric) continue;
    QFile comm("/proc/" + pid + "/comm");
    if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != "Xvfb") continue;
    QFile cmdline("/proc/" + pid + "/cmdline");
    if (!cmdline.open(QIODevice::ReadOnly)) continue;
    if (cmdline.readAll().split('\0').contains(display.toLocal8Bit())) return value;
  }
  return 0;
}

// CPU seconds the process has used so far; -1 when unknown.
double ProcessCpu(pid_t pid) {
  if (pid <= 0) return -1;
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return -1;
  const QByteArray text = stat.readAll();
  // Fields after the command name, which ends with the last ')'.
  const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
  if (fields.size() < 13) return -1;
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  return (fields[11].toDouble() + fields[12].toDouble()) / ticks;  // utime, stime
}


// What one side used while playing.
struct Run {
  bool ok = false;
  Cpu cpu;
  double wall = 0;      // s
  double played = 0;    // s of the movie, by its clock
  double x_server = 0;  // CPU s of the X server meanwhile; -1 unknown
  int frames = 0;       // pictures handed over
  int paints = 0;
};

// mpv with the video output `vo` (and its extra options) for `seconds`.
Run RunMpv(const QString& movie, int seconds, const std::vector<std::string>& vo_options, pid_t x_server) {
  Run run;
  QElapsedTimer wall;
  wall.start();
  const double x_before = ProcessCpu(x_server);
  const pid_t child = fork();
  if (child == 0) {
    const std::string length = "--length=" + std::to_string(seconds);
    const QByteArray path = movie.toLocal8Bit();
    std::vector<const char*> args = {"mpv", "--really-quiet", "--no-config", "--ao=null", length.c_str()};
    for (const std::string& option : vo_options) args.push_back(option.c_str());
    args.push_back(path.constData());
    args.push_back(nullptr);
    execvp("mpv", const_cast<char* const*>(args.data()));
    _exit(127);
  }
  if (child < 0) return run;
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  run.wall = static_cast<double>(wall.elapsed()) / 1000.0;
  run.cpu = {Seconds(usage.ru_utime), Seconds(usage.ru_stime)};
  run.x_server = x_before < 0 ? -1 : ProcessCpu(x_server) - x_before;
  run.played = seconds;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!run.ok) std::fprintf(stderr, "mpv %s failed (status %d)\n", vo_options.front().c_str(), status);
  return run;
}

// Our video widget with the display `kind` for `seconds` of the movie.
Run RunOurs(const QString& movie, int seconds, int kind, pid_t x_server) {
  Run run;
  std::unique_ptr<MovieFile> file(MovieFile::CreateMovieFileByExtension(movie));
  if (!file || file->Initialize() != MovieFile::OK) {
    std::fprintf(stderr, "cannot open %s\n", qPrintable(movie));
    return run;
  }
  std::unique_ptr<DDModuleWrapper> module(
      DDModuleWrapper::Load(QStringLiteral(ZORVAN_BUILD_DIR "/bin/dd-macosx.x86.zll.4")));
  if (!module) {
    std::fprintf(stderr, "cannot load the decoder module\n");
    return run;
  }
  DecoderInterface* audio = module->CreateDecoder(file->GetAudioCodec());
  DecoderInterface* video = module->CreateDecoder(file->GetVideoCodec());

  Loader loader;
  PaintCounter paint_counter;
  CountingVideoWidget widget(kind);
  widget.setFixedSize(kWidth, kHeight);
  widget.display_widget()->installEventFilter(&paint_counter);
  widget.show();
  widget.Reset();
  widget.Initialize(file.get(), audio, video, &loader);
  while (loader.initialized == 0 && !loader.failed) {
    QApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  QRectF drawn;
  if (auto* quicktime = dynamic_cast<QuickTimeDisplayWidget*>(widget.display_widget())) {
    drawn = quicktime->video_rect();
  } else if (auto* canvas = dynamic_cast<GLCanvas*>(widget.display_widget())) {
    drawn = canvas->video_rect();
  }
  if (loader.initialized > 0 && drawn != QRectF(0, 0, kWidth, kHeight)) {
    std::fprintf(stderr, "the picture is drawn at %gx%g, not %dx%d\n", drawn.width(), drawn.height(), kWidth,
                 kHeight);
    widget.Reset();
    return run;
  }
  if (loader.initialized > 0 && widget.Play(1.0)) {
    const Cpu before = SelfCpu();
    const int paints_before = paint_counter.paints;
    const int frames_before = widget.frames;
    const double x_before = ProcessCpu(x_server);
    QElapsedTimer wall;
    wall.start();
    QTimer poll;
    QEventLoop loop;
    // Seldom, to add few wakeups of our own to what is measured.
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
      qint64 now = 0;
      if (loader.failed || !widget.GetCurrentTime(&now) || now >= qint64(seconds) * 1000) {
        run.played = static_cast<double>(now) / 1000.0;
        loop.quit();
      }
    });
    poll.start(50);
    loop.exec();
    const Cpu after = SelfCpu();
    run.cpu = {after.user - before.user, after.system - before.system};
    run.wall = static_cast<double>(wall.elapsed()) / 1000.0;
    run.x_server = x_before < 0 ? -1 : ProcessCpu(x_server) - x_before;
    run.frames = widget.frames - frames_before;
    run.paints = paint_counter.paints - paints_before;
    run.ok = !loader.failed && run.played > 0;
  }
  widget.Reset();
  return run;
}

double PerPlayedSecond(const Run& run) { return run.cpu.total() / run.played; }

void Print(const char* what, const Run& run) {
  if (!run.ok) {
    std::printf("  %s: did not run\n", what);
    return;
  }
  std::printf("  %s: %.2f CPU s (user %.2f, system %.2f) in %.2f s wall for %.2f s of the movie = %.3f per played"
              " second",
              what, run.cpu.total(), run.cpu.user, run.cpu.system, run.wall, run.played, PerPlayedSecond(run));
  if (run.frames > 0) std::printf("; %d pictures handed over, %d paints", run.frames, run.paints);
  if (run.x_server >= 0) std::printf("; X server %.2f CPU s", run.x_server);
  std::printf("\n");
}

void PrintRatio(const char* what, const Run& ours, const Run& theirs) {
  if (ours.ok && theirs.ok) std::printf("  %s: %.2f\n", what, PerPlayedSecond(ours) / PerPlayedSecond(theirs));
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("ZORVAN_BENCH_UNDER_XVFB")) {
    ReexecUnderXvfb(argv);
    return 1;
  }
  int seconds = 20;
  bool reference = true;
  bool quicktime = true;
  bool canvas = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--no-reference") {
      reference = false;
    } else if (arg == "--only-quicktime") {
      canvas = false;
    } else if (arg == "--only-canvas") {
      quicktime = false;
    } else {
      seconds = std::max(1, atoi(argv[i]));
    }
  }
  const pid_t x_server = XServerPid();
  const QString movie = bench::FixtureMovie10Min720p();
  if (movie.isEmpty()) {
    std::fprintf(stderr, "the fixture maker failed\n");
    return 1;
  }

  // mpv first, before any thread of ours starts; same X display.
  Run mpv_x11, mpv_gpu;
  if (reference && quicktime) mpv_x11 = RunMpv(movie, seconds, {"--vo=x11"}, x_server);
  if (reference && canvas) mpv_gpu = RunMpv(movie, seconds, {"--vo=gpu", "--gpu-sw=yes"}, x_server);

  qputenv("ZORVAN_AUDIO_SINK", "null");
  QApplication app(argc, argv);
  Run ours_quicktime, ours_canvas;
  if (quicktime) ours_quicktime = RunOurs(movie, seconds, VideoWidget::kQuickTimeDisplay, x_server);
  if (canvas) ours_canvas = RunOurs(movie, seconds, VideoWidget::kGLCanvasDisplay, x_server);
  if ((quicktime && !ours_quicktime.ok) || (canvas && !ours_canvas.ok)) {
    std::fprintf(stderr, "our playback failed\n");
    return 1;
  }

  std::printf("%d s of a 1280x720 movie with sound, shown 1280x720 under Xvfb (DISPLAY %s), CPU of the whole"
              " process:\n",
              seconds, qPrintable(qEnvironmentVariable("DISPLAY")));
  if (quicktime) Print("ours, QuickTime display, null sink", ours_quicktime);
  if (canvas) Print("ours, OpenGL canvas, null sink", ours_canvas);
  if (reference && quicktime) Print("mpv --vo=x11 --ao=null", mpv_x11);
  if (reference && canvas) Print("mpv --vo=gpu --gpu-sw=yes --ao=null", mpv_gpu);
  std::printf("CPU per played second, as ratios:\n");
  PrintRatio("canvas / QuickTime display", ours_canvas, ours_quicktime);
  PrintRatio("QuickTime display / mpv --vo=x11 (goal <= 1.0)", ours_quicktime, mpv_x11);
  PrintRatio("canvas / mpv --vo=gpu", ours_canvas, mpv_gpu);
  PrintRatio("canvas / mpv --vo=x11", ours_canvas, mpv_x11);
  return 0;
}
