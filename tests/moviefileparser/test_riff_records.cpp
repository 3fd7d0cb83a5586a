/*
 * Tests the readers of the RIFF records found in a movie's header: the generic chunk header, the
 * fixed-size main and stream headers, stream formats, stream and header lists, and the ZDAT record
 * and its zorv list. Each case builds bytes with the avi_builder helpers, wraps them in a Device,
 * and passes its buffer to one reader's Read or Peek. The tests check whether the read succeeds,
 * which fields it fills, and where the buffer position ends. Zero bytes are appended after lists
 * so that a reader that runs past the list's declared end shows up as a wrong position or result.
 */
#include <QTest>

#include "moviefileparser/avi/riffchunks.h"
#include "tests/support/avi_builder.h"

using namespace avi_builder;

namespace {

// The handler is a parameter so that firstVideoStreamWins can tell two otherwise equal video lists
// apart; the rest is a 25-rate, 10-length stream with a 320x240 format.
QByteArray VideoStrl(quint32 handler = Code("divx")) {
  return List("strl", Strh("vids", handler, 1, 25, 10) + StrfVideo(320, 240));
}
// An audio stream list whose header handler and format tag are both 0x55, with 2 channels at
// 44100.
QByteArray AudioStrl() { return List("strl", Strh("auds", 0x55, 1152, 44100, 10) + StrfAudio(0x55, 2, 44100)); }

}  // namespace

class TestRiffRecords : public QObject {
  Q_OBJECT

 private slots:
  // List("hdrl", empty) is 12 bytes: "LIST", a size of 4 and the type, so End(0) is the 8-byte
  // header plus 4.
  void chunkHeader() {
    Device d(List("hdrl", QByteArray()));
    RIFFChunkHeader h;
    QVERIFY(h.Read(&d.buffer));
    QVERIFY(h.Is(RIFFChunkHeader::kList, Code("hdrl"), 4));
    QCOMPARE(h.End(0), qint64(12));  // size 4: only its type
    QCOMPARE(d.buffer.pos(), qint64(12));

    // "LIST" whose type is cut short fails; a peek puts the position back.
    Device short_list(QByteArray("LIST") + U32(4) + "hd");
    // The declared size covers the 4-byte type, but only 2 of those bytes exist.
    QVERIFY(!h.Read(&short_list.buffer));
    QVERIFY(short_list.buffer.seek(0));
    QVERIFY(!h.Peek(&short_list.buffer));
    QCOMPARE(short_list.buffer.pos(), qint64(0));

    // A plain chunk has no type field; its size 3 is the payload "abc".
    Device plain(Chunk("00dc", "abc"));
    QVERIFY(h.Peek(&plain.buffer));
    QVERIFY(h.Is(RIFFChunkHeader::kChunk, Code("00dc"), 3));
    QCOMPARE(plain.buffer.pos(), qint64(0));
  }

