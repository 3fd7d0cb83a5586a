// Arbitrary bytes as a time-range response into a partly downloaded movie
// file: whatever the response says, nothing outside the file's "movi" list
// and index may change, and the file keeps its size.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "common/packet.h"
#include "moviefileparser/avi/avifile.h"
#include "moviefileparser/moviereader.h"
#include "tests/support/avi_slice.h"

using namespace avi_builder;
using namespace avi_slice;

namespace {

const char* const kUrl = "http://video.zorvan.example/videodownload?docid=1";

// Built once: 20 video frames, 20 audio chunks and a key frame every 4 frames.
const Movie& TheMovie() {
  static const Movie m = [] {
    Movie movie;
    movie.video_frames = 20;
    movie.audio_chunks = 20;
    movie.key_interval = 4;
    return movie;
  }();
  return m;
}

// The first response: the headers and the first third of the media bytes.
const QByteArray& FirstResponse() {
  // The list's size field, read at movi + 4, also counts the 4-byte "movi" type, so media is the
  // size less 4. The cut keeps the 12 bytes of list header plus a third of the media; with 30000
  // media bytes, 10000 of them are kept.
  static const QByteArray bytes = [] {
    const QByteArray whole = Build(TheMovie());
    const qsizetype movi = ListAt(whole, "movi");
    const qsizetype media = ReadU32(whole, movi + 4) - 4;
    return whole.left(movi + 12 + media / 3);
  }();
  return bytes;
}

QTemporaryDir& Dir() {
  static QTemporaryDir dir;
  return dir;
}

// Each seed starts with the byte that picks the piece size: 0 gives pieces of 1 << 20 bytes, 2
// gives pieces of 7 bytes.
void WriteSeeds(const QString& folder) {
  QDir().mkpath(folder);
  auto write = [&](const char* name, const QByteArray& bytes) {
    QFile f(QDir(folder).filePath(QString::fromLatin1(name)));
    if (f.open(QIODevice::WriteOnly)) f.write(QByteArray(1, '\0') + bytes);
  };
  const Movie& m = TheMovie();
  write("slice0", Slice(m, 0));
  write("slice7", Slice(m, 7));
  write("slice15", Slice(m, 15, QByteArray()));
  write("whole", Build(m));
  QFile f(QDir(folder).filePath(QStringLiteral("slice10-pieces")));
  if (f.open(QIODevice::WriteOnly)) f.write(QByteArray(1, '\x02') + Slice(m, 10));
}

}  // namespace

// With the variable set, the run writes the seeds into that folder and exits without fuzzing.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // tests/fuzz/fuzz_movie_response.seeds runs the fuzzer this way.
  const QByteArray seeds = qgetenv("ZORVAN_FUZZ_WRITE_SEEDS");
  if (!seeds.isEmpty()) {
    WriteSeeds(QString::fromLocal8Bit(seeds));
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // Byte 0 picks the piece size the response is fed in, so the same bytes reach the file split at
  // different points.
  static const qint64 kPieces[] = {1 << 20, 4096, 7};
  const qint64 piece = kPieces[data[0] % 3];
  const QByteArray response(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));

  const QString path = Dir().filePath(QStringLiteral("streamed.kqn"));
  QFile::remove(path);
  {
    ResponseTarget file(QString::fromLatin1(kUrl), path);
    // The first response goes in as one piece, and the file must then initialise, or the input
    // aborts.
    if (file.Begin() == MovieFile::OK) file.Feed(FirstResponse(), 1 << 20);
    if (file.Initialize() != MovieFile::OK) std::abort();  // the first response always sets it up
    QFile before_file(path);
    if (!before_file.open(QIODevice::ReadOnly)) std::abort();
    const QByteArray before = before_file.readAll();
    before_file.close();
    const qint64 media_begin = file.movi_position() + 12;
    // The index's 8-byte header plus 40 entries of 16 bytes, one entry for each of the 20 frames
    // and 20 chunks.
    const qint64 index_end = file.index_position() + 8 + 16 * 40;

    if (file.Begin() == MovieFile::OK) file.Feed(response, piece);

    QFile after_file(path);
    if (!after_file.open(QIODevice::ReadOnly)) std::abort();
    const QByteArray after = after_file.readAll();
    // The size, everything before the first media byte and everything after the index must match
    // the snapshot.
    if (after.size() != before.size() || after.left(media_begin) != before.left(media_begin) ||
        after.mid(index_end) != before.mid(index_end)) {
      std::fprintf(stderr, "a response wrote outside the movi list and index\n");
      std::abort();
    }

    // Reads and range queries only look for crashes: their results are not checked.
    std::unique_ptr<MovieReader> reader(file.CreateReader());
    Packet packet;
    for (int i = 0; i < 40 && reader->ReadVideoPacket(&packet) == MovieFile::OK; ++i) {
    }
    for (int i = 0; i < 40 && reader->ReadAudioPacket(&packet) == MovieFile::OK; ++i) {
    }
    int begin = 0;
    int length = 0;
    file.GetNextMissingRange(&begin, &length);
    file.GetLengthToNextSegment(static_cast<unsigned>(begin));
    file.IsComplete();
  }
  QFile::remove(path);
  return 0;
}
