/*
 * Checks Packet's buffer handling. Resize sets size and only ever grows capacity, keeping the same
 * buffer when shrinking. CopyFrom copies bytes, time and chunk id without shrinking the
 * destination's capacity. A Resize past kMaxPacketSize must end the process, which is checked by
 * rerunning this test binary as a child process.
 */
#include <QProcess>
#include <QTest>

#include <cstring>

#include "common/packet.h"

class TestPacket : public QObject {
  Q_OBJECT

 private slots:
  void resizeGrowsOnly() {
    Packet p;
    QCOMPARE(p.capacity, 0u);
    p.Resize(20);
    const void* const buffer = p.data;
    QCOMPARE(p.capacity, 20u);
    p.Resize(10);
    QCOMPARE(p.size, 10u);
    QCOMPARE(p.capacity, 20u);
    QCOMPARE(static_cast<const void*>(p.data), buffer);
    p.Resize(30);
    QCOMPARE(p.size, 30u);
    QCOMPARE(p.capacity, 30u);
    p.Resize(kMaxPacketSize);
    // Going by this check, kMaxPacketSize is 1000000, the largest size Resize accepts.
    QCOMPARE(p.size, 1000000u);
  }

  void copyFrom() {
    Packet source;
    source.Resize(5);
    std::memcpy(source.data, "hello", 5);
    source.time_ms = 960;
    source.chunk_id = 0x63643030;  // "00dc"
    Packet copy;
    copy.Resize(100);
    copy.CopyFrom(source);
    QCOMPARE(copy.size, 5u);
    QCOMPARE(copy.capacity, 100u);
    QCOMPARE(QByteArray(copy.data, copy.size), QByteArray("hello"));
    QCOMPARE(copy.time_ms, 960u);
    QCOMPARE(copy.chunk_id, source.chunk_id);
  }

  void oversizedPacketEndsTheProcess() {
    // Only the child sets this variable, so only it performs the oversized resize.
    if (qEnvironmentVariableIsSet("PACKET_RESIZE_TOO_LARGE")) {
      Packet p;
      p.Resize(kMaxPacketSize + 1);
      return;  // not reached
    }
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PACKET_RESIZE_TOO_LARGE", "1");
    child.setProcessEnvironment(env);
    // Passing the slot name makes the child run just this test, where it takes the branch above.
    child.start(QCoreApplication::applicationFilePath(), {"oversizedPacketEndsTheProcess"});
    QVERIFY(child.waitForFinished(120000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    // The channels are merged, so the failed condition's text is read from whichever stream it
    // went to.
    QVERIFY(child.readAll().contains("size <= kMaxPacketSize"));
  }
};

QTEST_GUILESS_MAIN(TestPacket)
#include "test_packet.moc"
