// A reader keeps one handle on the movie while the download thread writes
// into the same file: every packet it reads shows the bytes on disk at that
// moment, never an earlier copy of them.

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "common/packet.h"
#include "moviefileparser/avi/avifile.h"
#include "moviefileparser/moviereader.h"
#include "tests/support/avi_builder.h"

using namespace avi_builder;

class TestReaderSeesWrites : public QObject {
  Q_OBJECT

 private slots:
  void packetWrittenAfterTheReaderLookedNearby() {
    QTemporaryDir dir;
    const QString path = dir.filePath("m.kqn");
    Movie m;
    m.video_frames = 4;
    m.audio_chunks = 4;
    m.video_size = 100;
    QVERIFY(WriteFile(path, Build(m)));
    AVIFile file(path);
    QCOMPARE(file.Initialize(), int(MovieFile::OK));
    std::unique_ptr<MovieReader> reader(file.CreateReader());

    // Reading frame 0 passes right by frame 1's bytes.
    Packet p;
    QCOMPARE(reader->ReadVideoPacket(&p), int(MovieFile::OK));
    const IndexEntry second = file.VideoIndexEntries().at(1);
    {
      QFile writer(path);
      QVERIFY(writer.open(QIODevice::ReadWrite));
      QVERIFY(writer.seek(file.movi_position() + 8 + second.offset + 8));
      QCOMPARE(writer.write(QByteArray(second.size, 'N')), qint64(second.size));
    }
    QCOMPARE(reader->ReadVideoPacket(&p), int(MovieFile::OK));
    QCOMPARE(QByteArray(p.data, second.size), QByteArray(second.size, 'N'));
  }
};

QTEST_GUILESS_MAIN(TestReaderSeesWrites)
#include "test_reader_sees_writes.moc"
