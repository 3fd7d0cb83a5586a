// Playing a 1280x720 movie on the video widget in a window of several sizes
// beside the mpv tool in a window of the same size, under one Xvfb with a
// window manager (openbox) and in the same run: CPU seconds per played
// second of the whole process, as ratios, with our process split by thread
// and the timing of the pictures on both sides.
//
// Window shapes: the movie's own size (1280x720), 960x600, 1001x650,
// maximised by the window manager and full screen, on a 1920x1080 screen.
// Our side is the QuickTime display, which draws with the raster engine and
// reaches the X server through MIT-SHM, so it stands beside mpv --vo=x11.
// At the movie's own size the OpenGL canvas is also measured beside
// mpv --vo=gpu --gpu-sw=yes (both on Mesa's llvmpipe here, so the graphics
// work is CPU time of the process).
//
// The movie (10 minutes, 1280x720 MPEG-4 at 25 fps, MP3 sound) is made by
// the fixture maker once and kept under the build tree (bench_support.h).
// Our side: a VideoWidget as a top-level window, the render thread with the
// decoder module, sound to the audio engine's sink; measured from Play
// until the movie clock has advanced SECONDS. mpv: started on the movie with
// a JSON IPC socket, measured once its clock has passed 2 s (start-up left
// out) for SECONDS of its clock. Sound: when a PulseAudio server answers
// (scripts/with-services starts one with a null sink) both sides play to
// it (ours ZORVAN_AUDIO_SINK=pulse, mpv --ao=pulse); otherwise both use
// their null outputs. CPU comes from /proc (utime + stime), so it counts
// every thread, and the X server's CPU time meanwhile is printed beside it
// (it is not part of the ratios).
//
// Each shape is run REPEATS times, mpv and ours one after the other; the
// table gives medians, and the least of each side's runs beside them. The
// machine may be shared: CPU seconds are little affected by other load,
// wall-clock figures more. What does vary from run to run is the cost of
// waking a thread on another core: per picture each side writes to the X
// server and is answered, and on a virtual machine whose idle cores sleep,
// a wake-up across cores can cost far more in some runs than in others, on
// both sides and in the X server alike. That only ever adds, so each side's
// least run is its cost without it.
//
// Picture timing. Ours: every picture the render thread hands over gets a
// serial and a steady-clock time; after each paint of the display, or each
// put of a picture straight into its window, that takes a new picture, the
// newest serial counts as shown, the ones between as dropped, and the delay
// from hand-over to the end of the paint or put is kept. mpv: its
// frame-drop-count and vo-delayed-frame-count over the same window.
//
// mpv takes only displays :0 to :9 for local ones and writes every picture
// down the socket on others, so the benchmark starts its own Xvfb from :1
// upwards.
//
// Run: scripts/build bench, then
//   [scripts/with-services] build/bench/bin/bench_display_play [SECONDS]
//     [--repeats N] [--no-reference] [--only-quicktime|--only-canvas]
//     [--shapes own,960x600,1001x650,maximised,fullscreen]
// --no-reference skips mpv (for profiling our side).

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QTimer>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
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
#include "tests/support/retired_threads.h"

namespace {

constexpr int kMovieWidth = 1280;   // pixels
constexpr int kMovieHeight = 720;   // pixels
constexpr int kScreenWidth = 1920;  // pixels
constexpr int kScreenHeight = 1080;
constexpr double kFrameMs = 40.0;  // 25 fps
// mpv is measured from this point of its clock on, after its start-up.
constexpr double kMpvSettleS = 2.0;

using Clock = std::chrono::steady_clock;

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

double SelfCpu() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

// utime + stime of a /proc stat file, s; -1 when unreadable.
double StatCpu(const QString& path) {
  QFile stat(path);
  if (!stat.open(QIODevice::ReadOnly)) return -1;
  const QByteArray text = stat.readAll();
  // Fields after the command name, which ends with the last ')'.
  const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
  if (fields.size() < 13) return -1;
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  return (fields[11].toDouble() + fields[12].toDouble()) / ticks;
}

double ProcessCpu(pid_t pid) { return pid <= 0 ? -1 : StatCpu(QStringLiteral("/proc/%1/stat").arg(pid)); }

// CPU s of each of our threads, by thread id, with the thread's name.
struct ThreadCpu {
  QString name;
  double cpu = 0;
};
std::map<int, ThreadCpu> OurThreads() {
  std::map<int, ThreadCpu> threads;
  const QStringList tids = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString& tid : tids) {
    QFile comm("/proc/self/task/" + tid + "/comm");
    if (!comm.open(QIODevice::ReadOnly)) continue;
    const double cpu = StatCpu("/proc/self/task/" + tid + "/stat");
    if (cpu < 0) continue;
    threads[tid.toInt()] = {QString::fromLocal8Bit(comm.readAll().trimmed()), cpu};
  }
  return threads;
}

