// Readers on movies made by the fixture maker from the ffmpeg tool's
// output: every packet they hand out is the one ffmpeg's own demuxer finds,
// byte for byte, and a partly downloaded copy answers DATA_NOT_READY exactly
// in its gaps.

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>

#include "common/packet.h"
#include "moviefileparser/avi/avifile.h"
#include "moviefileparser/bufferedmoviefilereader.h"
#include "moviefileparser/moviereader.h"
#include "tests/support/run_program.h"

namespace {

struct PacketSum {
  quint32 size = 0;
  QByteArray md5;  // hex
};

// What ffmpeg's demuxer hands out for one stream ('v' or 'a') with stream
// copy: the size and MD5 of every packet, in order.
QList<PacketSum> FfmpegPackets(const QString& path, char stream) {
  QByteArray out;
  QList<PacketSum> sums;
  if (!Run("ffmpeg", {"-v", "error", "-i", path, "-map", QStringLiteral("0:%1").arg(stream), "-c", "copy", "-f",
                      "framemd5", "-"},
           &out)) {
    return sums;
  }
  for (const QByteArray& line : out.split('\n')) {
    if (line.isEmpty() || line.startsWith('#')) continue;
    const QList<QByteArray> fields = line.split(',');
    if (fields.size() < 6) continue;
    sums.append({fields[4].trimmed().toUInt(), fields[5].trimmed()});
  }
  return sums;
}

struct ReadPacket {
  QByteArray bytes;
  quint32 time_ms = 0;
  quint32 chunk_id = 0;
};

bool operator==(const ReadPacket& a, const ReadPacket& b) {
  return a.time_ms == b.time_ms && a.chunk_id == b.chunk_id && a.bytes == b.bytes;
}

// Every packet of a stream through `reader`, waiting while a read-ahead
// reader has not queued the next one (up to 30 s without a new packet: it
// reads far faster, but a busy machine may hold it up); stops at the first other status, which goes to
// `status`.
QList<ReadPacket> ReadAll(MovieReader* reader, bool video, int* status) {
  QList<ReadPacket> packets;
  Packet p;
  QElapsedTimer timer;
  timer.start();
  for (;;) {
    *status = video ? reader->ReadVideoPacket(&p) : reader->ReadAudioPacket(&p);
    if (*status == MovieFile::DATA_NOT_READY && dynamic_cast<BufferedMovieFileReader*>(reader) &&
        timer.elapsed() < 30000) {
      QThread::usleep(200);
      continue;
    }
    if (*status != MovieFile::OK) return packets;
    packets.append({QByteArray(p.data, p.size), p.time_ms, p.chunk_id});
    timer.restart();
  }
}

// The reader's non-empty packets against ffmpeg's: same count, and each
// exactly the same bytes.
bool SameAsFfmpeg(const QList<ReadPacket>& ours, const QList<PacketSum>& theirs) {
  QList<ReadPacket> non_empty;
  for (const ReadPacket& p : ours) {
    if (!p.bytes.isEmpty()) non_empty.append(p);
  }
  if (non_empty.size() != theirs.size() || theirs.isEmpty()) {
    qWarning() << "packets:" << non_empty.size() << "ffmpeg:" << theirs.size();
    return false;
  }
  for (int i = 0; i < theirs.size(); ++i) {
    const QByteArray& bytes = non_empty[i].bytes;
    const quint32 size = theirs[i].size;
    const bool size_ok = bytes.size() == qsizetype(size);
    const QByteArray md5 = QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
    if (!size_ok || md5 != theirs[i].md5) {
      qWarning() << "packet" << i << "size" << bytes.size() << "ffmpeg" << size << md5 << theirs[i].md5;
      return false;
    }
  }
  return true;
}

}  // namespace