  // Both readers take exactly 56 bytes: a declared 52 or 60 fails, and so does a 56-byte strh
  // whose data is cut to 40 bytes.
  void fixedSizeHeaders_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("main");
    QTest::addColumn<bool>("ok");
    QTest::newRow("avih 56") << Avih(320, 240, 0x10) << true << true;
    QTest::newRow("avih 52") << Avih(320, 240, 0x10, 52) << true << false;
    QTest::newRow("avih 60") << Avih(320, 240, 0x10, 60) << true << false;
    QTest::newRow("strh 56") << Strh("vids", 1, 1, 25, 10) << false << true;
    QTest::newRow("strh 52") << Strh("vids", 1, 1, 25, 10, 52) << false << false;
    QTest::newRow("strh 60") << Strh("vids", 1, 1, 25, 10, 60) << false << false;
    QTest::newRow("strh cut short") << Strh("vids", 1, 1, 25, 10).left(40) << false << false;
  }
  // `main` selects the avih or the strh reader; fields are checked only when the read is expected
  // to succeed.
  void fixedSizeHeaders() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, main);
    QFETCH(bool, ok);
    Device d(bytes);
    if (main) {
      AVIMainHeaderChunk h;
      QCOMPARE(h.Read(&d.buffer), ok);
      if (ok) {
        QCOMPARE(h.width, 320u);
        QCOMPARE(h.height, 240u);
        QCOMPARE(h.flags, 0x10u);
      }
    } else {
      AVIStreamHeaderChunk h;
      QCOMPARE(h.Read(&d.buffer), ok);
      if (ok) {
        QCOMPARE(h.rate, 25u);
        QCOMPARE(h.length, 10u);
        QCOMPARE(h.type, Code("vids"));
      }
    }
  }

  // A video format needs at least 40 bytes, but 42 fails where 44 passes. Audio needs 18 bytes or
  // 16 for PCM. For midi and text any size passes.
  void streamFormat_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<bool>("ok");
    QTest::newRow("video 40") << StrfVideo(320, 240) << QByteArray("vids") << true;
    QTest::newRow("video 44 with extra") << StrfVideo(320, 240, 4) << QByteArray("vids") << true;
    QTest::newRow("video 42") << StrfVideo(320, 240, 2) << QByteArray("vids") << false;
    QTest::newRow("video 36") << Chunk("strf", QByteArray(36, 0)) << QByteArray("vids") << false;
    QTest::newRow("audio 18") << StrfAudio(0x55, 2, 44100) << QByteArray("auds") << true;
    QTest::newRow("audio 30, extra 12") << StrfAudio(0x55, 2, 44100, 12) << QByteArray("auds") << true;
    // The extra-size field says 0, yet the record is 20 bytes long.
    QTest::newRow("audio 20, extra 0") << StrfAudio(0x55, 2, 44100, 0, 2) << QByteArray("auds") << false;
    QTest::newRow("audio 17") << Chunk("strf", QByteArray(17, 0)) << QByteArray("auds") << false;
    // The PCM record without the extra-size field, as common muxers write it.
    QTest::newRow("audio 16, PCM") << Chunk("strf", StrfAudio(1, 2, 44100).mid(8, 16)) << QByteArray("auds") << true;
    QTest::newRow("audio 15") << Chunk("strf", QByteArray(15, 0)) << QByteArray("auds") << false;
    // midi and text take any size; the zero bytes are never read as a format.
    QTest::newRow("midi") << Chunk("strf", QByteArray(10, 0)) << QByteArray("midi") << true;
    QTest::newRow("text") << Chunk("strf", QByteArray(3, 0)) << QByteArray("text") << true;
    // Same size as a valid video format, but "mids" is not a type the reader takes.
    QTest::newRow("unknown type") << Chunk("strf", QByteArray(40, 0)) << QByteArray("mids") << false;
    // A valid-sized payload fails when the chunk id is not "strf".
    QTest::newRow("not strf") << Chunk("strd", QByteArray(40, 0)) << QByteArray("vids") << false;
    // Sizes are outside input: a size past the end of the data fails
    // without reading or allocating it.
    QTest::newRow("video size 4 GB") << ChunkWithSize("strf", 0xfffffff0u, QByteArray(40, 0)) << QByteArray("vids")
                                     << false;
    // midi takes any size, but still not one that runs past the data.
    QTest::newRow("midi size 4 GB") << ChunkWithSize("strf", 0xfffffff0u, QByteArray(8, 0)) << QByteArray("midi")
                                    << false;
  }
  // On success the position must be just past the whole chunk, extra bytes included.
  void streamFormat() {
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, type);
    QFETCH(bool, ok);
    Device d(bytes);
    AVIStreamFormatChunk f;
    QCOMPARE(f.Read(&d.buffer, Code(type.constData())), ok);
    if (ok) QCOMPARE(d.buffer.pos(), qint64(bytes.size()));
  }

  // Reading an audio format fills `wave` and leaves `bitmap` empty; the 12 extra bytes are kept.
  void formatValues() {
    Device d(StrfAudio(0x55, 1, 22050, 12));
    AVIStreamFormatChunk f;
    QVERIFY(f.Read(&d.buffer, Code("auds")));
    QCOMPARE(f.kind, int(AVIStreamFormatChunk::kAudio));
    QVERIFY(f.wave && !f.bitmap);
    QCOMPARE(f.wave->channels, quint16(1));
    QCOMPARE(f.wave->samples_per_second, 22050u);
    QCOMPARE(f.wave->extra.size(), 12);
  }

  // The position check shows that the uncapped remainder was skipped over and not left in the
  // buffer.
  void bitmapExtraIsCapped() {
    // 1 MB of codec data: the start is kept, the rest is seeked over.
    const QByteArray bytes = StrfVideo(320, 240, 1 << 20);
    Device d(bytes);
    AVIStreamFormatChunk f;
    QVERIFY(f.Read(&d.buffer, Code("vids")));
    QCOMPARE(f.bitmap->extra.size(), qsizetype(kMaxFormatExtraSize));
    QCOMPARE(d.buffer.pos(), qint64(bytes.size()));
  }

  void streamList_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("ok");
    QTest::newRow("video") << VideoStrl() << true;
    QTest::newRow("extra sub-chunks skipped")
        << List("strl", Strh("vids", 1, 1, 25, 10) + StrfVideo(320, 240) + Chunk("JUNK", QByteArray(100, 0)) +
                            Chunk("vprp", QByteArray(68, 0)))
        << true;
    // The list declares 4 + 64 + 20 = 88 bytes: the type and the 64-byte strh fit, but the 48-byte
    // strf runs 28 bytes past the end.
    QTest::newRow("strf runs past the list")
        << QByteArray("LIST") + U32(4 + 64 + 20) + "strl" + Strh("vids", 1, 1, 25, 10) + StrfVideo(320, 240)
        << false;
    // A list with the right contents fails when its type is not "strl".
    QTest::newRow("not strl") << List("strx", Strh("vids", 1, 1, 25, 10) + StrfVideo(320, 240)) << false;
    QTest::newRow("no strf") << List("strl", Strh("vids", 1, 1, 25, 10)) << false;
  }
  void streamList() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, ok);
    // The padding also lets a reader that overruns the list find enough bytes to go wrong instead
    // of hitting the end of the data.
    Device d(bytes + QByteArray(200, '\0'));  // data after the list must not be read as part of it
    AVIStreamListChunk s;
    QCOMPARE(s.Read(&d.buffer), ok);
  }

  void headerList_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("video");
    QTest::addColumn<bool>("audio");
    // A header list holding only avih reads without error; both stream pointers stay empty.
    QTest::newRow("no streams") << List("hdrl", Avih(1, 1, 0)) << true << false << false;
    QTest::newRow("video and audio") << List("hdrl", Avih(1, 1, 0) + VideoStrl() + AudioStrl()) << true << true
                                     << true;
    // midi and text lists are accepted but set neither stream, so only the audio list counts.
    QTest::newRow("midi and text dropped")
        << List("hdrl", Avih(1, 1, 0) + List("strl", Strh("midi", 0, 1, 1, 1) + Chunk("strf", "ab")) +
                            List("strl", Strh("text", 0, 1, 1, 1) + Chunk("strf", "cd")) + AudioStrl())
        << true << false << true;
    // One list of an unknown type fails the whole header list, even with a valid video list after
    // it.
    QTest::newRow("unknown stream type fails")
        << List("hdrl", Avih(1, 1, 0) + List("strl", Strh("mids", 0, 1, 1, 1) + Chunk("strf", "ab")) + VideoStrl())
        << false << false << false;
    // Muxers pad "hdrl" and reserve room for the extended header.
    QTest::newRow("JUNK and odml skipped")
        << List("hdrl", Avih(1, 1, 0) + VideoStrl() + Chunk("JUNK", QByteArray(260, 0)) +
                            List("odml", Chunk("dmlh", QByteArray(248, 0))) + AudioStrl())
        << true << true << true;
    // The list ends right after the JUNK header (4 + 64 + 8), so JUNK's 100-byte body lies outside
    // it.
    QTest::newRow("JUNK past the list")
        << QByteArray("LIST") + U32(4 + 64 + 8) + "hdrl" + Avih(1, 1, 0) + ChunkWithSize("JUNK", 100, {}) << false
        << false << false;
    // Unlike JUNK and odml, an INFO chunk inside hdrl is not skipped and fails the read.
    QTest::newRow("other chunk fails") << List("hdrl", Avih(1, 1, 0) + VideoStrl() + Chunk("INFO", "ab")) << false
                                       << false << false;
  }
  void headerList() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, ok);
    QFETCH(bool, video);
    QFETCH(bool, audio);
    // On success the position must stop at the list's end, before the 400 padding bytes.
    Device d(bytes + QByteArray(400, '\0'));
    AVIHeaderListChunk h;
    QCOMPARE(h.Read(&d.buffer), ok);
    if (ok) {
      QCOMPARE(bool(h.video_stream), video);
      QCOMPARE(bool(h.audio_stream), audio);
      QCOMPARE(d.buffer.pos(), qint64(bytes.size()));
    }
  }

  // Given two video lists, the first one's handler is kept and the second is not used.
  void firstVideoStreamWins() {
    Device d(List("hdrl", Avih(1, 1, 0) + VideoStrl(Code("divx")) + VideoStrl(Code("XVID"))));
    AVIHeaderListChunk h;
    QVERIFY(h.Read(&d.buffer));
    QCOMPARE(h.video_stream->stream_header->handler, Code("divx"));
    QVERIFY(!h.audio_stream);
  }

  void zdat_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("ok");
    // The movi offset is above 32 bits, so it checks that the whole 64-bit value is read.
    QTest::newRow("32") << Zdat(750, 1200, 0x1'0000'1234) << true;
    QTest::newRow("40, surplus skipped") << Zdat(750, 1200, 0x1'0000'1234, 40) << true;
    // 31 bytes is one short of the 32 the record needs.
    QTest::newRow("31") << Zdat(750, 1200, 0, 31) << false;
  }
  void zdat() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, ok);
    Device d(bytes);
    ZDATChunk z;
    QCOMPARE(z.Read(&d.buffer), ok);
    if (ok) {
      QCOMPARE(z.first_video_frame, 750u);
      QCOMPARE(z.first_audio_frame, 1200u);
      QCOMPARE(z.movi_offset, quint64(0x1'0000'1234));
      // With the 40-byte body, the position check shows the 8 surplus bytes were skipped.
      QCOMPARE(d.buffer.pos(), qint64(bytes.size()));
    }
  }

  void zorvList_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("record");
    // `record` is whether a ZDAT was found; unknown sub-chunks alone still read successfully.
    QTest::newRow("ZDAT") << List("zorv", Zdat(1, 2)) << true << true;
    QTest::newRow("unknown only") << List("zorv", Chunk("ABCD", "xy")) << true << false;
    QTest::newRow("unknown then ZDAT") << List("zorv", Chunk("ABCD", "xy") + Zdat(1, 2)) << true << true;
    // The list declares 14 bytes, but the ABCD chunk after the type takes 48.
    QTest::newRow("sub-chunk past the list")
        << QByteArray("LIST") + U32(4 + 10) + "zorv" + ChunkWithSize("ABCD", 40, QByteArray(40, 0)) << false
        << false;
    // With the default 32-byte body the ZDAT chunk takes 40 bytes, 20 more than the list's 24
    // after its type.
    QTest::newRow("ZDAT past the list") << QByteArray("LIST") + U32(4 + 20) + "zorv" + Zdat(1, 2) << false << false;
  }
  void zorvList() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, ok);
    QFETCH(bool, record);
    Device d(bytes + QByteArray(100, '\0'));
    ZorvListChunk z;
    QCOMPARE(z.Read(&d.buffer), ok);
    if (ok) QCOMPARE(bool(z.zdat), record);
  }
};

QTEST_GUILESS_MAIN(TestRiffRecords)
#include "test_riff_records.moc"
