/*
 * Exercises AVIOldIndexChunk, the reader and builder of an AVI "idx1" index, against byte images
 * made with avi_builder. Read parses a stored index into video and audio entries. Generate scans a
 * "movi" list to build them and can be called again on the same device after it grows. Write
 * serialises what was built. For files being downloaded, AddPlaceholders reserves entries,
 * AddResponseSegments marks where a response starts, and UpdateWhileDownloading fills entries as
 * bytes arrive, both in memory and in the zeroed "idx1" chunk on disk; segment boundaries come
 * back as flat begin/end pairs of downloaded entry ranges.
 */
#include <QBuffer>
#include <QTemporaryFile>
#include <QTest>

#include "common/packet.h"
#include "moviefileparser/avi/avioldindexchunk.h"
#include "tests/support/avi_builder.h"

using namespace avi_builder;

// Registers std::list<int>, the container the boundary accessors yield, with Qt's meta-type
// system.
Q_DECLARE_METATYPE(std::list<int>)

namespace {

// Builds one 16-byte idx1 entry: the four-character id, then flags, offset and size as 32-bit
// fields. Offsets in these tests count from the "movi" tag, so the first chunk of a list sits at
// 4.
QByteArray Entry(const char* id, quint32 flags, quint32 offset, quint32 size) {
  return QByteArray(id, 4) + U32(flags) + U32(offset) + U32(size);
}

// Copies boundaries into a QList so QCOMPARE can match them against a braced list.
QList<int> ToList(const std::list<int>& l) { return QList<int>(l.begin(), l.end()); }

// A "movi" list of the given chunks, and the device that holds it at 0.
struct Movi : Device {
  // The list header takes 12 bytes, so the first chunk starts at device offset 12 and at index
  // offset 4.
  explicit Movi(const QByteArray& chunks) : Device(List("movi", chunks)) {}
};

// Opens `file` holding `movi` and then an "idx1" chunk with room for
// `entries` index entries, all zero, as a download lays them out; the file
// stands at 0 after.
bool WriteWithEmptyIndex(QTemporaryFile* file, const QByteArray& movi, int entries) {
  // The idx1 chunk is 8 header bytes plus 16 per entry, so entry k sits at movi.size() + 8 + 16 *
  // k. The write must report more than 0 bytes to count as success.
  return file->open() && file->write(movi + Chunk("idx1", QByteArray(16 * entries, '\0'))) > 0 && file->seek(0);
}

// `video` and `audio` placeholders over a file that holds `movi` and room
// for their entries, and one response whose first chunk is the list's first.
struct DownloadingIndex {
  DownloadingIndex(const QByteArray& movi, int video, int audio)
      : written(WriteWithEmptyIndex(&file, movi, video + audio)) {
    index.AddPlaceholders(video, audio);
    // The response begins at video entry 0, audio entry 0 and byte 12, just past the list header.
    index.AddResponseSegments(0, 0, 12);
  }
  // file is declared before written, so it is constructed before the initializer of written uses
  // it; keep that order.
  QTemporaryFile file;
  bool written;  // false when the file could not be made
  AVIOldIndexChunk index;
};

// Six bytes holding 00 00 01 B3 one byte in, so the sequence is only found by scanning inside the
// data.
QByteArray KeyData() { return QByteArray("\xff\x00\x00\x01\xb3\x00", 6); }

}  // namespace

class TestAviIndex : public QObject {
  Q_OBJECT