class TestReaderFixtures : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  int counter_ = 0;

  bool Make(const QStringList& arguments) { return RunFixtureMaker(arguments); }

 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    QVERIFY2(!QStandardPaths::findExecutable("ffmpeg").isEmpty(), "ffmpeg is needed (scripts/deps installs it)");
  }

  void packetsAsFfmpegDemuxes_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("strip_index");
    QTest::newRow("MP3 stereo 44.1 kHz") << QStringList{"make", "--seconds", "3", "--gop", "12"} << false;
    QTest::newRow("mono 22.05 kHz, 30000/1001 fps")
        << QStringList{"make", "--seconds", "2", "--channels", "1", "--audio-rate", "22050", "--fps", "30000/1001"}
        << false;
    QTest::newRow("no sound, 640x360") << QStringList{"make", "--seconds", "2", "--no-audio", "--size", "640x360"}
                                       << false;
    QTest::newRow("ffmpeg's own layout") << QStringList{"plain-avi", "--seconds", "2"} << false;
    QTest::newRow("generated index") << QStringList{"make", "--seconds", "2"} << true;
  }
  void packetsAsFfmpegDemuxes() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, strip_index);
    QString path = dir_.filePath(QStringLiteral("f%1.kqn").arg(++counter_));
    QStringList args = {arguments.first(), path};
    QVERIFY(Make(args + arguments.mid(1)));
    if (strip_index) {
      const QString stripped = path + ".unindexed.kqn";
      QVERIFY(Make({"strip-index", path, stripped}));
      path = stripped;
    }
    AVIFile file(path);
    QCOMPARE(file.Initialize(), int(MovieFile::OK));
    const bool audio = file.GetAudioCodecType() != 0;
    const QList<PacketSum> ffmpeg_video = FfmpegPackets(path, 'v');
    const QList<PacketSum> ffmpeg_audio = audio ? FfmpegPackets(path, 'a') : QList<PacketSum>();

    // A plain reader, video then audio, and a read-ahead reader.
    std::unique_ptr<MovieReader> plain(file.CreateReader());
    auto buffered = std::make_unique<BufferedMovieFileReader>(&file, 2000);
    for (MovieReader* reader : {plain.get(), static_cast<MovieReader*>(buffered.get())}) {
      int status = 0;
      const QList<ReadPacket> video = ReadAll(reader, true, &status);
      QCOMPARE(status, int(MovieFile::END_OF_STREAM));
      QCOMPARE(video.size(), int(file.GetVideoFrameCount()));
      QVERIFY(SameAsFfmpeg(video, ffmpeg_video));
      const QList<ReadPacket> sound = ReadAll(reader, false, &status);
      QCOMPARE(status, int(MovieFile::END_OF_STREAM));
      if (audio) {
        QCOMPARE(sound.size(), int(file.GetAudioFrameCount()));
        QVERIFY(SameAsFfmpeg(sound, ffmpeg_audio));
      } else {
        QVERIFY(sound.isEmpty());
      }
    }
  }

  // A copy of which only 0-1000 ms and 2000-3000 ms have arrived: packets
  // there, byte-identical to the complete file's, DATA_NOT_READY in the gaps.
  void partlyDownloaded() {
    const QString complete_path = dir_.filePath("complete.kqn");
    const QString partial_path = dir_.filePath("partial.kqn");
    QVERIFY(Make({"make", complete_path, "--seconds", "4", "--gop", "10"}));
    QVERIFY(Make({"partial", complete_path, partial_path, "--keep", "0-1000,2000-3000"}));
    AVIFile complete(complete_path);
    AVIFile partial(partial_path);
    QCOMPARE(complete.Initialize(), int(MovieFile::OK));
    QCOMPARE(partial.Initialize(), int(MovieFile::OK));
    QVERIFY(!partial.IsComplete());

    std::unique_ptr<MovieReader> whole(complete.CreateReader());
    int status = 0;
    const QList<ReadPacket> all_video = ReadAll(whole.get(), true, &status);
    const QList<ReadPacket> all_audio = ReadAll(whole.get(), false, &status);
    const QVector<IndexEntry> video_entries = partial.VideoIndexEntries();
    const QVector<IndexEntry> audio_entries = partial.AudioIndexEntries();

    std::unique_ptr<MovieReader> plain(partial.CreateReader());
    auto buffered = std::make_unique<BufferedMovieFileReader>(&partial, 2000);
    for (MovieReader* reader : {plain.get(), static_cast<MovieReader*>(buffered.get())}) {
      for (bool video : {true, false}) {
        const QList<ReadPacket>& all = video ? all_video : all_audio;
        const QVector<IndexEntry>& entries = video ? video_entries : audio_entries;
        for (unsigned from : {0u, 2000u}) {
          // The second part begins at a key frame near 2000 ms; the sound
          // entry of that time may still lie in the gap before it.
          unsigned at = from;
          while (reader->Seek(at) == MovieFile::DATA_NOT_READY && at < from + 500) at += 20;
          QCOMPARE(reader->Seek(at), int(MovieFile::OK));
          const QList<ReadPacket> got = ReadAll(reader, video, &status);
          QCOMPARE(status, int(MovieFile::DATA_NOT_READY));
          QVERIFY(!got.isEmpty());
          // The packets are the complete file's, one after another; the
          // entry after the last one is a gap's placeholder.
          int k = all.indexOf(got.first(), 0);
          QVERIFY(k >= 0);
          for (const ReadPacket& p : got) {
            QVERIFY(k < all.size());
            QCOMPARE(p.time_ms, all[k].time_ms);
            QCOMPARE(p.chunk_id, all[k].chunk_id);
            QCOMPARE(p.bytes, all[k].bytes);
            QVERIFY((entries[k].flags & kNotDownloadedFlag) == 0);
            ++k;
          }
          QVERIFY(k < entries.size());
          QVERIFY(entries[k].flags & kNotDownloadedFlag);
          QVERIFY(partial.IsTimeDownloaded(got.last().time_ms));
        }
      }
      // A seek into a gap, which these readers cannot fetch.
      QCOMPARE(reader->Seek(1500), int(MovieFile::DATA_NOT_READY));
      QCOMPARE(reader->GetErrorMessage(), QString());
    }
  }
};

QTEST_GUILESS_MAIN(TestReaderFixtures)
#include "test_reader_fixtures.moc"
