// The logging call: its threshold from the environment and the update
// library's settings, the exact line, and the fallback for a bad format.
#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include "Shared/AutoUpdate/ZRUpdateLocations.h"
#include "Shared/Logging/ZRLog.h"

// Each slot starts from init's state: no captured lines, no preference file, the variable unset
// and its cached value forgotten. The hooks from initTestCase make every line's prefix fixed.
class ZRLogTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QVERIFY(scratch_.isValid());
    // Set once, before anything is logged, so the configuration directory lies inside the scratch
    // folder for the whole run.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(scratch_.path()));
    // Lines are collected instead of printed, so tests compare them byte for byte.
    ZRLogTesting::SetOutput([this](const QByteArray& line) { lines_ << line; });
    ZRLogTesting::SetProcess(QStringLiteral("player"), 412);
    // With this clock and process, every line begins "2007-02-03  9:05:03 player[412] ", with the
    // hour padded to two places by a space.
    ZRLogTesting::SetClock([] { return QDateTime(QDate(2007, 2, 3), QTime(9, 5, 3)); });
  }

  void init() {
    lines_.clear();
    QFile::remove(ZRUserDefaultsFilePath());
    // Unsetting alone is not enough: the logger keeps the value read on its first call, so that
    // kept value must be forgotten too.
    qunsetenv("ZRLoggingLevel");
    ZRLogTesting::ForgetEnvironmentThreshold();
  }

  void cleanupTestCase() {
    // The output hook captures this, so it is cleared before the test object goes away.
    ZRLogTesting::SetOutput({});
    ZRLogTesting::SetClock({});
    ZRLogTesting::SetProcess(QString(), 0);
  }

  // A level is written when it is at or below the threshold. Environment 5 lets 3 and 5 through
  // but not 7. With nothing set only 3 passes, and with 2 nothing does. A value of 0 or a
  // non-number counts as unset.
  void Threshold_data() {
    QTest::addColumn<QString>("environment");  // null: unset
    QTest::addColumn<int>("preference");       // -1: absent
    QTest::addColumn<QList<int>>("passing");   // of the levels 3, 5, 7

    QTest::newRow("nothing set") << QString() << -1 << QList<int>{3};
    QTest::newRow("environment 7") << QStringLiteral("7") << -1 << QList<int>{3, 5, 7};
    QTest::newRow("environment 5") << QStringLiteral("5") << -1 << QList<int>{3, 5};
    QTest::newRow("environment 0 counts as unset") << QStringLiteral("0") << -1 << QList<int>{3};
    QTest::newRow("environment not a number") << QStringLiteral("loud") << -1 << QList<int>{3};
    QTest::newRow("preference 7") << QString() << 7 << QList<int>{3, 5, 7};
    QTest::newRow("preference 0 counts as absent") << QString() << 0 << QList<int>{3};
    QTest::newRow("environment wins over preference") << QStringLiteral("5") << 7 << QList<int>{3, 5};
    QTest::newRow("environment 0 leaves the preference") << QStringLiteral("0") << 7 << QList<int>{3, 5, 7};
    QTest::newRow("lower threshold") << QStringLiteral("2") << -1 << QList<int>{};
  }

  void Threshold() {
    QFETCH(QString, environment);
    QFETCH(int, preference);
    QFETCH(QList<int>, passing);
    if (!environment.isNull()) qputenv("ZRLoggingLevel", environment.toUtf8());
    if (preference >= 0) SetPreference(preference);
    QList<int> written;
    // Each level is logged on its own, with lines_ cleared first, so written lists exactly the
    // levels that produced a line.
    for (int level : {3, 5, 7}) {
      lines_.clear();
      ZRLog(level, "level %d", level);
      if (!lines_.isEmpty()) written << level;
    }
    QCOMPARE(written, passing);
  }

  // The preference file is read on every call, while the environment is read only on the first.
  void PreferenceIsReadAtEveryCallEnvironmentOnce() {
    ZRLog(7, "first");
    QVERIFY(lines_.isEmpty());
    SetPreference(7);
    ZRLog(7, "second");
    QCOMPARE(lines_.size(), 1);
    SetPreference(3);
    ZRLog(7, "third");
    QCOMPARE(lines_.size(), 1);

    // The environment was read (unset) on the first call: setting it now
    // changes nothing.
    qputenv("ZRLoggingLevel", "7");
    ZRLog(7, "fourth");
    QCOMPARE(lines_.size(), 1);
  }

  void ExactLine() {
    qputenv("ZRLoggingLevel", "7");
    // Level 5 passes under threshold 7. Each %@ takes a QString argument in order.
    ZRLog(5, "ZRAutoUpdate: response version (%@) not older than current (%@)", QStringLiteral("1.2"),
          QStringLiteral("1.3"));
    QCOMPARE(lines_, QList<QByteArray>{
        "2007-02-03  9:05:03 player[412] ZRAutoUpdate: response version (1.2) not older than current (1.3)"});
  }

  void Formats_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("expected");  // the message, or the whole fallback line
    const QByteArray fallback = "ZRLog: Could not create logging string with format:";
    // The lines are produced here while the rows are built, so Formats only compares them.
    lines_.clear();
    QTest::newRow("status") << Log("status %d", 404) << QByteArray("status 404");
    QTest::newRow("64-bit") << Log("size %lld", qint64(5000000000)) << QByteArray("size 5000000000");
    QTest::newRow("text and url") << Log("%s at %@", "go", QUrl(QStringLiteral("http://a.zorvan.example/x")))
                                  << QByteArray("go at http://a.zorvan.example/x");
    QTest::newRow("percent") << Log("100%% of %@", QStringLiteral("%1 %2")) << QByteArray("100% of %1 %2");
    QTest::newRow("unicode") << Log("%@", QStringLiteral("Gr\u00fc\u00dfe")) << QByteArray("Gr\xc3\xbc\xc3\x9f" "e");
    // A format that does not match its arguments gives a fixed message followed by the raw format,
    // with no timestamp prefix.
    QTest::newRow("missing argument") << Log("a %@ b %@", QStringLiteral("x")) << fallback + "a %@ b %@";
    QTest::newRow("extra argument") << Log("plain", 1) << fallback + "plain";
    QTest::newRow("unknown conversion") << Log("%q", 1) << fallback + "%q";
    QTest::newRow("trailing percent") << Log("50%") << fallback + "50%";
  }

  void Formats() {
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, expected);
    // Fallback lines carry no prefix, so they are compared whole. The others get the fixed prefix
    // in front.
    if (expected.startsWith("ZRLog:")) {
      QCOMPARE(line, expected);
    } else {
      QCOMPARE(line, "2007-02-03  9:05:03 player[412] " + expected);
    }
  }

  void RealProcessName() {
    // An empty name and pid 0 make the logger use the running test's own name and process id.
    ZRLogTesting::SetProcess(QString(), 0);
    qputenv("ZRLoggingLevel", "7");
    ZRLog(7, "x");
    QCOMPARE(lines_.size(), 1);
    QVERIFY2(lines_[0].contains(" test_zrlog[" + QByteArray::number(QCoreApplication::applicationPid()) + "] x"),
             lines_[0]);
    // Other tests expect player[412], so the fixed process is put back.
    ZRLogTesting::SetProcess(QStringLiteral("player"), 412);
  }

 private:
  void SetPreference(int value) {
    // The settings object is flushed when it goes out of scope, before the next logging call reads
    // the file.
    QSettings defaults(ZRUserDefaultsFilePath(), QSettings::IniFormat);
    defaults.setValue(QStringLiteral("ZRLoggingLevel"), value);
  }

  // Logs at level 3 (always written) and answers the line.
  template <typename... Args>
  QByteArray Log(const char* format, const Args&... args) {
    lines_.clear();
    ZRLog(3, format, args...);
    // An empty array when the call wrote nothing.
    return lines_.value(0);
  }

  QTemporaryDir scratch_;
  QList<QByteArray> lines_;
};

QTEST_GUILESS_MAIN(ZRLogTest)
#include "test_zrlog.moc"