 private slots:
  // Only the full four-byte sequence 00 00 01 B3 counts: a three-byte tail, a lone B3, empty data
  // and a different fourth byte all miss.
  void containsStartCode_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("found");
    QTest::newRow("exact") << QByteArray("\x00\x00\x01\xb3", 4) << true;
    QTest::newRow("inside") << KeyData() << true;
    QTest::newRow("00 01 B3") << QByteArray("\x00\x01\xb3", 3) << false;
    QTest::newRow("B3 alone") << QByteArray("\xb3", 1) << false;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("other start code") << QByteArray("\x00\x00\x01\xb6\x00", 5) << false;
  }
  void containsStartCode() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, found);
    Packet p;
    p.Resize(bytes.size());
    // The empty row leaves the packet at size 0 and copies nothing.
    if (!bytes.isEmpty()) memcpy(p.data, bytes.constData(), bytes.size());
    QCOMPARE(ContainsStartCode(p), found);
  }

  void read() {
    // Five entries, where the not-downloaded ones still count toward their stream; "30dc" counts
    // as video and "11wb" as audio.
    const QByteArray idx = Chunk("idx1", Entry("00dc", 0x10, 4, 10) + Entry("01wb", 0x10, 22, 5) +
                                             Entry("00dc", kNotDownloadedFlag, 0, 0) + Entry("30dc", 0x10, 40, 7) +
                                             Entry("11wb", kNotDownloadedFlag, 0, 0));
    Device d(idx);
    AVIOldIndexChunk index;
    QVERIFY(index.Read(&d.buffer));
    QCOMPARE(index.video_entries().size(), 3);
    QCOMPARE(index.audio_entries().size(), 2);
    QCOMPARE(index.video_entries().at(2).chunk_id, Code("30dc"));
    QCOMPARE(index.video_entries().at(2).offset, 40u);
    // The not-downloaded video entry 1 splits the downloaded ones into the pairs [0,1) and [2,3);
    // the single downloaded audio entry gives [0,1).
    QCOMPARE(ToList(index.video_segment_boundaries()), QList<int>({0, 1, 2, 3}));
    QCOMPARE(ToList(index.audio_segment_boundaries()), QList<int>({0, 1}));
    // 5 entries times 16 bytes = 80.
    QCOMPARE(index.header().size, 80u);
  }

  void readFailures_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("third stream id") << Chunk("idx1", Entry("00dc", 0x10, 4, 1) + Entry("02wb", 0x10, 14, 1));
    QTest::newRow("not idx1") << Chunk("idx2", Entry("00dc", 0x10, 4, 1));
    // The chunk needs 8 + 32 = 40 bytes, so keeping 30 cuts the second entry off after 6 of its 16
    // bytes.
    QTest::newRow("cut short") << Chunk("idx1", Entry("00dc", 0x10, 4, 1) + Entry("00dc", 0x10, 14, 1)).left(30);
    // A size field of 4 GB over a small file fails before anything is read.
    QTest::newRow("size past the file") << ChunkWithSize("idx1", 0xfffffff0u, Entry("00dc", 0x10, 4, 1));
  }
  void readFailures() {
    QFETCH(QByteArray, bytes);
    Device d(bytes);
    AVIOldIndexChunk index;
    QVERIFY(!index.Read(&d.buffer));
  }

  // The first indexed chunk follows an 8-byte empty chunk, giving offset 4 + 8 = 12. The audio
  // chunk follows that, the 14-byte key frame and an 8-byte empty audio chunk, giving 34.
  void generateKeyFramesAndOffsets() {
    Movi m(Chunk("00dc", QByteArray(0)) +  // leading empty frame: not indexed
           Chunk("00dc", KeyData(), true) + Chunk("01wb", QByteArray(0)) +  // leading empty audio: not indexed
           Chunk("01wb", QByteArray(5, 'a'), true) + Chunk("00dc", QByteArray(4, 'x')) +
           Chunk("10dc", KeyData()) + Chunk("30dc", QByteArray(3, 'z'), true) + Chunk("00dc", QByteArray(0)));
    AVIOldIndexChunk index;
    QVERIFY(index.Generate(&m.buffer));
    QVERIFY(index.GeneratedToListEnd());
    const QVector<IndexEntry>& v = index.video_entries();
    QCOMPARE(v.size(), 5);
    QCOMPARE(v[0].flags, kKeyFrameFlag);  // holds 00 00 01 B3
    QCOMPARE(v[0].offset, 12u);           // after the leading empty chunk
    QCOMPARE(v[1].flags, 0u);
    QCOMPARE(v[2].flags, 0u);  // "10dc" never, whatever its data
    QCOMPARE(v[3].flags, kKeyFrameFlag);  // "30dc" always
    QCOMPARE(v[4].size, 0u);  // later empty chunks are indexed
    QCOMPARE(index.audio_entries().size(), 1);
    QCOMPARE(index.audio_entries()[0].offset, 4u + 8 + 6 + 8 + 8);
    QCOMPARE(index.audio_entries()[0].flags, kKeyFrameFlag);
    QCOMPARE(ToList(index.video_segment_boundaries()), QList<int>({0, 5}));
    QCOMPARE(ToList(index.audio_segment_boundaries()), QList<int>({0, 1}));
    // Five video entries and one audio entry, 16 bytes each.
    QCOMPARE(index.header().size, 6u * 16);
  }

  void generateFailures_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("nested LIST") << List("movi", Chunk("00dc", KeyData()) + List("rec ", Chunk("01wb", "ab")));
    QTest::newRow("unknown id") << List("movi", Chunk("00dc", KeyData()) + Chunk("02wb", "ab"));
    QTest::newRow("not movi") << List("movx", Chunk("00dc", KeyData()));
    QTest::newRow("video above 1000000")
        << List("movi", Chunk("00dc", KeyData()) + Chunk("00dc", QByteArray(1000001, 'v')));
    // The LIST size covers "movi", the 14-byte video chunk and 18 more bytes, but the audio chunk
    // needs 38. The trailing zeros keep the device itself long enough, so only the list bound can
    // fail it.
    QTest::newRow("chunk past the list end")
        << QByteArray("LIST") + U32(4 + 14 + 18) + "movi" + Chunk("00dc", KeyData()) +
               Chunk("01wb", QByteArray(30, 'a')) + QByteArray(40, '\0');
  }
  void generateFailures() {
    QFETCH(QByteArray, bytes);
    Device d(bytes);
    AVIOldIndexChunk index;
    QVERIFY(!index.Generate(&d.buffer));
  }

  void generateResumesOnGrowingFile() {
    // The last Chunk argument pads the 7 audio bytes to 8, which is why the second video chunk
    // lands at 4 + 14 + 16 = 34.
    const QByteArray whole = List("movi", Chunk("00dc", KeyData()) + Chunk("01wb", QByteArray(7, 'a'), true) +
                                              Chunk("00dc", QByteArray(9, 'b'), true) + Chunk("01wb", "cd"));
    QBuffer b;
    // 12 header bytes, the 14-byte first chunk and 10 bytes of the 16-byte second: its 8-byte
    // header plus 2 of its 7 data bytes.
    b.setData(whole.left(12 + 14 + 10));  // the second chunk is cut short
    b.open(QIODevice::ReadOnly);
    AVIOldIndexChunk index;
    QVERIFY(index.Generate(&b));
    QVERIFY(!index.GeneratedToListEnd());
    QCOMPARE(index.video_entries().size(), 1);
    QCOMPARE(index.audio_entries().size(), 0);

    b.close();
    // The index keeps its entries between calls. After the grown data it holds each chunk once,
    // two per stream, so nothing from the first pass is duplicated.
    b.setData(whole);
    b.open(QIODevice::ReadOnly);
    QVERIFY(index.Generate(&b));
    QVERIFY(index.GeneratedToListEnd());
    QCOMPARE(index.video_entries().size(), 2);
    QCOMPARE(index.audio_entries().size(), 2);
    QCOMPARE(index.video_entries()[1].offset, 4u + 14 + 16);
  }

  void writeReadRoundTrip() {
    Movi m(Chunk("00dc", KeyData()) + Chunk("01wb", "abc", true) + Chunk("00dc", "xy"));
    AVIOldIndexChunk generated;
    QVERIFY(generated.Generate(&m.buffer));
    QBuffer out;
    out.open(QIODevice::ReadWrite);
    QVERIFY(generated.Write(&out));
    // Write must emit exactly ChunkSize() bytes, header included, for the read-back to line up.
    QCOMPARE(out.size(), generated.ChunkSize());
    QVERIFY(out.seek(0));
    AVIOldIndexChunk read;
    QVERIFY(read.Read(&out));
    QCOMPARE(read.video_entries().size(), 2);
    QCOMPARE(read.audio_entries()[0].offset, generated.audio_entries()[0].offset);
    QCOMPARE(read.video_entries()[1].offset, generated.video_entries()[1].offset);
  }

  // Each row gives the boundary pairs before and after a download from entry first to entry next.
  // A start inside or at the end of a pair extends that pair, a start in a gap adds an empty pair
  // such as (15,15) unless one is already there, a start already covered changes nothing, and
  // reaching or passing later pairs merges them.
  void addResponseSegments_data() {
    QTest::addColumn<int>("first");
    QTest::addColumn<QList<int>>("expected");
    QTest::addColumn<int>("next");  // entry number the download reaches
    QTest::addColumn<QList<int>>("after");
    QTest::newRow("in a gap") << 15 << QList<int>{0, 10, 15, 15, 20, 30} << 17 << QList<int>{0, 10, 15, 17, 20, 30};
    QTest::newRow("at a pair's end") << 10 << QList<int>{0, 10, 20, 30} << 12 << QList<int>{0, 12, 20, 30};
    QTest::newRow("inside a pair") << 25 << QList<int>{0, 10, 20, 30} << 35 << QList<int>{0, 10, 20, 35};
    QTest::newRow("after all") << 35 << QList<int>{0, 10, 20, 30, 35, 35} << 36
                               << QList<int>{0, 10, 20, 30, 35, 36};
    QTest::newRow("before all") << 0 << QList<int>{0, 10, 20, 30} << 10 << QList<int>{0, 10, 20, 30};
    QTest::newRow("gap up to the next pair") << 15 << QList<int>{0, 10, 15, 15, 20, 30} << 21
                                             << QList<int>{0, 10, 15, 30};
    // The download passes over a whole pair: the merged pair keeps the
    // later end.
    QTest::newRow("past a whole pair") << 10 << QList<int>{0, 10, 20, 30} << 35 << QList<int>{0, 35};
  }
  void addResponseSegments() {
    QFETCH(int, first);
    QFETCH(QList<int>, expected);
    QFETCH(int, next);
    QFETCH(QList<int>, after);

    // 40 video placeholders in a file: entries [0,10) and [20,30) downloaded.
    // Video chunks of 4 bytes follow each other from the "movi" start.
    const int count = 40;
    const int kChunk = 12;  // 8-byte header + 4 bytes
    QByteArray chunks;
    // Every fifth chunk carries the 00 00 01 B3 sequence; the rest hold plain bytes.
    for (int k = 0; k < count; ++k) chunks += Chunk("00dc", k % 5 == 0 ? QByteArray("\0\0\1\xb3", 4) : "abcd");
    const QByteArray movi = List("movi", chunks);
    QTemporaryFile file;
    // count + 1 slots: 40 video entries and the single audio placeholder.
    QVERIFY(WriteWithEmptyIndex(&file, movi, count + 1));

    AVIOldIndexChunk index;
    index.AddPlaceholders(count, 1);
    // Mark the downloaded pairs by running downloads over them first.
    auto download = [&](int from, int to) {
      // A response starting at video entry from begins at byte 12 + 12 * from, and the update runs
      // to byte 12 + 12 * to, marking [from, to).
      index.AddResponseSegments(from, 0, 12 + kChunk * from);
      QVERIFY(file.seek(0));
      QVERIFY(index.UpdateWhileDownloading(12 + kChunk * to, &file));
    };
    download(0, 10);
    download(20, 30);
    QCOMPARE(ToList(index.video_segment_boundaries()), QList<int>({0, 10, 20, 30}));
    if (first == 15) {
      index.AddResponseSegments(15, 0, 12 + kChunk * 15);  // an empty pair from an earlier attempt
      QCOMPARE(ToList(index.video_segment_boundaries()), QList<int>({0, 10, 15, 15, 20, 30}));
    }

    index.AddResponseSegments(first, 0, 12 + kChunk * first);
    QCOMPARE(ToList(index.video_segment_boundaries()), expected);
    QVERIFY(file.seek(0));
    QVERIFY(index.UpdateWhileDownloading(12 + kChunk * next, &file));
    QCOMPARE(ToList(index.video_segment_boundaries()), after);

    // The entries reached the "idx1" chunk on disk, in place.
    QVERIFY(file.seek(movi.size() + 8 + 16 * (next - 1)));
    const QByteArray entry = file.read(16);
    QCOMPARE(entry.left(4), QByteArray("00dc"));
    QCOMPARE(qFromLittleEndian<quint32>(entry.constData() + 8), quint32(4 + kChunk * (next - 1)));
    QCOMPARE(qFromLittleEndian<quint32>(entry.constData() + 12), 4u);
    QCOMPARE(index.video_entries().at(next - 1).flags & kNotDownloadedFlag, 0u);
  }

  void updateRefusesChunksBeyondThePlaceholders() {
    const QByteArray movi = List("movi", Chunk("00dc", "ab") + Chunk("00dc", "cd"));
    DownloadingIndex d(movi, 1, 0);
    QVERIFY(d.written);
    // The second "00dc" chunk has no video placeholder left, so the update fails. The file size is
    // still movi plus an 8-byte header and one 16-byte entry.
    QVERIFY(!d.index.UpdateWhileDownloading(movi.size(), &d.file));
    // The entry after the index on disk was not touched.
    QCOMPARE(d.file.size(), qint64(movi.size() + 24));
  }

  void updateSkipsIncompleteChunk() {
    const QByteArray movi = List("movi", Chunk("01wb", QByteArray(20, 'a')) + Chunk("01wb", QByteArray(20, 'b')));
    DownloadingIndex d(movi, 0, 2);
    QVERIFY(d.written);
    // Byte 50 holds the first 28-byte chunk and 10 bytes of the second, so only entry 0 is filled.
    QVERIFY(d.index.UpdateWhileDownloading(12 + 28 + 10, &d.file));  // second chunk half there
    QCOMPARE(ToList(d.index.audio_segment_boundaries()), QList<int>({0, 1}));
    QVERIFY(d.file.seek(0));
    // The same index then reaches byte 68, the end of both chunks, and extends the pair to [0,2).
    // The second chunk's offset is 4 + 28 = 32.
    QVERIFY(d.index.UpdateWhileDownloading(12 + 56, &d.file));
    QCOMPARE(ToList(d.index.audio_segment_boundaries()), QList<int>({0, 2}));
    QCOMPARE(d.index.audio_entries()[1].offset, 4u + 28);
  }
};

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestAviIndex)
#include "test_avi_index.moc"
