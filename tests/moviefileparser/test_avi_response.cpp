// A movie file's handling of response bytes, fed from buffers: headers that
// arrive in pieces, range responses that carry their own index and more,
// and responses whose "ZDAT" record points outside the file.

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "moviefileparser/avi/avifile.h"
#include "tests/support/avi_slice.h"

using namespace avi_builder;
using namespace avi_slice;

namespace {

const char* const kUrl = "http://video.zorvan.example/videodownload?docid=1";

constexpr qint64 kEntry = 16;  // bytes of an index entry

}  // namespace

class TestAviResponse : public QObject {
  Q_OBJECT

 private slots:
  // Nothing reaches the final path before the "movi" header has arrived;
  // then the whole movie lands in place, index included.
  void headersArriveInPieces() {
    QTemporaryDir dir;
    Movie m;
    const QByteArray whole = Build(m) + Chunk("ZMET", "kqm_version:1\n");
    const QByteArray headers = Headers(whole);
    const QString path = dir.filePath("m.kqn");
    ResponseTarget file(kUrl, path);
    QCOMPARE(file.Begin(), int(MovieFile::OK));
    file.Feed(headers.left(headers.size() - 1), 7);
    QVERIFY(!QFile::exists(path));
    QCOMPARE(file.text(), QString());
    QCOMPARE(file.response_status(), 0);
    file.Feed(whole.mid(headers.size() - 1), 7);
    QCOMPARE(file.response_status(), 0);
    QVERIFY(file.IsComplete());
    // Media and index are the movie's, the form's size counts up to the
    // index; nothing of the ZMET chunk was written.
    const QByteArray got = ReadFile(path);
    QCOMPARE(got.size(), qsizetype(Build(m).size()));
    QVERIFY(got == Build(m));
  }

  // A range response that arrives in one piece with its own index and a
  // chunk behind its form: only its media bytes are written, at their
  // place; the entries it completes become real on disk.
  void rangeResponseWritesOnlyItsMedia_data() {
    QTest::addColumn<qint64>("piece");
    QTest::newRow("in one arrival") << qint64(1 << 20);
    QTest::newRow("in small pieces") << qint64(100);
  }
  void rangeResponseWritesOnlyItsMedia() {
    QFETCH(qint64, piece);
    QTemporaryDir dir;
    Movie m;
    const QByteArray whole = Build(m);
    const QString path = dir.filePath("m.kqn");
    ResponseTarget file(kUrl, path);
    QCOMPARE(file.Begin(), int(MovieFile::OK));
    file.Feed(Headers(whole), piece);
    const QByteArray before = ReadFile(path);
    QCOMPARE(before.size(), whole.size());

    QCOMPARE(file.Begin(), int(MovieFile::OK));
    file.Feed(Slice(m, 4), piece);
    QCOMPARE(file.response_status(), 0);
    const QByteArray after = ReadFile(path);
    QCOMPARE(after.size(), before.size());
    const qsizetype movi = ListAt(whole, "movi");
    const qsizetype index = movi + 8 + ReadU32(whole, movi + 4);
    qsizetype media = movi + 12;
    for (int chunks = 0; chunks < 8; ++chunks) media += 8 + ((ReadU32(whole, media + 4) + 1) & ~1u);
    QVERIFY(after.left(media) == before.left(media));  // headers and the part before the slice
    QVERIFY(after.mid(media, index - media) == whole.mid(media, index - media));
    // Index: video entries 4..9 and audio entries 4..9 as in the movie.
    for (int k = 0; k < 10; ++k) {
      for (qsizetype at : {index + 8 + kEntry * k, index + 8 + kEntry * (10 + k)}) {
        if (k < 4) {
          QCOMPARE(ReadU32(after, at + 4), 0x10000000u);
        } else {
          QVERIFY2(after.mid(at, kEntry) == whole.mid(at, kEntry), qPrintable(QString::number(k)));
        }
      }
    }
    QCOMPARE(file.GetSegmentBoundaries(), (QList<quint32>{160, 261}));  // audio ends at 261 ms
  }

  // Offsets from the response are checked before anything is written.
  void responsesPointingOutside_data() {
    QTest::addColumn<bool>("file_zorv");
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<bool>("unchanged");
    Movie m;
    QTest::newRow("ZDAT for a file without one") << false << Slice(m, 4) << true;
    Movie ahead = m;
    ahead.first_video_frame = 7;  // frames 11.. of a 10-frame stream
    QTest::newRow("video frames beyond the stream") << true << Slice(ahead, 4) << true;
    Movie audio_ahead = m;
    audio_ahead.first_audio_frame = 0x7fffffff;
    QTest::newRow("audio chunks beyond the stream") << true << Slice(audio_ahead, 4) << true;
    QByteArray far = Slice(m, 4);
    const qsizetype zdat = far.indexOf("ZDAT") + 8;
    far.replace(zdat, 8, U64(0x7ffffff0));
    QTest::newRow("bytes beyond the movi list") << true << far << true;
    // Fits the offsets but brings more video chunks than there are places.
    Movie crowded = m;
    crowded.first_video_frame = 2;  // 6 video chunks from frame 6: 2 too many
    QTest::newRow("more chunks than places") << true << Slice(crowded, 4) << false;
  }
  void responsesPointingOutside() {
    QFETCH(bool, file_zorv);
    QFETCH(QByteArray, response);
    QFETCH(bool, unchanged);
    QTemporaryDir dir;
    Movie m;
    m.zorv = file_zorv;
    const QByteArray whole = Build(m);
    const QString path = dir.filePath("m.kqn");
    ResponseTarget file(kUrl, path);
    QCOMPARE(file.Begin(), int(MovieFile::OK));
    file.Feed(Headers(whole), 1 << 20);
    const QByteArray before = ReadFile(path);
    const QList<quint32> parts = file.GetSegmentBoundaries();

    QCOMPARE(file.Begin(), int(MovieFile::OK));
    file.Feed(response, 64);
    QCOMPARE(file.response_status(), int(MovieFile::INVALID_DATA));
    QCOMPARE(file.text(), QStringLiteral("The file appears to be corrupt. It contains invalid audio or video streams."));
    const QByteArray after = ReadFile(path);
    QCOMPARE(after.size(), before.size());
    if (unchanged) {
      QVERIFY(after == before);
      QCOMPARE(file.GetSegmentBoundaries(), parts);
    } else {
      // Media bytes may have landed in the "movi" list; nothing else moved.
      const qsizetype movi = ListAt(whole, "movi");
      QVERIFY(after.left(movi + 12) == before.left(movi + 12));
    }
  }
};

QTEST_GUILESS_MAIN(TestAviResponse)
#include "test_avi_response.moc"
