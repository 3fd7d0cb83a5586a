// Decoding speed of the decoder module through its host, beside the ffmpeg
// tool decoding the same file in the same run.
//
// Measures: every video packet of a 10-minute 1280x720 MPEG-4 part 2 movie
// (made by the ffmpeg tool on the first run and kept in the build tree)
// decoded through DDModuleWrapper / DecoderInterface to planar YUV 4:2:0
// (pixel format 2), one thread, including reading the packets from the file;
// the reference is `ffmpeg -threads 1 -i FILE -an -f null -`, timed as a
// whole process. Best of three runs each, alternating. The goal is a ratio of
// at most 1.05.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <algorithm>
#include <cstdio>
#include <memory>

#include "bench/bench_support.h"
#include "common/ddmodule_wrapper.h"
#include "tests/support/movie_fixture.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

constexpr int kRuns = 3;

// 10 minutes of 1280x720; empty when it could not be made.
QString BenchMovie(const QString& path) {
  return bench::MadeOnce(path, [](const QString& partial) {
    QString error;
    if (!movie_fixture::MakeMovie(partial, 1280, 720, 600.0, &error, QStringLiteral("divx"), QStringLiteral("mpeg4"),
                                  {QStringLiteral("-q:v"), QStringLiteral("4")})) {
      std::fprintf(stderr, "%s\n", qPrintable(error));
      return false;
    }
    return true;
  });
}

// Seconds to read and decode every video packet through the host, one packet
// at a time as the player does; -1 on failure.
double DecodeThroughHost(const QString& path, int* frames) {
  QElapsedTimer timer;
  timer.start();
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.toLocal8Bit().constData(), nullptr, nullptr) < 0) return -1;
  const int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (video < 0) {
    avformat_close_input(&format);
    return -1;
  }
  const AVCodecParameters* par = format->streams[video]->codecpar;
  const int tag = static_cast<int>(par->codec_tag);
  std::unique_ptr<DDModuleWrapper> module(
      DDModuleWrapper::Load(QStringLiteral(ZORVAN_BUILD_DIR "/bin/dd-macosx.x86.zll.4")));
  DecoderInterface* decoder = module ? module->CreateDecoder(tag) : nullptr;
  if (decoder != nullptr) {
    decoder->SetOutputFormat(kPixelFormatI420);
    decoder->SetOption(kDDOptionPictureWidth, par->width);
    decoder->SetOption(kDDOptionPictureHeight, par->height);
  }
  AVPacket* packet = av_packet_alloc();
  bool initialized = false;
  *frames = 0;
  while (decoder != nullptr && av_read_frame(format, packet) >= 0) {
    if (packet->stream_index == video && packet->size > 0) {
      const char* bytes = reinterpret_cast<const char*>(packet->data);
      if (!initialized) {
        if (!decoder->Initialize(tag, movie_fixture::kVideoChunkId, bytes, packet->size)) break;
        initialized = true;
      }
      if (decoder->Decode(movie_fixture::kVideoChunkId, bytes, packet->size) &&
          DDHoldsPictureOfSize(decoder, kPixelFormatI420, par->width, par->height))
        ++*frames;
    }
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&format);
  if (!initialized) return -1;
  return timer.nsecsElapsed() / 1e9;
}

double DecodeWithFfmpeg(const QString& path) {
  QElapsedTimer timer;
  timer.start();
  QProcess ffmpeg;
  ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"),
                                          QStringLiteral("-nostdin"), QStringLiteral("-threads"),
                                          QStringLiteral("1"), QStringLiteral("-i"), path,
                                          QStringLiteral("-an"), QStringLiteral("-f"),
                                          QStringLiteral("null"), QStringLiteral("-")});
  if (!ffmpeg.waitForFinished(-1) || ffmpeg.exitCode() != 0) return -1;
  return timer.nsecsElapsed() / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QString path = BenchMovie(app.arguments().size() > 1 ? app.arguments().at(1)
                                                            : bench::DataDir() + QStringLiteral("/720p-10min.avi"));
  if (path.isEmpty()) return 1;

  double ours = 1e9, theirs = 1e9;
  int frames = 0;
  for (int run = 0; run < kRuns; ++run) {
    const double a = DecodeThroughHost(path, &frames);
    const double b = DecodeWithFfmpeg(path);
    if (a < 0 || b < 0) {
      std::fprintf(stderr, "decoding failed\n");
      return 1;
    }
    std::printf("run %d: host %.3f s, ffmpeg %.3f s\n", run + 1, a, b);
    ours = std::min(ours, a);
    theirs = std::min(theirs, b);
  }
  std::printf("decoder module: %d frames of 1280x720 MPEG-4 part 2 to I420 through the host, "
              "one thread, reading included: best %.3f s (%.0f frames/s)\n",
              frames, ours, frames / ours);
  std::printf("ffmpeg -threads 1 -i FILE -an -f null -: best %.3f s\n", theirs);
  std::printf("ratio host / ffmpeg: %.3f (goal at most 1.05)\n", ours / theirs);
  return 0;
}
