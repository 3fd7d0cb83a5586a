// Test fixtures for the decoder module: movies made by the ffmpeg tool at test
// time, split into their compressed packets by libavformat (only tests and
// benchmarks link it), and the tool's own decode of them as the reference.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace movie_fixture {

// Chunk ids of the first video and audio stream of a movie file.
inline constexpr int kVideoChunkId = '0' | ('0' << 8) | ('d' << 16) | ('c' << 24);  // "00dc"
inline constexpr int kAudioChunkId = '0' | ('1' << 8) | ('w' << 16) | ('b' << 24);  // "01wb"

struct Movie {
  int width = 0;
  int height = 0;
  int video_tag = 0;  // the stream's four-character code as a little-endian int
  int audio_tag = 0;  // the wave format tag; 0 without audio
  int sample_rate = 0;
  int channels = 0;
  QList<QByteArray> video;  // compressed packets in file order
  QList<QByteArray> audio;
};

// A four-character code as the container stores it.
int FourCC(const char code[4]);

// Runs the ffmpeg tool with "-v error -nostdin" and args; its standard output
// goes to *out when out is not null. False with the tool's errors in *error.
bool RunFfmpeg(const QStringList& args, QByteArray* out, QString* error);

// Makes an AVI movie of width x height from the tool's test pattern and a
// 440 Hz tone: MPEG-4 part 2 video ("-bf 0", the given tag and encoder) and
// MP3 audio. extra_args go before the output file.
bool MakeMovie(const QString& path, int width, int height, double seconds, QString* error,
               const QString& video_tag = QStringLiteral("divx"),
               const QString& video_encoder = QStringLiteral("mpeg4"),
               const QStringList& extra_args = {});

// Reads every packet of the first video and the first audio stream.
bool Demux(const QString& path, Movie* movie, QString* error);

}  // namespace movie_fixture