// CPU used by each kind of thread between two snapshots: the GUI thread,
// and the others by name. Threads that ended meanwhile are missing here;
// the process total has them.
// `render` is the render thread's id.
std::map<QString, double> ThreadSplit(const std::map<int, ThreadCpu>& before, const std::map<int, ThreadCpu>& after,
                                      int render) {
  std::map<QString, double> split;
  const int gui = static_cast<int>(getpid());
  for (const auto& [tid, thread] : after) {
    const auto old = before.find(tid);
    const double used = thread.cpu - (old == before.end() ? 0.0 : old->second.cpu);
    const QString name = tid == gui ? QStringLiteral("GUI thread")
                         : tid == render ? QStringLiteral("render thread")
                                         : thread.name;
    split[name] += used;
  }
  return split;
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

// Runs the program again under its own Xvfb; returns only on failure.
void ReexecUnderXvfb(char** argv) {
  setenv("ZORVAN_BENCH_UNDER_XVFB", "1", 1);
  std::string self = QFileInfo(QString::fromLocal8Bit(argv[0])).absoluteFilePath().toStdString();
  const std::string screen =
      "-screen 0 " + std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24 -nolisten tcp";
  std::vector<char*> args = {const_cast<char*>("xvfb-run"), const_cast<char*>("-a"), const_cast<char*>("-n"),
                             const_cast<char*>("1"), const_cast<char*>("-s"), const_cast<char*>(screen.c_str()),
                             self.data()};
  for (int i = 1; argv[i] != nullptr; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  execvp("xvfb-run", args.data());
  std::perror("xvfb-run");
}

pid_t Spawn(const std::vector<std::string>& argv) {
  const pid_t child = fork();
  if (child == 0) {
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  return child;
}

// Starts openbox on $DISPLAY and waits until it manages the screen; 0 when
// it did not start.
pid_t StartWindowManager() {
  const pid_t wm = Spawn({"openbox", "--sm-disable"});
  if (wm <= 0) return 0;
  for (int i = 0; i < 200; ++i) {
    if (std::system("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'") == 0) return wm;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(wm, SIGTERM);
  waitpid(wm, nullptr, 0);
  return 0;
}

bool PulseAnswers() { return std::system("pactl info >/dev/null 2>&1") == 0; }

// A window shape: a fixed size, or the window manager's maximised or full
// screen state.
struct Shape {
  enum Kind { kFixed, kMaximised, kFullScreen } kind = kFixed;
  int width = 0;  // pixels, kFixed only
  int height = 0;
  QString Name() const {
    if (kind == kMaximised) return QStringLiteral("maximised");
    if (kind == kFullScreen) return QStringLiteral("full screen");
    return QStringLiteral("%1x%2").arg(width).arg(height);
  }
};

std::optional<Shape> ParseShape(const QString& text) {
  if (text == "own") return Shape{Shape::kFixed, kMovieWidth, kMovieHeight};
  if (text == "maximised") return Shape{Shape::kMaximised, 0, 0};
  if (text == "fullscreen") return Shape{Shape::kFullScreen, 0, 0};
  const QStringList parts = text.split('x');
  if (parts.size() != 2) return std::nullopt;
  bool w_ok = false;
  bool h_ok = false;
  const int w = parts[0].toInt(&w_ok);
  const int h = parts[1].toInt(&h_ok);
  if (!w_ok || !h_ok || w < 16 || h < 16 || w > kScreenWidth || h > kScreenHeight) return std::nullopt;
  return Shape{Shape::kFixed, w, h};
}

// What one side used while playing in one shape.
struct Run {
  bool ok = false;
  double cpu = 0;       // s, whole process
  double wall = 0;      // s
  double played = 0;    // s of the movie, by its clock
  double x_server = 0;  // CPU s of the X server meanwhile; -1 unknown
  QSize window;         // the window's inside, pixels
  QRect picture;        // where the picture is drawn in it
  std::map<QString, double> threads;  // CPU s by thread (ours only)
  // Picture timing.
  int handed = 0;   // pictures handed over by the render thread (ours)
  int shown = 0;    // of them painted
  int dropped = 0;  // replaced by a newer one before a paint
  int paints = 0;
  double delay_median_ms = 0;  // hand-over to the end of the paint showing it
  double delay_p99_ms = 0;
  double delay_max_ms = 0;
  double paint_cpu_ms = 0;  // median CPU time of the GUI thread inside one paint of the display
  int late = 0;  // shown more than one frame after their hand-over
  // mpv's counters over the window; -1 unknown.
  int mpv_dropped = -1;
  int mpv_delayed = -1;
  double PerPlayedSecond() const { return played > 0 ? cpu / played : 0; }
};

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

// Numbers the pictures the render thread hands over and keeps the time of
// the newest.
class CountingVideoWidget final : public VideoWidget {
 public:
  explicit CountingVideoWidget(int kind) : VideoWidget(kind) {}
  void DisplayFrame(const unsigned char* picture) override {
    render_thread_id.store(static_cast<int>(gettid()));
    {
      QMutexLocker lock(&mutex);
      ++serial;
      handed_at = Clock::now();
    }
    VideoWidget::DisplayFrame(picture);
  }
  std::atomic<int> render_thread_id{0};
  QMutex mutex;  // guards the two below; render thread and GUI thread
  int serial = 0;
  Clock::time_point handed_at;
};

// Runs each paint of the display itself, and each present event of ours,
// to note which picture it showed and when it was done (GUI thread).
class PaintTimer final : public QObject {
 public:
  explicit PaintTimer(CountingVideoWidget* widget) : widget_(widget) {
    quicktime_ = dynamic_cast<QuickTimeDisplayWidget*>(widget->display_widget());
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    const bool present = quicktime_ != nullptr && event->type() == QuickTimeDisplayWidget::PresentEventType();
    if ((event->type() != QEvent::Paint && !present) || inside_) return QObject::eventFilter(watched, event);
    int serial = 0;
    Clock::time_point handed_at;
    {
      QMutexLocker lock(&widget_->mutex);
      serial = widget_->serial;
      handed_at = widget_->handed_at;
    }
    const std::uint64_t taken_before = quicktime_ != nullptr ? quicktime_->pictures_taken() : 0;
    const double cpu_before = ThreadCpuMs();
    inside_ = true;
    watched->event(event);
    inside_ = false;
    // Ours shows a picture where it takes one: in a paint, or straight into
    // its window in a present event, which otherwise only asks for a paint.
    const bool took = quicktime_ == nullptr || quicktime_->pictures_taken() != taken_before;
    if (!took) return true;
    if (counting) paint_cpu_ms.push_back(ThreadCpuMs() - cpu_before);
    ++paints;
    if (counting && serial != last_serial_ && serial > 0) {
      ++shown;
      dropped += serial - last_serial_ - 1;
      delays_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - handed_at).count());
    }
    last_serial_ = serial;
    return true;  // painted
  }
  void StartCounting() {
    QMutexLocker lock(&widget_->mutex);
    last_serial_ = widget_->serial;
    counting = true;
  }
  bool counting = false;
  int paints = 0;
  int shown = 0;
  int dropped = 0;
  std::vector<double> delays_ms;
  std::vector<double> paint_cpu_ms;

 private:
  // CPU time of the calling thread, ms.
  static double ThreadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
  }
  CountingVideoWidget* widget_;
  QuickTimeDisplayWidget* quicktime_ = nullptr;
  int last_serial_ = 0;
  bool inside_ = false;
};

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t index = std::min(values.size() - 1, static_cast<std::size_t>(p * (values.size() - 1) + 0.5));
  return values[index];
}

