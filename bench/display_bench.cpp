// Measures what one decoded picture costs the video display: the render
// thread's copy into the back buffer (DisplayFrame), and the GUI thread's
// paint (I420 -> RGB conversion and scaling with libswscale, then drawing),
// for a 1280 x 720 picture shown 1920 x 1080. The reference is the ffmpeg
// tool converting and scaling the same pictures (bilinear, to BGRA, one
// thread), measured in the same run.
//
// Usage: bench_display [FRAMES]   (default 300; runs on the offscreen
// platform unless QT_QPA_PLATFORM says otherwise)
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QTemporaryFile>

#include <cstdio>
#include <vector>

#include "player/maclinux/quicktime_display_widget.h"
#include "tests/support/i420_pattern.h"

namespace {

constexpr int kPictureWidth = 1280;
constexpr int kPictureHeight = 720;
constexpr int kShownWidth = 1920;
constexpr int kShownHeight = 1080;

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int frames = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 300;

  // A few different pictures, so no cache can answer for the next one.
  std::vector<std::vector<std::uint8_t>> pictures;
  pictures.push_back(i420_pattern::MakeBars(kPictureWidth, kPictureHeight));
  pictures.push_back(i420_pattern::MakeUniform(kPictureWidth, kPictureHeight, QColor(30, 90, 200)));
  pictures.push_back(i420_pattern::MakeI420(kPictureWidth, kPictureHeight, [](int x, int y) {
    return QColor((x * 7) & 255, (y * 3) & 255, ((x + y) * 5) & 255);
  }));

  QuickTimeDisplayWidget display;
  display.resize(kShownWidth, kShownHeight);
  display.SetVideoSize(kPictureWidth, kPictureHeight);
  QImage target(kShownWidth, kShownHeight, QImage::Format_RGB32);
  display.render(&target);  // warm-up: scaler set-up, allocations

  qint64 copy_ns = 0;
  qint64 paint_ns = 0;
  QElapsedTimer timer;
  for (int i = 0; i < frames; ++i) {
    const auto& picture = pictures[static_cast<std::size_t>(i) % pictures.size()];
    timer.start();
    display.DisplayFrame(picture.data());
    copy_ns += timer.nsecsElapsed();
    timer.start();
    display.render(&target);
    paint_ns += timer.nsecsElapsed();
  }
  const double copy_ms = copy_ns / 1e6 / frames;
  const double paint_ms = paint_ns / 1e6 / frames;

  // Reference: the same pictures through the ffmpeg tool.
  QTemporaryFile raw;
  if (!raw.open()) {
    std::fprintf(stderr, "bench_display: no temporary file\n");
    return 1;
  }
  for (int i = 0; i < frames; ++i) {
    const auto& picture = pictures[static_cast<std::size_t>(i) % pictures.size()];
    raw.write(reinterpret_cast<const char*>(picture.data()), static_cast<qint64>(picture.size()));
  }
  raw.flush();
  const auto run_ffmpeg = [&](bool scale) -> double {
    QStringList args = {"-hide_banner", "-loglevel", "error", "-nostdin", "-threads", "1",
                        "-f", "rawvideo", "-pix_fmt", "yuv420p",
                        "-s", QStringLiteral("%1x%2").arg(kPictureWidth).arg(kPictureHeight),
                        "-i", raw.fileName(), "-filter_threads", "1"};
    if (scale) {
      args << "-vf" << QStringLiteral("scale=%1:%2:flags=bilinear,format=bgra").arg(kShownWidth).arg(kShownHeight);
    }
    args << "-f" << "null" << "-";
    QProcess ffmpeg;
    QElapsedTimer clock;
    clock.start();
    ffmpeg.start(QStringLiteral("ffmpeg"), args);
    if (!ffmpeg.waitForFinished(600000) || ffmpeg.exitCode() != 0) return -1;
    return clock.nsecsElapsed() / 1e6 / frames;
  };
  // The tool's own reading and start-up, measured without scaling, is taken
  // out so that only its conversion is compared.
  const double ffmpeg_plain_ms = run_ffmpeg(false);
  const double ffmpeg_scale_ms = run_ffmpeg(true);
  if (ffmpeg_plain_ms < 0 || ffmpeg_scale_ms < 0) {
    std::fprintf(stderr, "bench_display: the ffmpeg tool failed\n");
    return 1;
  }
  const double ffmpeg_ms = std::max(0.001, ffmpeg_scale_ms - ffmpeg_plain_ms);

  std::printf("bench_display: %d pictures of %dx%d I420 shown at %dx%d\n", frames, kPictureWidth,
              kPictureHeight, kShownWidth, kShownHeight);
  std::printf("  render thread, DisplayFrame (copy):        %.3f ms/picture\n", copy_ms);
  std::printf("  GUI thread, paint (convert+scale+draw):    %.3f ms/picture\n", paint_ms);
  std::printf("  ffmpeg tool, bilinear scale to BGRA:       %.3f ms/picture\n", ffmpeg_ms);
  std::printf("  ratio paint / ffmpeg:                      %.2f\n", paint_ms / ffmpeg_ms);
  std::printf("  ratio (copy + paint) / ffmpeg:             %.2f\n", (copy_ms + paint_ms) / ffmpeg_ms);
  return 0;
}
