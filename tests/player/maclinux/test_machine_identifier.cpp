// Our SHA-1 against the FIPS 180-1 vectors and the sha1sum tool, and the
// machine identifier built on it.
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "player/maclinux/machine_identifier.h"
#include "player/maclinux/sha1.h"

namespace {

// The digest of `data`, fed to Sha1Update in pieces of `piece` bytes (all at
// once when 0).
QByteArray Digest(const QByteArray& data, int piece = 0) {
  Sha1Context context;
  Sha1Init(&context);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.constData());
  if (piece <= 0) {
    Sha1Update(&context, bytes, static_cast<unsigned int>(data.size()));
  } else {
    for (qsizetype at = 0; at < data.size(); at += piece)
      Sha1Update(&context, bytes + at, static_cast<unsigned int>(qMin<qsizetype>(piece, data.size() - at)));
  }
  std::uint8_t digest[20];
  Sha1Final(&context, digest);
  return QByteArray(reinterpret_cast<const char*>(digest), 20).toHex();
}

bool WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

}  // namespace

class TestMachineIdentifier : public QObject {
  Q_OBJECT

 private slots:
  void fipsVectors_data() {
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("digest");
    QTest::newRow("abc") << QByteArray("abc") << QByteArray("a9993e364706816aba3e25717850c26c9cd0d89d");
    QTest::newRow("two blocks") << QByteArray("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")
                                << QByteArray("84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    QTest::newRow("million a") << QByteArray(1000000, 'a') << QByteArray("34aa973cd4c4daa4f61eeb2bdbad27316534016f");
    QTest::newRow("empty") << QByteArray() << QByteArray("da39a3ee5e6b4b0d3255bfef95601890afd80709");
  }
  void fipsVectors() {
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, digest);
    QCOMPARE(Digest(message), digest);
    // Any split into Sha1Update calls gives the same digest: pieces that
    // straddle a block, fill it exactly, or span several blocks.
    for (int piece : {1, 3, 55, 63, 64, 65, 200}) QCOMPARE(Digest(message, piece), digest);
  }

  // Lengths around the padding boundaries (55, 56, 63, 64 bytes mod 64) and
  // random ones, against the system's sha1sum.
  void matchesSha1sum() {
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("sha1sum"));
    if (tool.isEmpty()) QSKIP("no sha1sum");
    QList<int> lengths = {1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 1000, 4096, 65537};
    QRandomGenerator random(20);
    for (int i = 0; i < 20; ++i) lengths << int(random.bounded(1, 20000));
    for (int length : lengths) {
      QByteArray data(length, Qt::Uninitialized);
      for (char& c : data) c = char(random.bounded(256));
      QProcess process;
      process.start(tool, {});
      QVERIFY(process.waitForStarted());
      process.write(data);
      process.closeWriteChannel();
      QVERIFY(process.waitForFinished());
      const QByteArray expected = process.readAllStandardOutput().left(40);
      QCOMPARE(Digest(data), expected);
      QCOMPARE(Digest(data, 7), expected);
    }
  }

  void identifierOfSerialNumber_data() {
    QTest::addColumn<QByteArray>("serial");
    QTest::addColumn<QString>("identifier");
    QTest::newRow("fallback") << QByteArray("000000000") << QStringLiteral("0f58d5a5515f1a8a9d179aa58858b67b");
    QTest::newRow("abc") << QByteArray("abc") << QStringLiteral("a9993e364706816aba3e25717850c26c");
  }
  void identifierOfSerialNumber() {
    QFETCH(QByteArray, serial);
    QFETCH(QString, identifier);
    QCOMPARE(MachineIdentifierForSerialNumber(serial), identifier);
  }

  // The machine id files, in order; a file that is unreadable or does not
  // hold a machine id is passed over; none gives the fallback.
  void serialNumberFromMachineIdFiles() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString first = dir.filePath("machine-id"), second = dir.filePath("dbus-machine-id");
    const QString missing = dir.filePath("none");
    QVERIFY(WriteFile(second, "0123456789abcdef0123456789abcdef\n"));
    // Worked out independently with Python's hmac module.
    const QByteArray second_id = "3ed0c14e9e734db0b4faf10f6d194e34";
    QCOMPARE(MachineSerialNumber({missing, second}), second_id);
    QCOMPARE(MachineIdentifierForSerialNumber(second_id), QStringLiteral("3e3c97d999b0d0f80bb145c5da157b0d"));

    for (const QByteArray& bad : {QByteArray(), QByteArray("uninitialized\n"), QByteArray(32, '0') + '\n',
                                  QByteArray("0123456789abcdef0123456789abcdeg\n"), QByteArray(1 << 20, 'a')}) {
      QVERIFY(WriteFile(first, bad));
      QCOMPARE(MachineSerialNumber({first, second}), second_id);
      QCOMPARE(MachineSerialNumber({first, missing}), QByteArray(kZRSerialNumberFallback));
    }
    QVERIFY(WriteFile(first, "00112233445566778899AABBCCDDEEFF"));  // no line end, upper case
    const QByteArray first_id = MachineSerialNumber({first, second});
    QCOMPARE(first_id.size(), 32);
    QVERIFY(first_id != second_id);
    QCOMPARE(MachineSerialNumber({first, second}), first_id);  // the same every time
    QVERIFY(MachineIdentifierForSerialNumber(first_id) != MachineIdentifierForSerialNumber(second_id));
    QCOMPARE(MachineSerialNumber({missing}), QByteArray(kZRSerialNumberFallback));
  }

  // On this machine the id matches systemd's application-specific id for our
  // key, and is not the raw machine id.
  void matchesSystemdAppSpecificId() {
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("systemd-id128"));
    QFile machine_id(QStringLiteral("/etc/machine-id"));
    if (tool.isEmpty() || !machine_id.open(QIODevice::ReadOnly)) QSKIP("no systemd-id128 or /etc/machine-id");
    const QByteArray raw = machine_id.readAll().trimmed();
    QProcess process;
    process.start(tool, {QStringLiteral("--app-specific=39e1684da0718b3f79b6d416d4a22b7e"),
                         QStringLiteral("machine-id")});
    QVERIFY(process.waitForFinished());
    if (process.exitCode() != 0) QSKIP("systemd-id128 cannot read the machine id here");
    const QByteArray expected = process.readAllStandardOutput().trimmed();
    QCOMPARE(MachineSerialNumber({QStringLiteral("/etc/machine-id")}), expected);
    QVERIFY(expected != raw);
  }
};

QTEST_GUILESS_MAIN(TestMachineIdentifier)
#include "test_machine_identifier.moc"