// Shows `widget` in `shape` and waits until the window manager has given
// it its size; false when it did not within a while.
bool ShowInShape(QWidget& widget, const Shape& shape) {
  if (shape.kind == Shape::kFixed) {
    widget.resize(shape.width, shape.height);
    widget.show();
  } else if (shape.kind == Shape::kMaximised) {
    widget.resize(kMovieWidth / 2, kMovieHeight / 2);
    widget.showMaximized();
  } else {
    widget.showFullScreen();
  }
  QElapsedTimer waited;
  waited.start();
  QSize last;
  QElapsedTimer stable;
  stable.start();
  while (waited.elapsed() < 10000) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (widget.size() != last) {
      last = widget.size();
      stable.restart();
    }
    bool there = widget.isVisible();
    if (shape.kind == Shape::kFixed) there = there && widget.size() == QSize(shape.width, shape.height);
    if (shape.kind == Shape::kMaximised) there = there && widget.width() > kMovieWidth;
    if (shape.kind == Shape::kFullScreen) there = there && widget.size() == QSize(kScreenWidth, kScreenHeight);
    if (there && stable.elapsed() > 500) return true;
  }
  std::fprintf(stderr, "the window did not take the shape %s (it is %dx%d)\n", qPrintable(shape.Name()),
               widget.width(), widget.height());
  return false;
}

