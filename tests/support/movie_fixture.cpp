/*
 * Builds test movies with the ffmpeg command-line tool and reads them back with libavformat.
 * MakeMovie encodes an AVI from ffmpeg's synthetic sources through RunFfmpeg, and Demux opens such
 * a file and copies out its stream parameters and the raw bytes of every packet. A test can then
 * compare what it made with what the player's own parser reads.
 */
#include "tests/support/movie_fixture.h"

#include "tests/support/run_program.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace movie_fixture {

// Packs four characters into an int, first character in the lowest byte, so "ABCD" gives
// 0x44434241.
int FourCC(const char code[4]) {
  return static_cast<int>(static_cast<unsigned char>(code[0]) |
                          (static_cast<unsigned>(static_cast<unsigned char>(code[1])) << 8) |
                          (static_cast<unsigned>(static_cast<unsigned char>(code[2])) << 16) |
                          (static_cast<unsigned>(static_cast<unsigned char>(code[3])) << 24));
}

// With "-v error", stderr carries only ffmpeg's errors, which become the message; "-nostdin" keeps
// it from waiting on the test's input.
bool RunFfmpeg(const QStringList& args, QByteArray* out, QString* error) {
  QByteArray errors;
  if (!Run(QStringLiteral("ffmpeg"),
           QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-nostdin")} + args, out,
           QString(), &errors)) {
    *error = QStringLiteral("ffmpeg failed: ") + QString::fromLocal8Bit(errors);
    return false;
  }
  return true;
}

// Video is testsrc2 at 25 frames per second and audio a 440 Hz stereo sine. "-bf 0" rules out
// B-frames and "-g 12" puts a keyframe every 12 frames.
bool MakeMovie(const QString& path, int width, int height, double seconds, QString* error,
               const QString& video_tag, const QString& video_encoder,
               const QStringList& extra_args) {
  QStringList args{QStringLiteral("-y"),
                   QStringLiteral("-f"), QStringLiteral("lavfi"),
                   QStringLiteral("-i"),
                   QStringLiteral("testsrc2=size=%1x%2:rate=25").arg(width).arg(height),
                   QStringLiteral("-f"), QStringLiteral("lavfi"),
                   QStringLiteral("-i"), QStringLiteral("sine=frequency=440:sample_rate=44100"),
                   QStringLiteral("-t"), QString::number(seconds),
                   QStringLiteral("-c:v"), video_encoder,
                   QStringLiteral("-vtag"), video_tag,
                   QStringLiteral("-bf"), QStringLiteral("0"),
                   QStringLiteral("-g"), QStringLiteral("12"),
                   QStringLiteral("-c:a"), QStringLiteral("libmp3lame"),
                   QStringLiteral("-ac"), QStringLiteral("2"),
                   // One encoder thread: with more, the encoder's slices and so
                   // the movie's bytes depend on the machine's core count.
                   QStringLiteral("-threads"), QStringLiteral("1")};
  // Added after the encoder options and before the output's format and path, so these act as
  // output options.
  args += extra_args;
  args += {QStringLiteral("-f"), QStringLiteral("avi"), path};
  return RunFfmpeg(args, nullptr, error);
}

bool Demux(const QString& path, Movie* movie, QString* error) {
  *movie = Movie{};
  AVFormatContext* format = nullptr;
  const QByteArray file = path.toLocal8Bit();
  if (avformat_open_input(&format, file.constData(), nullptr, nullptr) < 0) {
    *error = QStringLiteral("cannot open ") + path;
    return false;
  }
  bool ok = avformat_find_stream_info(format, nullptr) >= 0;
  const int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const int audio = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  // A missing audio stream is not an error; the audio fields then keep Movie's defaults.
  if (!ok || video < 0) {
    *error = QStringLiteral("no video stream in ") + path;
    avformat_close_input(&format);
    return false;
  }
  const AVCodecParameters* v = format->streams[video]->codecpar;
  movie->width = v->width;
  movie->height = v->height;
  movie->video_tag = static_cast<int>(v->codec_tag);
  if (audio >= 0) {
    const AVCodecParameters* a = format->streams[audio]->codecpar;
    movie->audio_tag = static_cast<int>(a->codec_tag);
    movie->sample_rate = a->sample_rate;
    movie->channels = a->ch_layout.nb_channels;
  }
  AVPacket* packet = av_packet_alloc();
  // Ends at end of file and also on a read error, which still returns true.
  while (av_read_frame(format, packet) >= 0) {
    // The bytes are copied before av_packet_unref frees the packet's data.
    const QByteArray bytes(reinterpret_cast<const char*>(packet->data), packet->size);
    if (packet->stream_index == video) movie->video.append(bytes);
    // With no audio stream, audio is negative and matches no packet.
    if (packet->stream_index == audio) movie->audio.append(bytes);
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&format);
  return true;
}

}  // namespace movie_fixture
