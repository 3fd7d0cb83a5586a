// Opens arbitrary bytes as a movie file: the header walk, the index (read or
// generated and appended), the metadata chunk (read and rewritten), and the
// set-up of a streaming file from a first response.

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/packet.h"
#include "moviefileparser/avi/avifile.h"
#include "moviefileparser/moviereader.h"
#include "player/movie_metadata.h"

namespace {

// Writes the response bytes to a new temporary file held in temp_file_ and runs the header set-up
// on it; if the open, the full write or the flush fails it returns -1 without trying the set-up.
class ResponseFile : public AVIFile {
 public:
  using AVIFile::AVIFile;
  int SetUpFromResponse(const QByteArray& response) {
    temp_file_ = std::make_unique<QTemporaryFile>();
    if (!temp_file_->open() || temp_file_->write(response) != response.size() || !temp_file_->flush()) return -1;
    return SetUpFromHeaders();
  }
};

// A function-local static, so every input of the run shares one directory, made on first use.
QTemporaryDir& Dir() {
  static QTemporaryDir dir;
  return dir;
}

// Only crashes and sanitizer reports count here: every result past the loop conditions and the
// seek check is ignored. The reader sits in its own block, so it is gone before the metadata is
// read and saved.
void Exercise(MovieFile* file) {
  {
    std::unique_ptr<MovieReader> reader(file->CreateReader());
    Packet packet;
    for (int i = 0; i < 64 && reader->ReadVideoPacket(&packet) == MovieFile::OK; ++i) {
    }
    for (int i = 0; i < 64 && reader->ReadAudioPacket(&packet) == MovieFile::OK; ++i) {
    }
    // Targets run from the start to half the movie's length and on to the largest unsigned value,
    // which lies past any end.
    for (unsigned target : {0u, 1000u, file->GetMovieLength() / 2, 0xffffffffu}) {
      if (reader->Seek(target) == MovieFile::OK) {
        reader->PeekVideoPacket(&packet);
        reader->PeekAudioPacket(&packet);
      }
    }
    reader->GetErrorMessage();
  }
  file->GetSegmentBoundaries();
  file->IsComplete();
  file->IsTimeDownloaded(1000);
  MovieMetadata metadata;
  if (file->ReadMetadata(&metadata) == MovieFile::OK) {
    // A non-ASCII title makes the save write multi-byte text, and the second read parses the chunk
    // just rewritten.
    metadata.values.insert(QStringLiteral("title"), QStringLiteral("T\u00fcbingen"));
    file->SaveMetadata(metadata);
    file->ReadMetadata(&metadata);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const QString path = Dir().filePath(QStringLiteral("movie.kqn"));
  {
    QFile out(path);
    // An input that cannot be written whole is skipped.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size()) return 0;
  }
  {
    AVIFile file(path);
    if (file.Initialize() == MovieFile::OK) Exercise(&file);
    file.GetErrorMessage();
  }
  {
    // The same bytes as the first response of a download.
    const QString final_path = Dir().filePath(QStringLiteral("streamed.kqn"));
    // Removed before and after, so no run starts with the file a previous input left.
    QFile::remove(final_path);
    ResponseFile file(QStringLiteral("http://video.example/videodownload?docid=1"), final_path);
    if (file.SetUpFromResponse(bytes) == MovieFile::OK) Exercise(&file);
    QFile::remove(final_path);
  }
  {
    // A copy, because QBuffer needs a QByteArray it may point to without const.
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    MovieMetadata metadata;
    metadata.Parse(&buffer);
  }
  return 0;
}
