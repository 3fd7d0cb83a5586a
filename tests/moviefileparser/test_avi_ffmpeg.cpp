// Movies written by the ffmpeg tool (and by our fixture maker, once it is
// there) open with the properties that ffprobe reports for the same file.

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <numeric>

#include "moviefileparser/avi/avifile.h"
#include "player/movie_metadata.h"
#include "tests/support/avi_builder.h"
#include "tests/support/run_program.h"

using namespace avi_builder;

namespace {

// ffmpeg's own AVI of a test pattern with MPEG-4 video and MP3 audio.
bool MakeWithFfmpeg(const QString& path, const QStringList& options) {
  // testsrc2 is always the first input; rows that want sound add a second lavfi input through
  // options, and the options after that input apply to the output file. "-y" stops ffmpeg from
  // asking before it overwrites, and "-v error" limits its log to errors.
  QStringList args = {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25"};
  args += options;
  // One encoder thread, so that the file is the same on every machine.
  args << "-threads" << "1" << path;
  // Returns whatever Run reports; callers QVERIFY it, so a failed encode ends the data row before
  // anything is probed.
  return Run("ffmpeg", args);
}

// Properties ffprobe reports for one file. Every field stays zero, and audio stays false, when
// ffprobe fails or a kind of stream is absent; CheckAgainstProbe treats a width of 0 as a failed
// probe.
struct Probe {
  int width = 0, height = 0;
  qint64 tb_num = 0, tb_den = 0;  // video time base, reduced
  // nb_frames is the count ffprobe takes from the file, and nb_read_packets is the count it gets
  // by reading every packet, which it reports only with -count_packets.
  qint64 video_frames = 0, video_packets = 0;
  int sample_rate = 0, channels = 0;
  qint64 audio_frames = 0, audio_packets = 0;
  bool audio = false;
};

// Runs ffprobe with packet counting and JSON output, then fills one Probe from the streams array.
// When several streams share a kind, the last one read wins.
Probe RunProbe(const QString& path) {
  QByteArray json;
  Probe p;
  // A failed run returns the Probe untouched, with all its fields zero.
  if (!Run("ffprobe", {"-v", "error", "-count_packets", "-show_streams", "-of", "json", path}, &json)) return p;
  for (const QJsonValue& v : QJsonDocument::fromJson(json).object().value("streams").toArray()) {
    const QJsonObject s = v.toObject();
    if (s.value("codec_type") == "video") {
      p.width = s.value("width").toInt();
      p.height = s.value("height").toInt();
      // "time_base" is text such as "1/25". A missing half becomes 0, because QStringList::value
      // gives an empty string and toLongLong reads that as 0.
      const QStringList tb = s.value("time_base").toString().split('/');
      p.tb_num = tb.value(0).toLongLong();
      p.tb_den = tb.value(1).toLongLong();
      // ffprobe writes nb_frames, nb_read_packets and sample_rate as JSON strings, so they go
      // through toString() before the number conversion; width, height and channels are JSON
      // numbers.
      p.video_frames = s.value("nb_frames").toString().toLongLong();
      p.video_packets = s.value("nb_read_packets").toString().toLongLong();
    } else if (s.value("codec_type") == "audio") {
      // Set for any audio stream, so CheckAgainstProbe can require the parser to find sound
      // exactly when ffprobe does.
      p.audio = true;
      p.sample_rate = s.value("sample_rate").toString().toInt();
      p.channels = s.value("channels").toInt();
      p.audio_frames = s.value("nb_frames").toString().toLongLong();
      p.audio_packets = s.value("nb_read_packets").toString().toLongLong();
    }
  }
  return p;
}

// A copy without "idx1": cut at the end of "movi", the has-index flag and
// the "RIFF" size set to match.
QByteArray StripIndex(const QByteArray& movie, qint64 index_position, qint64 hdrl_position) {
  // Everything from index_position on is dropped, so the copy ends at the end of "movi" and
  // anything after the index is lost too.
  QByteArray out = movie.left(index_position);
  // Reads the flags word 32 bytes into the hdrl list and writes it back with only bit 0x10
  // cleared; all other flags stay as ffmpeg set them.
  const quint32 flags = qFromLittleEndian<quint32>(out.constData() + hdrl_position + 32);
  qToLittleEndian<quint32>(flags & ~0x10u, out.data() + hdrl_position + 32);
  // The RIFF size field counts every byte after its own 8-byte header, so it becomes the new
  // length minus 8.
  qToLittleEndian<quint32>(out.size() - 8, out.data() + 4);
  return out;
}

// Compares two index lists field by field. At the first difference it logs both entries and their
// position, so a failing QVERIFY shows exactly where the lists part.
bool SameEntries(const QVector<IndexEntry>& a, const QVector<IndexEntry>& b) {
  if (a.size() != b.size()) return false;
  for (int i = 0; i < a.size(); ++i) {
    if (a[i].chunk_id != b[i].chunk_id || a[i].flags != b[i].flags || a[i].offset != b[i].offset ||
        a[i].size != b[i].size) {
      qWarning() << "entry" << i << a[i].chunk_id << a[i].flags << a[i].offset << a[i].size << "vs"
                 << b[i].chunk_id << b[i].flags << b[i].offset << b[i].size;
      return false;
    }
  }
  return true;
}

// Counts the entries whose size is above zero, which is the figure ffprobe's nb_read_packets
// gives; zero-size entries still take a slot in the index.
qint64 NonEmpty(const QVector<IndexEntry>& entries) {
  return std::count_if(entries.begin(), entries.end(), [](const IndexEntry& e) { return e.size > 0; });
}

}  // namespace

// Compares AVIFile with ffprobe on files from ffmpeg and from the Python fixture maker, and checks
// that an index the parser rebuilds matches the one the writer stored.
class TestAviFfmpeg : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  // Shared by both data-driven tests, so that each data row writes a file under a name of its own.
  int counter_ = 0;

