// SecureStorage: scrambling in memory, wiping, and items of the real keyring
// (gnome-keyring in the private session bus of scripts/with-services).
#include <QProcess>
#include <QtTest>

#include "player/secure_storage.h"

// Uses the real keyring, so each test that stores an item removes it again before it ends.
class SecureStorageTest : public QObject {
  Q_OBJECT

 private:
  // What another program sees in the keyring for (service, account).
  static QString LookupWithSecretTool(const QString& account) {
    // secret-tool searches by the same service and account attributes, so a match shows that the
    // stored item carries exactly those.
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"),
               {QStringLiteral("lookup"), QStringLiteral("service"),
                QStringLiteral("Zorvan Video Player"), QStringLiteral("account"), account});
    // Waits at most two minutes; a hang yields marker text that fails any comparison instead of
    // blocking the run.
    if (!tool.waitForFinished(120000)) return QStringLiteral("<secret-tool hung>");
    // For an account with no item secret-tool prints nothing, which gives an empty string here.
    return QString::fromUtf8(tool.readAllStandardOutput());
  }

 private slots:
  // The surrogate-pair row counts as two UTF-16 units, and the 100-character row is longer than
  // the scrambling key, so the key has to repeat.
  void ScrambleRoundTrips_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString();
    QTest::newRow("ascii") << QStringLiteral("hunter2");
    QTest::newRow("latin-1 and CJK") << QStringLiteral("p\u00e4ss\u65e5\u672c");
    QTest::newRow("surrogate pair") << QString::fromUtf8("key \xF0\x9F\x94\x91");
    QTest::newRow("longer than the key") << QString(100, QLatin1Char('x'));
  }

  void ScrambleRoundTrips() {
    QFETCH(QString, text);
    const QByteArray scrambled = SecureStorage::Scramble(text);
    // The size is two bytes per UTF-16 code unit, so "hunter2" gives 14 and the key emoji adds 4.
    QCOMPARE(scrambled.size(), text.size() * 2);
    QCOMPARE(SecureStorage::Unscramble(scrambled), text);
    if (!text.isEmpty()) {
      // Not the clear UTF-16 bytes.
      const QByteArray clear(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
      QVERIFY(scrambled != clear);
    }
  }

  void WipeLeavesOtherCopies() {
    const QString original = QStringLiteral("s3cret");
    // Qt strings share their storage when copied, so Wipe must overwrite only its own copy,
    // detaching it first.
    QString copy = original;  // shares the storage
    SecureStorage::Wipe(&copy);
    // Every character becomes '*' and the length is kept: six characters, six stars.
    QCOMPARE(copy, QStringLiteral("******"));
    QCOMPARE(original, QStringLiteral("s3cret"));
    // Built by concatenation, so this string owns its buffer alone and nothing else shares it.
    QString alone = QStringLiteral("abc") + QStringLiteral("def");
    SecureStorage::Wipe(&alone);
    QCOMPARE(alone, QStringLiteral("******"));
  }

  void StoreFetchReplaceRemove() {
    const QString key = QStringLiteral("user@example.com");
    QString value = QStringLiteral("untouched");
    // Fetch for an account with no item empties the output rather than leaving "untouched" in it.
    SecureStorage::Fetch(QStringLiteral("nobody@example.com"), &value);
    QCOMPARE(value, QString());

    SecureStorage::Store(key, QStringLiteral("first"));
    SecureStorage::Fetch(key, &value);
    QCOMPARE(value, QStringLiteral("first"));
    // A second value replaces the first.
    SecureStorage::Store(key, QStringLiteral("second \u00e9"));
    SecureStorage::Fetch(key, &value);
    QCOMPARE(value, QStringLiteral("second \u00e9"));
    // The item as other programs see it: service and account attributes.
    QCOMPARE(LookupWithSecretTool(key), QStringLiteral("second \u00e9"));

    // Storing nothing removes it, as does Remove.
    SecureStorage::Store(key, QString());
    SecureStorage::Fetch(key, &value);
    QCOMPARE(value, QString());
    SecureStorage::Store(key, QStringLiteral("third"));
    SecureStorage::Remove(key);
    SecureStorage::Fetch(key, &value);
    QCOMPARE(value, QString());
    QCOMPARE(LookupWithSecretTool(key), QString());
    SecureStorage::Remove(key);  // nothing there: no error
  }

  void AccountsAreKeptApart() {
    // Two accounts under the same service must not overwrite each other's values.
    SecureStorage::Store(QStringLiteral("proxyAuthPassword"), QStringLiteral("proxy"));
    SecureStorage::Store(QStringLiteral("a@example.com"), QStringLiteral("sid-a"));
    QString value;
    SecureStorage::Fetch(QStringLiteral("proxyAuthPassword"), &value);
    QCOMPARE(value, QStringLiteral("proxy"));
    SecureStorage::Fetch(QStringLiteral("a@example.com"), &value);
    QCOMPARE(value, QStringLiteral("sid-a"));
    SecureStorage::Remove(QStringLiteral("proxyAuthPassword"));
    SecureStorage::Remove(QStringLiteral("a@example.com"));
  }
};

// Needs no widgets, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(SecureStorageTest)
#include "test_secure_storage.moc"
