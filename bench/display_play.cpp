// Playing a 1280x720 movie on the video widget, shown 1280x720 under Xvfb,
// beside the mpv tool showing the same movie in an X11 window under the same
// Xvfb in the same run: CPU seconds per played second (ours / mpv's).
//
// The movie (10 minutes, 1280x720, with sound) is made by the fixture maker
// once and kept under the build tree (bench_support.h). Our side: a
// VideoWidget with the QuickTime display, the render thread with the decoder
// module, sound to the audio engine's null sink; the CPU time of the whole
// process (all threads) from Play until the movie clock passes SECONDS.
// mpv: --vo=x11 --ao=null --length=SECONDS, the CPU time of the whole process
// (startup included). The ratio counts the two processes only; the X server's
// CPU time during each side is printed beside it.
//
// Both draw through MIT-SHM. mpv takes only displays :0 to :9 for local ones
// and writes every picture down the socket on others, so the benchmark starts
// its own Xvfb from :1 upwards.
//
// Run: scripts/build bench, then build/bench/bin/bench_display_play [SECONDS]
// [--no-reference]; the second skips mpv (for profiling our side).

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
  CountingVideoWidget() : VideoWidget(kQuickTimeDisplay) {}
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

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("ZORVAN_BENCH_UNDER_XVFB")) {
    ReexecUnderXvfb(argv);
    return 1;
  }
  int seconds = 20;
  bool reference = true;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--no-reference") {
      reference = false;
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
  QElapsedTimer wall;
  wall.start();
  double x_before = ProcessCpu(x_server);
  const pid_t child = reference ? fork() : -1;
  if (child == 0) {
    const std::string length = "--length=" + std::to_string(seconds);
    const QByteArray path = movie.toLocal8Bit();
    execlp("mpv", "mpv", "--really-quiet", "--no-config", "--vo=x11", "--ao=null", length.c_str(),
           path.constData(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage mpv_usage{};
  if (reference) wait4(child, &status, 0, &mpv_usage);
  const double mpv_wall = static_cast<double>(wall.elapsed()) / 1000.0;
  const Cpu mpv{Seconds(mpv_usage.ru_utime), Seconds(mpv_usage.ru_stime)};
  const double x_mpv = ProcessCpu(x_server) - x_before;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "mpv failed (status %d)\n", status);
    return 1;
  }

  qputenv("ZORVAN_AUDIO_SINK", "null");
  QApplication app(argc, argv);
  std::unique_ptr<MovieFile> file(MovieFile::CreateMovieFileByExtension(movie));
  if (!file || file->Initialize() != MovieFile::OK) {
    std::fprintf(stderr, "cannot open %s\n", qPrintable(movie));
    return 1;
  }
  std::unique_ptr<DDModuleWrapper> module(DDModuleWrapper::Load(QStringLiteral(ZORVAN_BUILD_DIR "/bin/dd-macosx.x86.zll.4")));
  if (!module) {
    std::fprintf(stderr, "cannot load the decoder module\n");
    return 1;
  }
  DecoderInterface* audio = module->CreateDecoder(file->GetAudioCodec());
  DecoderInterface* video = module->CreateDecoder(file->GetVideoCodec());

  Loader loader;
  PaintCounter paint_counter;
  Cpu ours;
  double ours_wall = 0;
  int frames = 0;
  int paints = 0;
  double x_ours = 0;
  double played = 0;  // s of the movie, by its clock
  bool ok = false;
  {
    CountingVideoWidget widget;
    widget.setFixedSize(kWidth, kHeight);
    widget.display_widget()->installEventFilter(&paint_counter);
    widget.show();
    widget.Reset();
    widget.Initialize(file.get(), audio, video, &loader);
    while (loader.initialized == 0 && !loader.failed) {
      QApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto* display = static_cast<QuickTimeDisplayWidget*>(widget.display_widget());
    if (loader.initialized > 0 && display->video_rect() != QRect(0, 0, kWidth, kHeight)) {
      std::fprintf(stderr, "the picture is drawn at %dx%d, not %dx%d\n", display->video_rect().width(),
                   display->video_rect().height(), kWidth, kHeight);
      return 1;
    }
    if (loader.initialized > 0 && widget.Play(1.0)) {
      const Cpu before = SelfCpu();
      const int paints_before = paint_counter.paints;
      const int frames_before = widget.frames;
      x_before = ProcessCpu(x_server);
      wall.restart();
      QTimer poll;
      QEventLoop loop;
      // Seldom, to add few wakeups of our own to what is measured.
      QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        qint64 now = 0;
        if (loader.failed || !widget.GetCurrentTime(&now) || now >= qint64(seconds) * 1000) {
          played = static_cast<double>(now) / 1000.0;
          loop.quit();
        }
      });
      poll.start(50);
      loop.exec();
      const Cpu after = SelfCpu();
      ours = {after.user - before.user, after.system - before.system};
      ours_wall = static_cast<double>(wall.elapsed()) / 1000.0;
      x_ours = ProcessCpu(x_server) - x_before;
      frames = widget.frames - frames_before;
      paints = paint_counter.paints - paints_before;
      ok = !loader.failed;
    }
    widget.Reset();
  }
  if (!ok || played <= 0) {
    std::fprintf(stderr, "our playback failed\n");
    return 1;
  }

  std::printf("%d s of a 1280x720 movie with sound, shown 1280x720 under Xvfb (DISPLAY %s):\n", seconds,
              qPrintable(qEnvironmentVariable("DISPLAY")));
  std::printf("  ours (VideoWidget, QuickTime display, null sink): %.2f CPU s (user %.2f, system %.2f) in %.2f s wall,"
              " for %.2f s of the movie, %d pictures handed over, %d paints\n",
              ours.total(), ours.user, ours.system, ours_wall, played, frames, paints);
  if (!reference) return 0;
  std::printf("  mpv --vo=x11 --ao=null --length=%d: %.2f CPU s (user %.2f, system %.2f) in %.2f s wall\n", seconds,
              mpv.total(), mpv.user, mpv.system, mpv_wall);
  if (x_server > 0) {
    std::printf("  the X server meanwhile: %.2f CPU s during ours, %.2f during mpv's\n", x_ours, x_mpv);
  }
  const double ours_rate = ours.total() / played;
  const double mpv_rate = mpv.total() / seconds;
  std::printf("  CPU per played second: ours %.3f, mpv %.3f, ratio %.2f (goal <= 1.0)\n", ours_rate, mpv_rate,
              ours_rate / mpv_rate);
  return 0;
}