  // Uses ZORVAN_FIXTURE_MAKER when it is set, otherwise the script in the source tree. Returns an
  // empty string when no file exists there, and initTestCase turns that into a failure.
  static QString Maker() {
    const QString maker =
        qEnvironmentVariable("ZORVAN_FIXTURE_MAKER", QStringLiteral(ZORVAN_SOURCE_DIR "/tools/fixture_maker.py"));
    return QFile::exists(maker) ? maker : QString();
  }

  // Runs the fixture maker: a command, its input (if any) and output, options.
  bool Make(const QStringList& arguments) { return Run("python3", QStringList{Maker()} + arguments); }

  // Reads one file with ffprobe and with AVIFile and requires the two to agree. The audio checks
  // expect MP3 (tag 0x55, codec type 2), so any file passed here must carry MP3 sound if it has
  // sound at all.
  void CheckAgainstProbe(const QString& path) {
    const Probe probe = RunProbe(path);
    QVERIFY2(probe.width > 0, "ffprobe failed");
    AVIFile file(path);
    QCOMPARE(file.Initialize(), int(MovieFile::OK));
    QCOMPARE(file.GetWidth(), probe.width);
    QCOMPARE(file.GetHeight(), probe.height);
    // ffprobe prints the time base in lowest terms, so scale and rate are first divided by their
    // gcd. 1001/30000 stays as it is; a header holding 2/50 would compare as 1/25.
    const qint64 g = std::gcd(qint64(file.GetVideoScale()), qint64(file.GetVideoRate()));
    QCOMPARE(file.GetVideoScale() / g, probe.tb_num);
    QCOMPARE(file.GetVideoRate() / g, probe.tb_den);
    // ffprobe's packet count leaves out the empty frames that the muxer
    // writes to keep sound and picture in step; the header counts them.
    QCOMPARE(qint64(file.GetVideoFrameCount()), probe.video_frames);
    QCOMPARE(NonEmpty(file.VideoIndexEntries()), probe.video_packets);
    // A codec type of 0 means the parser found no audio stream, so this compares whether each side
    // sees sound.
    QCOMPARE(file.GetAudioCodecType() != 0, probe.audio);
    if (probe.audio) {
      QCOMPARE(int(file.GetAudioSampleRate()), probe.sample_rate);
      QCOMPARE(int(file.GetAudioChannels()), probe.channels);
      QCOMPARE(qint64(file.GetAudioFrameCount()), probe.audio_frames);
      QCOMPARE(NonEmpty(file.AudioIndexEntries()), probe.audio_packets);
      QCOMPARE(file.GetAudioCodec(), 0x55);
      QCOMPARE(file.GetAudioCodecType(), 2);
      QVERIFY(file.GetSamplesPerAudioFrame() > 0);
    }
    // Every file tested here is written whole, so it must have a positive length and report itself
    // complete.
    QVERIFY(file.GetMovieLength() > 0);
    QVERIFY(file.IsComplete());
  }

 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    // The fixture tools are part of the test set-up (scripts/deps): a
    // missing one fails the test instead of passing it unseen.
    QVERIFY2(!QStandardPaths::findExecutable("ffmpeg").isEmpty() &&
                 !QStandardPaths::findExecutable("ffprobe").isEmpty(),
             "ffmpeg and ffprobe are needed (scripts/deps installs them)");
    QVERIFY2(!Maker().isEmpty(), "the fixture maker is missing");
  }

  // Each row's options follow the testsrc2 input: a second lavfi sine input adds sound, -t sets
  // the length in seconds, and -ac and -ar set the MP3's channel count and sample rate.
  void ffmpegOutput_data() {
    QTest::addColumn<QStringList>("options");
    const QStringList sine = {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100"};
    QTest::newRow("mpeg4 + mp3 stereo")
        << sine + QStringList{"-t", "3", "-c:v", "mpeg4", "-g", "25", "-c:a", "libmp3lame", "-ac", "2"};
    QTest::newRow("DIVX tag, mono 22050 Hz")
        << QStringList{"-f", "lavfi", "-i", "sine=sample_rate=22050", "-t", "2", "-c:v", "mpeg4", "-vtag", "DIVX",
                       "-c:a", "libmp3lame", "-ac", "1", "-ar", "22050"};
    // No second input, so the file has video only; -r 30000/1001 gives a time base that the gcd
    // step leaves unchanged.
    QTest::newRow("no audio, 640x360, 30000/1001")
        << QStringList{"-t", "2", "-vf", "scale=640:360", "-r", "30000/1001", "-c:v", "mpeg4"};
    QTest::newRow("48000 Hz") << QStringList{"-f", "lavfi", "-i", "sine=sample_rate=48000", "-t", "2", "-c:v",
                                             "mpeg4", "-c:a", "libmp3lame"};
  }
  // Writes the row's movie under a fresh numbered name, then compares it with ffprobe.
  void ffmpegOutput() {
    QFETCH(QStringList, options);
    const QString path = dir_.filePath(QStringLiteral("ffmpeg%1.avi").arg(++counter_));
    QVERIFY(MakeWithFfmpeg(path, options));
    CheckAgainstProbe(path);
  }

  // ffmpeg writes PCM sound with the 16-byte format record, which has no
  // extra-size field: the file opens, its sound a codec of its own.
  void pcmSoundWithShortFormatRecord() {
    const QString path = dir_.filePath("pcm.avi");
    QVERIFY(MakeWithFfmpeg(path, {"-f", "lavfi", "-i", "sine=sample_rate=44100", "-t", "2", "-c:v", "mpeg4",
                                  "-c:a", "pcm_s16le"}));
    const QByteArray bytes = ReadFile(path);
    // The first "strf" after "auds" is the audio stream's format chunk. Its size field, four bytes
    // past the tag, must read 16 to show that ffmpeg wrote the short record.
    const qsizetype auds = bytes.indexOf("auds");
    QVERIFY(auds > 0);
    const qsizetype strf = bytes.indexOf("strf", auds);
    QVERIFY(strf > 0);
    QCOMPARE(qFromLittleEndian<quint32>(bytes.constData() + strf + 4), 16u);
    AVIFile file(path);
    QCOMPARE(file.Initialize(), int(MovieFile::OK));
    // Tag 1 is reported as the codec itself, with codec type 1 rather than MP3's 2. There is one
    // channel because no -ac is given for the sine input.
    QCOMPARE(file.GetAudioCodec(), 1);
    QCOMPARE(file.GetAudioCodecType(), 1);
    QCOMPARE(file.GetAudioChannels(), 1u);
    QCOMPARE(file.GetAudioSampleRate(), 44100u);
  }

  // A 4-second MPEG-4/MP3 movie with a key frame every 12 frames is read with its own index, then
  // copied without that index. Opening the copy must rebuild an identical index.
  void unindexedCopyGetsTheSameIndex() {
    const QString original = dir_.filePath("indexed.avi");
    QVERIFY(MakeWithFfmpeg(original, {"-f", "lavfi", "-i", "sine=sample_rate=44100", "-t", "4", "-c:v", "mpeg4",
                                      "-g", "12", "-c:a", "libmp3lame"}));
    AVIFile indexed(original);
    QCOMPARE(indexed.Initialize(), int(MovieFile::OK));

    const QString copy = dir_.filePath("unindexed.avi");
    // 12 is where hdrl begins, right after the 12-byte RIFF header, because ffmpeg puts no list
    // before hdrl.
    QVERIFY(WriteFile(copy, StripIndex(ReadFile(original), indexed.index_position(), 12)));
    {
      // Scoped so that generated is destroyed before ffprobe and QFileInfo look at the copy.
      AVIFile generated(copy);
      QCOMPARE(generated.Initialize(), int(MovieFile::OK));
      QVERIFY(SameEntries(generated.VideoIndexEntries(), indexed.VideoIndexEntries()));
      QVERIFY(SameEntries(generated.AudioIndexEntries(), indexed.AudioIndexEntries()));
      QCOMPARE(generated.GetMovieLength(), indexed.GetMovieLength());
      // The boundaries must match as well, so the rebuilt index carries the same downloaded ranges
      // as the stored one.
      QCOMPARE(generated.GetSegmentBoundaries(), indexed.GetSegmentBoundaries());
    }
    // The generated index was appended; ffprobe reads the file as before.
    const Probe before = RunProbe(original);
    const Probe after = RunProbe(copy);
    QCOMPARE(after.video_packets, before.video_packets);
    QCOMPARE(after.audio_packets, before.audio_packets);
    // Equal sizes show that the rebuilt index was written back in full where idx1 used to be.
    QCOMPARE(QFileInfo(copy).size(), QFileInfo(original).size());
  }

  // Each row holds a maker command followed by its options; fixtureMakerOutput inserts the output
  // path after the command.
  void fixtureMakerOutput_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("make") << QStringList{"make", "--seconds", "3"};
    QTest::newRow("make, no audio") << QStringList{"make", "--seconds", "2", "--no-audio", "--size", "640x360"};
    QTest::newRow("make, mono 22050") << QStringList{"make", "--seconds", "2", "--channels", "1", "--audio-rate",
                                                     "22050"};
    QTest::newRow("plain-avi") << QStringList{"plain-avi", "--seconds", "2"};
  }
  void fixtureMakerOutput() {
    QFETCH(QStringList, arguments);
    const QString maker = Maker();
    const QString path = dir_.filePath(QStringLiteral("fixture%1.kqn").arg(++counter_));
    // The maker expects its output path right after the command word, so the rows store only the
    // command and its options.
    QStringList args = {maker, arguments.first(), path};
    args += arguments.mid(1);
    QVERIFY(Run("python3", args));
    CheckAgainstProbe(path);
  }

  // One movie, made with a title, is the source of four derived files: a copy without its index, a
  // partial download, a time slice and a truncated copy.
  void fixtureMakerDerivedFiles() {
    const QString made = dir_.filePath("made.kqn");
    QVERIFY(Make({"make", made, "--seconds", "4", "--meta", "title=Derived"}));
    AVIFile original(made);
    QCOMPARE(original.Initialize(), int(MovieFile::OK));
    MovieMetadata metadata;
    QCOMPARE(original.ReadMetadata(&metadata), int(MovieFile::OK));
    QCOMPARE(metadata.values.value("title"), QString("Derived"));

    // Without its index: the generated one equals the maker's.
    const QString unindexed = dir_.filePath("unindexed.kqn");
    // strip-index takes an input path and an output path. The index the parser rebuilds must equal
    // the one read from made.
    QVERIFY(Make({"strip-index", made, unindexed}));
    {
      AVIFile file(unindexed);
      QCOMPARE(file.Initialize(), int(MovieFile::OK));
      QVERIFY(SameEntries(file.VideoIndexEntries(), original.VideoIndexEntries()));
      QVERIFY(SameEntries(file.AudioIndexEntries(), original.AudioIndexEntries()));
    }

    // A partly downloaded file knows its parts.
    const QString partial = dir_.filePath("partial.kqn");
    // Keeping two ranges leaves two downloaded segments and so four boundaries. 500 and 2500 fall
    // inside the kept ranges; 1500 and 3500 fall in the gaps.
    QVERIFY(Make({"partial", made, partial, "--keep", "0-1000,2000-3000"}));
    {
      AVIFile file(partial);
      QCOMPARE(file.Initialize(), int(MovieFile::OK));
      QVERIFY(!file.IsComplete());
      QCOMPARE(file.GetSegmentBoundaries().size(), 4);
      QVERIFY(file.IsTimeDownloaded(500));
      QVERIFY(!file.IsTimeDownloaded(1500));
      QVERIFY(file.IsTimeDownloaded(2500));
      QVERIFY(!file.IsTimeDownloaded(3500));
    }

    // A time-range slice starts where its "zorv" record says.
    const QString slice = dir_.filePath("slice.kqn");
    QVERIFY(Make({"slice", made, slice, "--begin-ms", "1000", "--len-ms", "1000"}));
    {
      AVIFile file(slice);
      QCOMPARE(file.Initialize(), int(MovieFile::OK));
      QCOMPARE(file.GetStartTime(), 1000u);
      // 25 frames fill the 1000 ms slice, one every 40 ms.
      QCOMPARE(file.GetVideoFrameCount(), 25u);
    }

    // Cut behind its headers: refused with a message, not read.
    const QString cut = dir_.filePath("cut.kqn");
    QVERIFY(Make({"truncate", made, cut, "--bytes", "5000"}));
    {
      AVIFile file(cut);
      QCOMPARE(file.Initialize(), int(MovieFile::INVALID_DATA));
      QCOMPARE(file.GetErrorMessage(), QString("The file is not complete. Please try redownloading it."));
    }
  }
};

QTEST_GUILESS_MAIN(TestAviFfmpeg)
#include "test_avi_ffmpeg.moc"