// Our video widget with the display `kind`, in `shape`, for `seconds` of
// the movie.
Run RunOurs(const QString& movie, int seconds, int kind, const Shape& shape, pid_t x_server) {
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
  // The widget lets its render thread go without a wait: the module and the
  // movie, which it plays, go after it has ended.
  RetiredThreadsEnd threads_end;

  Loader loader;
  CountingVideoWidget widget(kind);
  PaintTimer paint_timer(&widget);
  widget.display_widget()->installEventFilter(&paint_timer);
  if (!ShowInShape(widget, shape)) return run;
  widget.Reset();
  widget.Initialize(file.get(), audio, video, &loader);
  while (loader.initialized == 0 && !loader.failed) {
    QApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  run.window = widget.size();
  if (auto* quicktime = dynamic_cast<QuickTimeDisplayWidget*>(widget.display_widget())) {
    run.picture = quicktime->video_rect();
  } else if (auto* canvas = dynamic_cast<GLCanvas*>(widget.display_widget())) {
    run.picture = canvas->video_rect().toRect();
  }
  if (loader.initialized > 0 && widget.Play(1.0)) {
    // The first pictures and the scaler's set-up are left out.
    qint64 start_ms = 0;
    {
      QEventLoop settle;
      QTimer::singleShot(1000, &settle, &QEventLoop::quit);
      settle.exec();
    }
    widget.GetCurrentTime(&start_ms);
    const double before = SelfCpu();
    const auto threads_before = OurThreads();
    const int handed_before = [&] {
      QMutexLocker lock(&widget.mutex);
      return widget.serial;
    }();
    paint_timer.StartCounting();
    const int paints_before = paint_timer.paints;
    const double x_before = ProcessCpu(x_server);
    QElapsedTimer wall;
    wall.start();
    QTimer poll;
    QEventLoop loop;
    // Seldom, to add few wakeups of our own to what is measured.
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
      qint64 now = 0;
      if (loader.failed || !widget.GetCurrentTime(&now) || now - start_ms >= qint64(seconds) * 1000) {
        run.played = static_cast<double>(now - start_ms) / 1000.0;
        loop.quit();
      }
    });
    poll.start(50);
    loop.exec();
    run.cpu = SelfCpu() - before;
    run.threads = ThreadSplit(threads_before, OurThreads(), widget.render_thread_id.load());
    run.wall = static_cast<double>(wall.elapsed()) / 1000.0;
    run.x_server = x_before < 0 ? -1 : ProcessCpu(x_server) - x_before;
    paint_timer.counting = false;
    {
      QMutexLocker lock(&widget.mutex);
      run.handed = widget.serial - handed_before;
    }
    run.paints = paint_timer.paints - paints_before;
    run.shown = paint_timer.shown;
    run.dropped = paint_timer.dropped;
    run.delay_median_ms = Percentile(paint_timer.delays_ms, 0.5);
    run.delay_p99_ms = Percentile(paint_timer.delays_ms, 0.99);
    run.delay_max_ms = Percentile(paint_timer.delays_ms, 1.0);
    run.paint_cpu_ms = Percentile(paint_timer.paint_cpu_ms, 0.5);
    run.late = static_cast<int>(std::count_if(paint_timer.delays_ms.begin(), paint_timer.delays_ms.end(),
                                              [](double ms) { return ms > kFrameMs; }));
    run.ok = !loader.failed && run.played > 0;
  }
  widget.Reset();
  widget.hide();
  QApplication::processEvents();
  return run;
}

