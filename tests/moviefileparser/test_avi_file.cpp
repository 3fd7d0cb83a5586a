/*
 * Tests AVIFile on byte images built with avi_builder's Movie, Build and chunk helpers: each case
 * writes its image into a fresh numbered file in a temporary folder, opens it with Initialize, and
 * checks properties, lengths, start times, statuses and messages, generated indexes, downloaded
 * segments and the trailing metadata chunk. Two small subclasses reach protected members.
 * ResponseFile feeds a first streaming response through temp_file_ and SetUpFromHeaders, and
 * ReadOnlyFile opens file_ read-only before the same set-up. The streaming cases check the layout
 * that set-up writes to disk, when it refuses a response, and which URLs may use range requests
 * for a given service domain.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <memory>

#include "moviefileparser/avi/avifile.h"
#include "player/movie_metadata.h"
#include "tests/support/avi_builder.h"

using namespace avi_builder;

namespace {

// Metadata text in the key:value-per-line form that the tests compare with MovieMetadata::ToText
// output, with kqm_version first and url second.
QString ZmetText(const QString& url) {
  return QStringLiteral("kqm_version:1\nurl:%1\n").arg(url);
}

}  // namespace

// A streaming file whose first response is handed in as bytes, the way the
// download layer hands it over in its temporary file.
class ResponseFile : public AVIFile {
 public:
  // The two-argument AVIFile constructor takes a URL and a local path. The service domain decides
  // during set-up whether range requests are allowed; by default it is the domain used by the
  // tests' own URLs.
  ResponseFile(const QString& url, const QString& path,
               const QString& service_domain = QStringLiteral("video.zorvan.example"))
      : AVIFile(url, path) {
    SetServiceDomain(service_domain);
  }
  // Stores the response in a new temporary file, then runs the header set-up on it. Returns -1 if
  // the file cannot be opened, written in full or flushed, and the set-up's status otherwise.
  int SetUpFromResponse(const QByteArray& response) {
    temp_file_ = std::make_unique<QTemporaryFile>();
    if (!temp_file_->open() || temp_file_->write(response) != response.size() || !temp_file_->flush()) {
      return -1;
    }
    return SetUpFromHeaders();
  }
  // Exposes the protected flag to classifyUrl and streamingSetUp.
  bool range_requests_possible() const { return range_requests_possible_; }
};

// A local file opened for reading only (the tests run with rights that open
// any file for writing).
class ReadOnlyFile : public AVIFile {
 public:
  using AVIFile::AVIFile;
  // Opens file_ read-only in place of Initialize and runs the same header set-up, so index
  // generation has to work on a file it cannot write to. Returns -1 if the open fails.
  int InitializeReadOnly() {
    file_ = std::make_unique<QFile>(path_);
    if (!file_->open(QIODevice::ReadOnly)) return -1;
    return SetUpFromHeaders();
  }
};

// Each case starts from a default Movie and changes only the fields under test. The checks below
// show that the default holds 10 video frames, 10 audio chunks and an idx1 index.
class TestAviFile : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  int counter_ = 0;

  // Writes the bytes into a new file of the temporary folder.
  QString Write(const QByteArray& bytes, const QString& suffix = QStringLiteral(".kqn")) {
    // Numbered names keep apart every image written during a data-driven run; if a write fails,
    // qFatal ends the whole run.
    const QString path = dir_.filePath(QStringLiteral("movie%1%2").arg(++counter_).arg(suffix));
    if (!WriteFile(path, bytes)) qFatal("cannot write %s", qPrintable(path));
    return path;
  }
  // Opens the bytes written into a new file as *file: what Initialize() returns.
  int Open(const QByteArray& bytes, std::unique_ptr<AVIFile>* file) {
    *file = std::make_unique<AVIFile>(Write(bytes));
    // The object stays in *file even when Initialize fails, so callers can still read
    // GetErrorMessage.
    return (*file)->Initialize();
  }

 private slots:
  void initTestCase() { QVERIFY(dir_.isValid()); }

  void properties() {
    Movie m;
    m.width = 640;
    m.height = 360;
    m.video_scale = 1001;
    m.video_rate = 30000;
    m.video_frames = 12;
    m.audio_chunks = 9;
    m.sample_rate = 48000;
    m.channels = 1;
    std::unique_ptr<AVIFile> file;
    QCOMPARE(Open(Build(m), &file), int(MovieFile::OK));
    QCOMPARE(file->GetWidth(), 640);
    QCOMPARE(file->GetHeight(), 360);
    QCOMPARE(file->GetVideoScale(), 1001u);
    QCOMPARE(file->GetVideoRate(), 30000u);
    QCOMPARE(file->GetVideoCodec(), int(Code("divx")));
    QCOMPARE(file->GetVideoCodecType(), 2);
    QCOMPARE(file->GetAudioCodec(), 0x55);
    QCOMPARE(file->GetAudioCodecType(), 2);
    QCOMPARE(file->GetAudioSampleRate(), 48000u);
    QCOMPARE(file->GetAudioChannels(), 1u);
    // An MP3 chunk holds 1152 samples at 48000 Hz; the lengths rows show 576 below 32000 Hz.
    QCOMPARE(file->GetSamplesPerAudioFrame(), 1152u);
    QCOMPARE(file->GetVideoFrameCount(), 12u);
    QCOMPARE(file->GetAudioFrameCount(), 9u);
    // Each stream's length is taken in whole milliseconds and the shorter one wins:
    // 12*1001*1000/30000 = 400 and 9*1152*1000/48000 = 216, so the result is 216.
    QCOMPARE(file->GetMovieLength(), std::min(12u * 1001 * 1000 / 30000, 9u * 1152 * 1000 / 48000));
    QCOMPARE(file->GetErrorMessage(), QString());
    QCOMPARE(file->Initialize(), int(MovieFile::OK));  // set up: answers at once
    // Downloaded: all 12 frames (400 ms) and all 9 audio chunks (216 ms).
    QCOMPARE(file->GetSegmentBoundaries(), QList<quint32>({0, 216}));
  }

  // The expected length is the shorter of video and MP3 audio at the builder's 25 frames a second.
  // For 200 chunks at 44100 Hz, 200*1152*1000/44100 = 5224 ms, which is shorter than 10000. 431
  // chunks give 11258 ms, so the video's 10000 ms stands.
  void lengths_data() {
    QTest::addColumn<int>("frames");
    QTest::addColumn<bool>("audio");
    QTest::addColumn<int>("audio_chunks");
    QTest::addColumn<int>("audio_tag");
    QTest::addColumn<int>("sample_rate");
    QTest::addColumn<unsigned>("length");
    QTest::addColumn<unsigned>("samples");
    // The last frame lasts its 40 ms too.
    QTest::newRow("250 frames at 25, no audio") << 250 << false << 0 << 0 << 0 << 10000u << 0u;
    QTest::newRow("1500 frames at 25: 60 s") << 1500 << false << 0 << 0 << 0 << 60000u << 0u;
    QTest::newRow("with 431 MP3 chunks at 44100") << 250 << true << 431 << 0x55 << 44100 << 10000u << 1152u;
    QTest::newRow("MP3 audio shorter") << 250 << true << 200 << 0x55 << 44100 << 5224u << 1152u;
    QTest::newRow("MP3 below 32000 Hz: 576 samples") << 250 << true << 431 << 0x55 << 22050 << 10000u << 576u;
    // A tag other than MP3 gives no samples per chunk, and the length comes out as 0 even though
    // the video runs 10 s.
    QTest::newRow("audio not MP3: length 0") << 250 << true << 431 << 0x2000 << 44100 << 0u << 0u;
    QTest::newRow("no frames: length 0") << 0 << false << 0 << 0 << 0 << 0u << 0u;
  }
  void lengths() {
    QFETCH(int, frames);
    QFETCH(bool, audio);
    QFETCH(int, audio_chunks);
    QFETCH(int, audio_tag);
    QFETCH(int, sample_rate);
    QFETCH(unsigned, length);
    QFETCH(unsigned, samples);
    Movie m;
    m.video_frames = frames;
    m.video_size = 6;
    m.audio = audio;
    m.audio_chunks = audio_chunks;
    m.audio_size = 4;
    m.audio_handler = 1;  // the wave format's tag names the codec
    m.audio_tag = static_cast<quint16>(audio_tag);
    m.sample_rate = sample_rate;
    std::unique_ptr<AVIFile> file;
    QCOMPARE(Open(Build(m), &file), int(MovieFile::OK));
    QCOMPARE(file->GetMovieLength(), length);
    QCOMPARE(file->GetSamplesPerAudioFrame(), samples);
  }

  // The rows show that a handler of 0x55 sets the codec over the wave tag, while handler 0 or 1
  // leaves the choice to the tag. MP3 reports codec type 2 and the AC-3 tag 0x2000 reports type 1.
  void audioHandler_data() {
    QTest::addColumn<quint32>("handler");
    QTest::addColumn<int>("tag");
    QTest::addColumn<int>("codec");
    QTest::addColumn<int>("type");
    QTest::newRow("maker's 0x55") << 0x55u << 0x55 << 0x55 << 2;
    QTest::newRow("handler 1, MP3 tag") << 1u << 0x55 << 0x55 << 2;
    QTest::newRow("handler 0, MP3 tag") << 0u << 0x55 << 0x55 << 2;
    QTest::newRow("handler 0, AC-3 tag") << 0u << 0x2000 << 0x2000 << 1;
    QTest::newRow("handler 0x55 wins over the tag") << 0x55u << 0x1 << 0x55 << 2;
  }
  void audioHandler() {
    QFETCH(quint32, handler);
    QFETCH(int, tag);
    QFETCH(int, codec);
    QFETCH(int, type);
    Movie m;
    m.audio_handler = handler;
    m.audio_tag = static_cast<quint16>(tag);
    std::unique_ptr<AVIFile> file;
    QCOMPARE(Open(Build(m), &file), int(MovieFile::OK));
    QCOMPARE(file->GetAudioCodec(), codec);
    QCOMPARE(file->GetAudioCodecType(), type);
  }

  // The start is first_video_frame*scale*1000/rate milliseconds: 750*1*1000/25 = 30000.
  void startTime_data() {
    QTest::addColumn<quint32>("first_frame");
    QTest::addColumn<quint32>("scale");
    QTest::addColumn<quint32>("rate");
    QTest::addColumn<unsigned>("start");
    QTest::newRow("frame 750 at 25") << 750u << 1u << 25u << 30000u;
    // 0xffffffff*0xffffffff*1000 overflows even 64 bits, yet the start must stop at 0xffffffff
    // instead of wrapping around.
    QTest::newRow("no overflow: saturates") << 0xffffffffu << 0xffffffffu << 1u << 0xffffffffu;
  }
  void startTime() {
    QFETCH(quint32, first_frame);
    QFETCH(quint32, scale);
    QFETCH(quint32, rate);
    QFETCH(unsigned, start);
    Movie m;
    m.first_video_frame = first_frame;
    m.video_scale = scale;
    m.video_rate = rate;
    std::unique_ptr<AVIFile> file;
    QCOMPARE(Open(Build(m), &file), int(MovieFile::OK));
    QCOMPARE(file->GetStartTime(), start);
  }

  // Each row pairs a byte image with the status Initialize must return, which is 3 in every row,
  // and the exact message shown to the user.
  void openingErrors_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    const QString incomplete = "The file is not complete. Please try redownloading it.";
    const QString hdrl_corrupt = "The file's hdrl list is corrupt.";
    Movie m;
    const QByteArray good = Build(m);
    const int hdrl_start = 12 + 12 + 44;  // after "RIFF" and the "zorv" list
    // Too short to hold even the RIFF header.
    QTest::newRow("7 bytes") << good.left(7) << 3 << incomplete;
    QTest::newRow("ends inside hdrl") << good.left(hdrl_start + 100) << 3 << incomplete;
    // A RIFF whose form type is not AVI is refused on its header alone.
    QTest::newRow("not AVI") << QByteArray("RIFF") + U32(4) + "WAVE" << 3 << "The file's riff header is corrupt.";
    // With no zorv list, hdrl must come first; a JUNK chunk in its place is reported as a corrupt
    // hdrl and is not skipped.
    QTest::newRow("junk before hdrl") << Riff(Chunk("JUNK", QByteArray(8, 0)) + List("hdrl", Avih(1, 1, 0)) +
                                              List("movi", QByteArray()))
                                      << 3 << hdrl_corrupt;
    {
      Movie j;
      // The JUNK chunk claims 1 GiB, which reaches past the end of the file, so it reads as an
      // incomplete download rather than corruption.
      j.before_movi = ChunkWithSize("JUNK", 1 << 30, QByteArray(16, 0));
      QTest::newRow("junk past the end") << Build(j) << 3 << incomplete;
    }
    // A valid avih with no strl list after it.
    QTest::newRow("no streams") << Riff(List("hdrl", Avih(1, 1, 0)) + List("movi", QByteArray())) << 3
                                << "The file does not contain any audio or video streams.";
    // Sound without any video is refused as unsupported.
    QTest::newRow("audio only")
        << Riff(List("hdrl", Avih(1, 1, 0) + List("strl", Strh("auds", 0x55, 1, 44100, 0) +
                                                              StrfAudio(0x55, 2, 44100))) +
                List("movi", QByteArray()))
        << 3 << "The file is invalid or this file type is unsupported.";
    {
      // A zero video rate, video scale or sample rate each makes the header count as corrupt.
      Movie z;
      z.video_rate = 0;
      QTest::newRow("video rate 0") << Build(z) << 3 << hdrl_corrupt;
      z = Movie();
      z.video_scale = 0;
      QTest::newRow("video scale 0") << Build(z) << 3 << hdrl_corrupt;
      z = Movie();
      z.sample_rate = 0;
      QTest::newRow("sample rate 0") << Build(z) << 3 << hdrl_corrupt;
    }
    QTest::newRow("zorv list corrupt")
        << Riff(List("zorv", Zdat(0, 0, 0, 20)) + List("hdrl", Avih(1, 1, 0))) << 3
        << "An error occurred while reading from file's zorv/hdrl header.";
    // The headers are complete but no movi list follows, like a download cut off after hdrl.
    QTest::newRow("movi missing") << Riff(List("zorv", Zdat(0, 0)) + List("hdrl", Avih(1, 1, 0) +
                                                                                   List("strl", Strh("vids", 1, 1, 25, 0) +
                                                                                                    StrfVideo(1, 1))))
                                  << 3 << incomplete;
    {
      QByteArray bad_index = good;
      const int at = bad_index.lastIndexOf("idx1");
      // Overwrites the chunk id of the first idx1 entry, 8 bytes past the idx1 tag, with "02wb".
      bad_index.replace(at + 8, 4, "02wb");
      QTest::newRow("index corrupt") << bad_index << 3 << "The file's index is corrupt.";
      // A has-index flag without an index behind the "movi" list.
      const int riff_end = at;
      QTest::newRow("index missing") << good.left(riff_end) << 3 << "The file's index is corrupt.";
    }
    {
      Movie n;
      n.index = false;
      QByteArray nested = Build(n);
      const int movi = nested.indexOf("movi");
      // The four bytes after the movi type are the first media chunk's id. Renaming it LIST makes
      // the scan that builds the missing index fail.
      nested.replace(movi + 4, 4, "LIST");
      QTest::newRow("generation fails") << nested << 3
                                        << "An error occurred while generating the file's index. The file may be "
                                           "corrupt.";
    }
  }
  void openingErrors() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, status);
    QFETCH(QString, message);
    std::unique_ptr<AVIFile> file;
    QCOMPARE(Open(bytes, &file), status);
    QCOMPARE(file->GetErrorMessage(), message);
  }

  void setUpAgainAfterFailure() {
    // Refused first (video rate 0), then the file is replaced: the second
    // call sets it up from the new headers alone.
    Movie first;
    first.video_rate = 0;
    first.first_video_frame = 750;
    const QString path = Write(Build(first));
    AVIFile file(path);
    QCOMPARE(file.Initialize(), int(MovieFile::INVALID_DATA));
    Movie second;
    second.zorv = false;
    second.audio = false;
    QVERIFY(WriteFile(path, Build(second)));
    QCOMPARE(file.Initialize(), int(MovieFile::OK));
    // The 750-frame start from the refused first headers must not carry over.
    QCOMPARE(file.GetStartTime(), 0u);
    QCOMPARE(file.GetAudioCodecType(), 0);
    // Without audio, the length is the 400 ms of the 10 default frames.
    QCOMPARE(file.GetMovieLength(), 400u);
  }

  // A missing file gives IO_ERROR and the same message on a repeated call as well.
  void missingFile() {
    AVIFile file(dir_.filePath("none.kqn"));
    QCOMPARE(file.Initialize(), int(MovieFile::IO_ERROR));
    QCOMPARE(file.GetErrorMessage(), QString("File not found."));
    QCOMPARE(file.Initialize(), int(MovieFile::IO_ERROR));
    QCOMPARE(file.GetErrorMessage(), QString("File not found."));
  }

  void muxerPaddingInHeaderList() {
    // "JUNK" padding and an "odml" list inside "hdrl", audio handler 1, as
    // common muxers write them; other chunks between "hdrl" and "movi".
    Movie m;
    m.audio_handler = 1;
    m.hdrl_extra = List("odml", Chunk("dmlh", QByteArray(248, 0))) + Chunk("JUNK", QByteArray(260, 0));
    // The parser must step over the INFO list and the JUNK chunk to reach movi.
    m.before_movi = List("INFO", Chunk("ISFT", "Lavf59.27.100", true)) + Chunk("JUNK", QByteArray(1016, 0));
    std::unique_ptr<AVIFile> file;
    QCOMPARE(Open(Build(m), &file), int(MovieFile::OK));
    QCOMPARE(file->GetAudioCodecType(), 2);
    QCOMPARE(file->GetVideoFrameCount(), 10u);
    QVERIFY(file->GetMovieLength() > 0);
  }

  // One Movie is built twice: with its index as the reference, and without it as the file to open.
  void generatedIndexIsAppended() {
    Movie m;
    const QByteArray indexed = Build(m);
    m.index = false;
    const QByteArray bare = Build(m);
    const QString path = Write(bare);
    {
      AVIFile file(path);
      QCOMPARE(file.Initialize(), int(MovieFile::OK));
      QCOMPARE(file.GetVideoFrameCount(), 10u);
      QCOMPARE(file.GetAudioFrameCount(), 10u);
    }
    // The file now ends in the index; the flag and the "RIFF" size say so.
    const QByteArray after = ReadFile(path);
    QCOMPARE(after.size(), indexed.size());
    QCOMPARE(after, indexed);  // the same index as the muxer wrote, byte for byte

    AVIFile reopened(path);
    QCOMPARE(reopened.Initialize(), int(MovieFile::OK));
    // The reopened file finds the same 10 video entries in the index that is now on disk.
    QCOMPARE(reopened.VideoIndexEntries().size(), 10);
  }

  // Without write access the index is still built in memory, with 10 entries, and the file stays
  // byte for byte as written.
  void generatedIndexReadOnly() {
    Movie m;
    m.index = false;
    const QByteArray bare = Build(m);
    const QString path = Write(bare);
    ReadOnlyFile file(path);
    QCOMPARE(file.InitializeReadOnly(), int(MovieFile::OK));
    QCOMPARE(file.GetVideoFrameCount(), 10u);
    QCOMPARE(file.VideoIndexEntries().size(), 10);
    QCOMPARE(ReadFile(path), bare);
  }

  // Three layouts in which movi is not followed directly by the end of the file's data. Each must
  // still open with its frames found and leave every byte as written.
  void generatedIndexNeverOverwritesMedia_data() {
    QTest::addColumn<QByteArray>("bytes");
    Movie m;
    m.index = false;
    const QByteArray bare = Build(m);
    // A partial file: the "movi" list runs past the end of the file.
    QTest::newRow("truncated movi") << bare.left(bare.size() - 300);
    // Data after the "movi" list inside "RIFF".
    QByteArray trailing = bare + Chunk("JUNK", QByteArray(20, 0));
    // The RIFF size is raised to cover the trailing JUNK, so that chunk lies inside RIFF and not
    // after it.
    WriteLE32(trailing.data() + 4, quint32(trailing.size() - 8));
    QTest::newRow("chunk after movi") << trailing;
    // Data after the "RIFF" chunk.
    QTest::newRow("bytes after RIFF") << bare + Chunk("ZMET", "kqm_version:1\n");
  }
  void generatedIndexNeverOverwritesMedia() {
    QFETCH(QByteArray, bytes);
    const QString path = Write(bytes);
    AVIFile file(path);
    QCOMPARE(file.Initialize(), int(MovieFile::OK));
    QVERIFY(file.GetVideoFrameCount() > 0);
    QCOMPARE(ReadFile(path), bytes);
  }

  // missing_video and missing_audio hold flat [from, to) pairs of chunk numbers, which the test
  // expands into the Movie's sets.
  void segmentBoundaries_data() {
    QTest::addColumn<QList<int>>("missing_video");  // [from, to) ranges
    QTest::addColumn<QList<int>>("missing_audio");
    QTest::addColumn<int>("audio_chunks");
    QTest::addColumn<QList<quint32>>("expected");
    QTest::newRow("audio ends first") << QList<int>{} << QList<int>{} << 200 << QList<quint32>{0, 5224};
    QTest::newRow("video holes") << QList<int>{50, 100} << QList<int>{} << 431
                                 << QList<quint32>{0, 2000, 4000, 9960};
    QTest::newRow("no audio") << QList<int>{50, 100} << QList<int>{} << 0 << QList<quint32>{0, 2000, 4000, 10000};
  }
  void segmentBoundaries() {
    QFETCH(QList<int>, missing_video);
    QFETCH(QList<int>, missing_audio);
    QFETCH(int, audio_chunks);
    QFETCH(QList<quint32>, expected);
    Movie m;
    m.video_frames = 250;
    m.video_size = 4;
    // With every frame a key frame, a hole's edges fall exactly on its missing frames. Frames 50
    // to 99 at 40 ms each leave a gap from 2000 ms to 4000 ms.
    m.key_interval = 1;
    m.audio = audio_chunks > 0;
    m.audio_chunks = audio_chunks;
    m.audio_size = 4;
    for (int i = 0; i + 1 < missing_video.size(); i += 2) {
      for (int k = missing_video[i]; k < missing_video[i + 1]; ++k) m.missing_video.insert(k);
    }
    for (int i = 0; i + 1 < missing_audio.size(); i += 2) {
      for (int k = missing_audio[i]; k < missing_audio[i + 1]; ++k) m.missing_audio.insert(k);
    }
    std::unique_ptr<AVIFile> file;
    QCOMPARE(Open(Build(m), &file), int(MovieFile::OK));
    QList<quint32> boundaries = file->GetSegmentBoundaries();
    // The intersection ends where audio ends: 431 chunks of 1152 samples
    // at 44100 Hz are 11258 ms, the video's pairs end at 10000 ms.
    if (audio_chunks == 431) expected.last() = 10000;
    QCOMPARE(boundaries, expected);
    // Every row keeps the first 2000 ms; the time at 2000 ms is downloaded only when no video is
    // missing.
    QVERIFY(file->IsTimeDownloaded(1999));
    QCOMPARE(file->IsTimeDownloaded(2000), missing_video.isEmpty());
  }

  // The default movie opens complete. Dropping audio chunk 9, the last of its 10, makes it
  // incomplete.
  void isComplete() {
    Movie m;
    std::unique_ptr<AVIFile> whole;
    QCOMPARE(Open(Build(m), &whole), int(MovieFile::OK));
    QVERIFY(whole->IsComplete());
    m.missing_audio = {9};
    std::unique_ptr<AVIFile> partial;
    QCOMPARE(Open(Build(m), &partial), int(MovieFile::OK));
    QVERIFY(!partial->IsComplete());
  }

  void metadataChunk() {
    Movie m;
    const QByteArray bare = Build(m);
    {
      // Ends right after "idx1": empty metadata.
      std::unique_ptr<AVIFile> file;
      Open(bare, &file);
      MovieMetadata metadata;
      // The stale value shows that ReadMetadata empties the map before it reads.
      metadata.values.insert("stale", "x");
      QCOMPARE(file->ReadMetadata(&metadata), int(MovieFile::OK));
      QVERIFY(metadata.values.isEmpty());
      // Saving needs a metadata chunk there already.
      metadata.values.insert("kqm_version", "1");
      QCOMPARE(file->SaveMetadata(metadata), int(MovieFile::IO_ERROR));
      QCOMPARE(file->GetErrorMessage(),
               QString("An error occurred while trying to save the movie's metadata. (Unknown chunk found.)"));
    }
    {
      std::unique_ptr<AVIFile> file;
      // A chunk after RIFF that is not ZMET gives NOT_PRESENT and leaves the error message empty.
      Open(bare + Chunk("JUNK", "abcd"), &file);
      MovieMetadata metadata;
      QCOMPARE(file->ReadMetadata(&metadata), int(MovieFile::NOT_PRESENT));
      QCOMPARE(file->GetErrorMessage(), QString());
    }
    {
      const QByteArray text = ZmetText("http://video.zorvan.example/videodownload?docid=7").toUtf8();
      m.after_riff = Chunk("ZMET", text, true);
      std::unique_ptr<AVIFile> file;
      QCOMPARE(Open(Build(m), &file), int(MovieFile::OK));
      MovieMetadata metadata;
      QCOMPARE(file->ReadMetadata(&metadata), int(MovieFile::OK));
      QCOMPARE(metadata.values.value("url"), QString("http://video.zorvan.example/videodownload?docid=7"));
    }
  }

  // Saving rewrites the ZMET chunk at metadata_position and resizes the file to fit. The RIFF size
  // is kept at the whole file length minus 8, even though ZMET follows the RIFF content.
  void metadataSaveRewrites() {
    Movie m;
    m.after_riff = Chunk("ZMET", ZmetText("http://a.example/x").toUtf8(), true);
    const QString path = Write(Build(m));
    AVIFile file(path);
    QCOMPARE(file.Initialize(), int(MovieFile::OK));
    const qint64 chunk = file.metadata_position();

    // Title in UTF-8 with multi-byte characters: the chunk holds every byte.
    MovieMetadata metadata;
    metadata.values = {{"kqm_version", "1"}, {"title", QString::fromUtf8("Zürich – 東京 ✓")},
                       {"description", "a\n\nb"}};
    const QByteArray text = metadata.ToText();
    QCOMPARE(file.SaveMetadata(metadata), int(MovieFile::OK));
    QByteArray bytes = ReadFile(path);
    // The 8-byte chunk header, the text, and one pad byte when the text length is odd, since RIFF
    // chunks end on even offsets.
    QCOMPARE(bytes.size(), chunk + 8 + text.size() + (text.size() & 1));
    QCOMPARE(qFromLittleEndian<quint32>(bytes.constData() + chunk + 4), quint32(text.size()));
    QCOMPARE(qFromLittleEndian<quint32>(bytes.constData() + 4), quint32(bytes.size() - 8));

    MovieMetadata back;
    QCOMPARE(file.ReadMetadata(&back), int(MovieFile::OK));
    QCOMPARE(back.values, metadata.values);

    // A shorter text of odd length: the file ends after it and its pad byte.
    MovieMetadata shorter;
    shorter.values = {{"kqm_version", "1"}, {"u", ""}};  // "kqm_version:1\nu:\n" = 17 bytes
    QCOMPARE(shorter.ToText().size(), 17);
    QCOMPARE(file.SaveMetadata(shorter), int(MovieFile::OK));
    bytes = ReadFile(path);
    // 17 text bytes, the 8-byte header and 1 pad byte, so the file shrinks from the longer save
    // before it.
    QCOMPARE(bytes.size(), chunk + 17 + 9);
    QCOMPARE(qFromLittleEndian<quint32>(bytes.constData() + 4), quint32(bytes.size() - 8));
    // A fresh object rereads the headers, which shows that the file on disk holds the shorter
    // text.
    AVIFile reopened(path);
    QCOMPARE(reopened.Initialize(), int(MovieFile::OK));
    QCOMPARE(reopened.ReadMetadata(&back), int(MovieFile::OK));
    QCOMPARE(back.values, shorter.values);
  }

  // ZMET chunks whose declared size does not fit the file. A huge size is judged corrupt (status
  // 3); a size a little past the end fails as a read error (status 8).
  void metadataSizeIsOutsideInput_data() {
    QTest::addColumn<QByteArray>("chunk");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::newRow("4 GB") << ChunkWithSize("ZMET", 0xfffffff0u, "kqm_version:1\n") << 3
                          << "This file's metadata is corrupt.";
    QTest::newRow("past the end") << ChunkWithSize("ZMET", 1000, "kqm_version:1\n") << 8
                                  << "An error occurred while trying to read the movie's metadata. (Unknown error)";
  }
  void metadataSizeIsOutsideInput() {
    QFETCH(QByteArray, chunk);
    QFETCH(int, status);
    QFETCH(QString, message);
    Movie m;
    m.after_riff = chunk;
    std::unique_ptr<AVIFile> file;
    // The chunk lies after RIFF, so opening the movie is unaffected and only ReadMetadata fails.
    QCOMPARE(Open(Build(m), &file), int(MovieFile::OK));
    MovieMetadata metadata;
    QCOMPARE(file->ReadMetadata(&metadata), status);
    QCOMPARE(file->GetErrorMessage(), message);
  }

  // Set-up from a first response writes the local file with room for the full movi size and a
  // placeholder index whose first entry is flagged as not downloaded, and it allows range requests
  // for the service URL.
  void streamingSetUp() {
    Movie m;
    m.index = true;
    const QByteArray whole = Build(m);
    // The start of the movi LIST header; the "movi" fourcc sits 8 bytes past it.
    const int movi = whole.indexOf("movi") - 8;
    // The first response: headers and the start of the media bytes.
    const QByteArray response = whole.left(movi + 12 + 100);
    const QString path = dir_.filePath("streaming.kqn");
    ResponseFile file("http://video.zorvan.example/videodownload?docid=1", path);
    QCOMPARE(file.SetUpFromResponse(response), int(MovieFile::OK));
    QCOMPARE(file.Initialize(), int(MovieFile::OK));
    QVERIFY(file.range_requests_possible());

    // On disk: the whole "movi" list, then a placeholder index, the flag set.
    const qint64 movi_size = qFromLittleEndian<quint32>(whole.constData() + movi + 4);
    const qint64 index_at = movi + 8 + movi_size;
    QByteArray bytes = ReadFile(path);
    // movi at its full declared size, then idx1's 8-byte header and 20 entries of 16 bytes, one
    // for each video and audio chunk of the default movie.
    QCOMPARE(bytes.size(), index_at + 8 + 16 * 20);
    QCOMPARE(bytes.mid(index_at, 4), QByteArray("idx1"));
    // Offset 4 of the first entry holds its flags.
    QCOMPARE(qFromLittleEndian<quint32>(bytes.constData() + index_at + 8 + 4), kNotDownloadedFlag);
    // The form ends with the index (the response's own size counted its index).
    QCOMPARE(qint64(qFromLittleEndian<quint32>(bytes.constData() + 4)), bytes.size() - 8);
    // Nothing counts as downloaded, not even the 100 media bytes that came with the response.
    QVERIFY(file.GetSegmentBoundaries().isEmpty());
    QVERIFY(!file.IsComplete());

    // The first save appends the metadata chunk after the index.
    MovieMetadata metadata;
    metadata.values = {{"kqm_version", "1"}, {"url", "http://video.zorvan.example/videodownload?docid=1"}};
    QCOMPARE(file.SaveMetadata(metadata), int(MovieFile::OK));
    // The ZMET chunk went right after the placeholder index.
    QCOMPARE(file.metadata_position(), index_at + 8 + 16 * 20);

    // Opened later as a local file, it knows its missing parts and its URL.
    AVIFile local(path);
    QCOMPARE(local.Initialize(), int(MovieFile::OK));
    // The frame count comes from the headers. The segments stay empty because the index still
    // marks the chunks as not downloaded.
    QCOMPARE(local.GetVideoFrameCount(), 10u);
    QVERIFY(local.GetSegmentBoundaries().isEmpty());
    MovieMetadata back;
    QCOMPARE(local.ReadMetadata(&back), int(MovieFile::OK));
    QCOMPARE(back.values, metadata.values);
  }

  // Header lengths that no movi list of the declared size can hold. Set-up must refuse them before
  // it writes anything at path.
  void streamingRefusesImpossibleLengths_data() {
    QTest::addColumn<quint32>("video_length");
    QTest::addColumn<quint32>("movi_size");  // 0: as built
    QTest::newRow("more frames than the movi list holds") << 0xfffffff0u << 0u;
    QTest::newRow("4 GB movi list, 20 million frames") << 20000000u << 0xfffffff0u;
  }
  void streamingRefusesImpossibleLengths() {
    QFETCH(quint32, video_length);
    QFETCH(quint32, movi_size);
    Movie m;
    m.video_length = video_length;
    QByteArray response = Build(m);
    const int movi = response.indexOf("movi") - 8;
    // The response ends right after the movi type, at movi + 12.
    response.truncate(movi + 12);
    // When the row gives a size, it replaces the movi list's size field.
    if (movi_size != 0) WriteLE32(response.data() + movi + 4, movi_size);
    const QString path = dir_.filePath(QStringLiteral("huge%1.kqn").arg(++counter_));
    ResponseFile file("http://video.zorvan.example/videodownload?docid=2", path);
    QCOMPARE(file.SetUpFromResponse(response), int(MovieFile::INVALID_DATA));
    QCOMPARE(file.GetErrorMessage(),
             QString("The file appears to be corrupt. It contains invalid audio or video streams."));
    // A refusal leaves no file at the final path.
    QVERIFY(!QFile::exists(path));
  }

  // The final path is already taken, so set-up must fail with IO_ERROR and leave the existing
  // bytes alone.
  void streamingFinalFileExists() {
    Movie m;
    const QByteArray whole = Build(m);
    const QString path = Write("already here");
    ResponseFile file("http://video.zorvan.example/videodownload?docid=3", path);
    // The response runs up to the end of the "movi" fourcc.
    QCOMPARE(file.SetUpFromResponse(whole.left(whole.indexOf("movi") + 4)), int(MovieFile::IO_ERROR));
    QCOMPARE(file.GetErrorMessage(), QString("Could not copy temp file to final location."));
    QCOMPARE(ReadFile(path), QByteArray("already here"));
  }

  // A URL with no response handed in: Initialize keeps answering DATA_NOT_READY, and the length
  // reads 2147483647 in the meantime.
  void streamingInitialize() {
    AVIFile file("http://video.zorvan.example/videodownload?docid=4", dir_.filePath("s.kqn"));
    QCOMPARE(file.Initialize(), int(MovieFile::DATA_NOT_READY));
    QCOMPARE(file.GetMovieLength(), 2147483647u);
    QCOMPARE(file.Initialize(), int(MovieFile::DATA_NOT_READY));
  }

  // The rows show that range requests are allowed for a host equal to the handed domain or a
  // subdomain of it, even with a port on a loopback address. A host that ends with the domain's
  // text but has no dot before it is refused, as is any other host, even with begin and len in the
  // URL. An empty domain refuses every URL.
  void classifyUrl_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("possible");
    QTest::addColumn<QString>("domain");  // the service domain the file is handed; null: the default
    QTest::newRow("service") << "http://video.zorvan.example/videodownload?docid=1" << true << QString();
    // The domain comes from whoever opens the file, not from the parser.
    QTest::newRow("another deployment's domain") << "http://video.zorvan.example/videodownload?docid=1" << false
                                                  << "video.other.example";
    QTest::newRow("no domain") << "http://video.zorvan.example/videodownload?docid=1" << false << "";
    QTest::newRow("loopback deployment") << "http://127.0.0.1:8080/videodownload?docid=1" << true << "127.0.0.1";
    // Range requests go only to the service's domain, whatever the URL says.
    QTest::newRow("service host with begin and len")
        << "http://cdn.video.zorvan.example/get?begin=0&len=100" << true << QString();
    QTest::newRow("other host with begin and len")
        << "http://other.example/get?begin=0&len=100" << false << QString();
    QTest::newRow("look-alike host")
        << "http://evilvideo.zorvan.example/videodownload?docid=1" << false << QString();
    QTest::newRow("other host, len only") << "http://other.example/get?len=100" << false << QString();
    QTest::newRow("plain") << "http://other.example/movie.kqn" << false << QString();
  }
  void classifyUrl() {
    QFETCH(QString, url);
    QFETCH(bool, possible);
    QFETCH(QString, domain);
    Movie m;
    const QByteArray whole = Build(m);
    // A null domain column means the default service domain; an empty one is passed through as it
    // is.
    ResponseFile file(url, dir_.filePath(QStringLiteral("c%1.kqn").arg(++counter_)),
                      domain.isNull() ? QStringLiteral("video.zorvan.example") : domain);
    // Only the headers and the movi fourcc are handed in; the URL is classified during this
    // set-up.
    QCOMPARE(file.SetUpFromResponse(whole.left(whole.indexOf("movi") + 4)), int(MovieFile::OK));
    QCOMPARE(file.range_requests_possible(), possible);
  }
};

QTEST_GUILESS_MAIN(TestAviFile)
#include "test_avi_file.moc"