// A client of mpv's JSON IPC socket.
class MpvIpc {
 public:
  ~MpvIpc() {
    if (fd_ >= 0) close(fd_);
  }
  bool Connect(const QString& path) {
    for (int i = 0; i < 200 && fd_ < 0; ++i) {
      const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      const QByteArray bytes = path.toLocal8Bit();
      std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", bytes.constData());
      if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
        fd_ = fd;
      } else {
        close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    return fd_ >= 0;
  }
  // The property's value, or an undefined value when mpv has none.
  QJsonValue Get(const char* property) {
    return Request(QJsonArray{QStringLiteral("get_property"), QString::fromLatin1(property)});
  }
  void Quit() { Request(QJsonArray{QStringLiteral("quit")}); }

 private:
  QJsonValue Request(const QJsonArray& command) {
    if (fd_ < 0) return {};
    const int id = ++request_id_;
    QByteArray line = QJsonDocument(QJsonObject{{"command", command}, {"request_id", id}}).toJson(QJsonDocument::Compact);
    line += '\n';
    if (write(fd_, line.constData(), static_cast<std::size_t>(line.size())) != line.size()) return {};
    // Replies and events come one JSON object a line.
    for (;;) {
      const qsizetype end = pending_.indexOf('\n');
      if (end < 0) {
        char buffer[4096];
        const ssize_t got = read(fd_, buffer, sizeof(buffer));
        if (got <= 0) return {};
        pending_.append(buffer, got);
        continue;
      }
      const QJsonObject reply = QJsonDocument::fromJson(pending_.left(end)).object();
      pending_.remove(0, end + 1);
      if (reply.value("request_id").toInt(-1) != id) continue;
      if (reply.value("error").toString() != "success") return {};
      return reply.value("data");
    }
  }
  int fd_ = -1;
  int request_id_ = 0;
  QByteArray pending_;
};

// mpv with --vo=`vo` (and its extra options) in `shape` for `seconds` of its
// clock, after its start-up.
Run RunMpv(const QString& movie, int seconds, const std::vector<std::string>& vo_options, const Shape& shape,
           bool pulse, pid_t x_server) {
  Run run;
  const QString socket_path =
      QDir::temp().filePath(QStringLiteral("bench-display-play-%1.mpv").arg(static_cast<int>(getpid())));
  QFile::remove(socket_path);
  std::vector<std::string> args = {"mpv", "--really-quiet", "--no-config", pulse ? "--ao=pulse" : "--ao=null",
                                   "--input-ipc-server=" + socket_path.toStdString()};
  args.insert(args.end(), vo_options.begin(), vo_options.end());
  if (shape.kind == Shape::kFixed) {
    args.push_back("--geometry=" + std::to_string(shape.width) + "x" + std::to_string(shape.height));
    args.push_back("--no-keepaspect-window");
  } else if (shape.kind == Shape::kMaximised) {
    args.push_back("--window-maximized=yes");
  } else {
    args.push_back("--fs");
  }
  args.push_back(movie.toStdString());
  const pid_t child = Spawn(args);
  if (child <= 0) return run;
  MpvIpc ipc;
  bool ok = ipc.Connect(socket_path);
  // Waits until mpv's clock has reached `target` s; its value then.
  const auto wait_clock = [&](double target) -> double {
    for (int i = 0; i < 20 * (seconds + 60); ++i) {
      const QJsonValue now = ipc.Get("time-pos");
      if (now.isDouble() && now.toDouble() >= target) return now.toDouble();
      if (waitpid(child, nullptr, WNOHANG) == child) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  };
  const double start = ok ? wait_clock(kMpvSettleS) : -1;
  if (start >= 0) {
    const double cpu_before = ProcessCpu(child);
    const double x_before = ProcessCpu(x_server);
    const int dropped_before = ipc.Get("frame-drop-count").toInt(-1);
    const int delayed_before = ipc.Get("vo-delayed-frame-count").toInt(-1);
    QElapsedTimer wall;
    wall.start();
    const double end = wait_clock(start + seconds);
    if (end >= 0) {
      run.cpu = ProcessCpu(child) - cpu_before;
      run.wall = static_cast<double>(wall.elapsed()) / 1000.0;
      run.x_server = x_before < 0 ? -1 : ProcessCpu(x_server) - x_before;
      run.played = end - start;
      const int dropped = ipc.Get("frame-drop-count").toInt(-1);
      const int delayed = ipc.Get("vo-delayed-frame-count").toInt(-1);
      if (dropped >= 0 && dropped_before >= 0) run.mpv_dropped = dropped - dropped_before;
      if (delayed >= 0 && delayed_before >= 0) run.mpv_delayed = delayed - delayed_before;
      const QJsonObject osd = ipc.Get("osd-dimensions").toObject();
      run.window = QSize(osd.value("w").toInt(), osd.value("h").toInt());
      run.picture = QRect(QPoint(osd.value("ml").toInt(), osd.value("mt").toInt()),
                          QPoint(run.window.width() - osd.value("mr").toInt() - 1,
                                 run.window.height() - osd.value("mb").toInt() - 1));
      run.ok = run.played > 0;
    }
  }
  ipc.Quit();
  for (int i = 0; i < 200 && waitpid(child, nullptr, WNOHANG) != child; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (i == 199) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
  }
  QFile::remove(socket_path);
  if (!run.ok) std::fprintf(stderr, "mpv %s in %s did not run\n", vo_options.front().c_str(), qPrintable(shape.Name()));
  return run;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

QString Size(const QSize& size) { return QStringLiteral("%1x%2").arg(size.width()).arg(size.height()); }

void PrintRun(const char* who, const Run& run) {
  if (!run.ok) {
    std::printf("    %s: did not run\n", who);
    return;
  }
  std::printf("    %s: window %s, picture %s at (%d,%d); %.2f CPU s in %.2f s wall for %.2f s of the movie = %.3f"
              " per played second",
              who, qPrintable(Size(run.window)), qPrintable(Size(run.picture.size())), run.picture.x(),
              run.picture.y(), run.cpu, run.wall, run.played, run.PerPlayedSecond());
  if (run.x_server >= 0) std::printf("; X server %.2f CPU s", run.x_server);
  std::printf("\n");
  if (!run.threads.empty()) {
    std::vector<std::pair<double, QString>> threads;
    double listed = 0;
    for (const auto& [name, cpu] : run.threads) {
      threads.emplace_back(cpu, name);
      listed += cpu;
    }
    std::sort(threads.rbegin(), threads.rend());
    std::printf("      by thread, %% of one core:");
    for (const auto& [cpu, name] : threads) {
      if (cpu / run.wall >= 0.0005) std::printf(" %s %.1f,", qPrintable(name), 100.0 * cpu / run.wall);
    }
    std::printf(" ended threads %.1f\n", 100.0 * std::max(0.0, run.cpu - listed) / run.wall);
  }
  if (run.handed > 0) {
    std::printf("      pictures: %d handed over, %d shown, %d dropped before a paint, %d paints; hand-over to"
                " painted: median %.1f ms, 99th percentile %.1f ms, max %.1f ms; %d shown later than %g ms;"
                " CPU in one paint: median %.2f ms\n",
                run.handed, run.shown, run.dropped, run.paints, run.delay_median_ms, run.delay_p99_ms,
                run.delay_max_ms, run.late, kFrameMs, run.paint_cpu_ms);
  }
  if (run.mpv_dropped >= 0 || run.mpv_delayed >= 0) {
    std::printf("      pictures: %d dropped, %d delayed (mpv's counters)\n", run.mpv_dropped, run.mpv_delayed);
  }
}

// The figures per played second of the runs that ran.
std::vector<double> PerPlayedSecond(const std::vector<Run>& runs) {
  std::vector<double> values;
  for (const Run& run : runs) {
    if (run.ok) values.push_back(run.PerPlayedSecond());
  }
  return values;
}

// The least of `values`; 0 when there are none.
double Least(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("ZORVAN_BENCH_UNDER_XVFB")) {
    ReexecUnderXvfb(argv);
    return 1;
  }
  int seconds = 20;
  int repeats = 3;
  bool reference = true;
  bool quicktime = true;
  bool canvas = true;
  std::vector<Shape> shapes;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--no-reference") {
      reference = false;
    } else if (arg == "--only-quicktime") {
      canvas = false;
    } else if (arg == "--only-canvas") {
      quicktime = false;
    } else if (arg == "--repeats" && i + 1 < argc) {
      repeats = std::max(1, atoi(argv[++i]));
    } else if (arg == "--shapes" && i + 1 < argc) {
      for (const QString& name : QString::fromLocal8Bit(argv[++i]).split(',')) {
        const std::optional<Shape> shape = ParseShape(name);
        if (!shape) {
          std::fprintf(stderr, "unknown window shape %s\n", qPrintable(name));
          return 2;
        }
        shapes.push_back(*shape);
      }
    } else {
      seconds = std::max(1, atoi(argv[i]));
    }
  }
  if (shapes.empty()) {
    for (const char* name : {"own", "960x600", "1001x650", "maximised", "fullscreen"}) shapes.push_back(*ParseShape(name));
  }
  const pid_t x_server = XServerPid();
  const pid_t window_manager = StartWindowManager();
  if (window_manager == 0) {
    std::fprintf(stderr, "openbox did not start\n");
    return 1;
  }
  const QString movie = bench::FixtureMovie10Min720p();
  if (movie.isEmpty()) {
    std::fprintf(stderr, "the fixture maker failed\n");
    kill(window_manager, SIGTERM);
    return 1;
  }
  const bool pulse = PulseAnswers();
  qputenv("ZORVAN_AUDIO_SINK", pulse ? "pulse" : "null");

  QApplication app(argc, argv);
  std::vector<std::vector<Run>> ours(shapes.size());
  std::vector<std::vector<Run>> mpv(shapes.size());
  bool failed = false;
  if (quicktime) {
    for (int repeat = 0; repeat < repeats; ++repeat) {
      for (std::size_t s = 0; s < shapes.size(); ++s) {
        if (reference) mpv[s].push_back(RunMpv(movie, seconds, {"--vo=x11"}, shapes[s], pulse, x_server));
        ours[s].push_back(RunOurs(movie, seconds, VideoWidget::kQuickTimeDisplay, shapes[s], x_server));
        failed = failed || !ours[s].back().ok;
      }
    }
  }
  const Shape own{Shape::kFixed, kMovieWidth, kMovieHeight};
  Run canvas_run, mpv_gpu;
  if (canvas) {
    if (reference) mpv_gpu = RunMpv(movie, seconds, {"--vo=gpu", "--gpu-sw=yes"}, own, pulse, x_server);
    canvas_run = RunOurs(movie, seconds, VideoWidget::kGLCanvasDisplay, own, x_server);
    failed = failed || !canvas_run.ok;
  }
  kill(window_manager, SIGTERM);
  waitpid(window_manager, nullptr, 0);

  std::printf("%d s of a %dx%d 25 fps movie with sound (%s), under Xvfb %dx%d (DISPLAY %s) with openbox; CPU of the"
              " whole process per played second; %d run(s) of each\n",
              seconds, kMovieWidth, kMovieHeight, pulse ? "PulseAudio" : "null outputs", kScreenWidth, kScreenHeight,
              qPrintable(qEnvironmentVariable("DISPLAY")), repeats);
  if (quicktime) {
    for (std::size_t s = 0; s < shapes.size(); ++s) {
      std::printf("  %s:\n", qPrintable(shapes[s].Name()));
      for (const Run& run : mpv[s]) PrintRun("mpv --vo=x11", run);
      for (const Run& run : ours[s]) PrintRun("ours, QuickTime display", run);
    }
    std::printf("QuickTime display beside mpv --vo=x11 (goal: ratio <= 0.5); CPU s per played second, the median and"
                " the least run of each side, ours split by thread in %% of one core (medians):\n");
    std::printf("  %-12s %-10s %-10s %8s %8s %6s %8s %8s %6s %6s %7s %6s %9s\n", "window", "ours", "picture", "ours",
                "mpv", "ratio", "ours min", "mpv min", "ratio", "GUI", "render", "other", "paint ms");
    for (std::size_t s = 0; s < shapes.size(); ++s) {
      const std::vector<double> our_figures = PerPlayedSecond(ours[s]);
      const std::vector<double> mpv_figures = PerPlayedSecond(mpv[s]);
      const double o = Median(our_figures);
      const double m = Median(mpv_figures);
      const Run& any = ours[s].empty() ? Run() : ours[s].front();
      std::printf("  %-12s %-10s %-10s %8.3f", qPrintable(shapes[s].Name()), qPrintable(Size(any.window)),
                  qPrintable(Size(any.picture.size())), o);
      if (m > 0) {
        std::printf(" %8.3f %6.2f", m, o / m);
      } else {
        std::printf(" %8s %6s", "-", "-");
      }
      const double o_least = Least(our_figures);
      const double m_least = Least(mpv_figures);
      std::printf(" %8.3f", o_least);
      if (m_least > 0) {
        std::printf(" %8.3f %6.2f", m_least, o_least / m_least);
      } else {
        std::printf(" %8s %6s", "-", "-");
      }
      // Shares of one core: the GUI thread, the render thread, and every
      // other thread (including those that ended) together.
      std::vector<double> gui, render, other, paint;
      for (const Run& run : ours[s]) {
        if (!run.ok || run.wall <= 0) continue;
        const auto share = [&](const char* name) {
          const auto found = run.threads.find(QString::fromLatin1(name));
          return found == run.threads.end() ? 0.0 : 100.0 * found->second / run.wall;
        };
        gui.push_back(share("GUI thread"));
        render.push_back(share("render thread"));
        other.push_back(std::max(0.0, 100.0 * run.cpu / run.wall - gui.back() - render.back()));
        paint.push_back(run.paint_cpu_ms);
      }
      std::printf(" %6.1f %7.1f %6.1f %9.2f\n", Median(gui), Median(render), Median(other), Median(paint));
    }
  }
  if (canvas) {
    std::printf("OpenGL canvas at the movie's own size:\n");
    if (reference) PrintRun("mpv --vo=gpu --gpu-sw=yes", mpv_gpu);
    PrintRun("ours, OpenGL canvas", canvas_run);
    if (reference && mpv_gpu.ok && canvas_run.ok) {
      std::printf("  canvas / mpv --vo=gpu: %.2f\n", canvas_run.PerPlayedSecond() / mpv_gpu.PerPlayedSecond());
    }
  }
  if (failed) {
    std::fprintf(stderr, "our playback failed\n");
    return 1;
  }
  return 0;
}
