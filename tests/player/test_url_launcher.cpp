// Opening pages in the browser: a fake xdg-open first on PATH records the
// arguments it was given, one file per run.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "tests/support/main_app_test_main.h"
#include "platform/alerts.h"
#include "player/url_launcher.h"

namespace {

// Writes the argument count and then each argument, every one followed by a NUL byte. It writes to
// a ".tmp" file first and renames it to the unique name from mktemp, so Runs never reads a
// half-written record.
const char kFakeXdgOpen[] =
    "#!/bin/sh\n"
    "out=$(mktemp \"$(dirname \"$0\")/argv.XXXXXX\")\n"
    "{ printf '%s\\0' \"$#\"; for a in \"$@\"; do printf '%s\\0' \"$a\"; done; } > \"$out.tmp\"\n"
    "mv \"$out.tmp\" \"$out\"\n";

}  // namespace

class UrlLauncherTest : public QObject {
  Q_OBJECT

 private slots:
  // Puts the fake script in bin_ with owner execute permission and prepends bin_ to PATH, so it is
  // found before any real xdg-open. The old PATH is kept so MissingXdgOpenGivesCaution can restore
  // it.
  void initTestCase() {
    QVERIFY(bin_.isValid());
    QFile script(bin_.filePath(QStringLiteral("xdg-open")));
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write(kFakeXdgOpen);
    script.close();
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    original_path_ = qgetenv("PATH");
    qputenv("PATH", bin_.path().toLocal8Bit() + ':' + original_path_);
    // Records only the kind and the message of each alert; the title is dropped.
    platform::SetAlertFunction([this](platform::AlertKind kind, const QString&, const QString& message) {
      alerts_.append({kind, message});
    });
  }

  // Removes the argv files of earlier runs so that Runs sees only this test's runs.
  void init() {
    alerts_.clear();
    for (const QString& name : QDir(bin_.path()).entryList({QStringLiteral("argv.*")}, QDir::Files)) {
      QFile::remove(bin_.filePath(name));
    }
  }

  // Rows full of shell syntax. If any row were passed through a shell, "touch" would create the
  // marker file "ran", and the test checks that it does not exist.
  void UrlArrivesUnchangedAsOneArgument_data() {
    const QString marker = bin_.filePath(QStringLiteral("ran"));
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("received");
    QTest::newRow("plain") << "http://127.0.0.1/videoplay?docid=12" << "http://127.0.0.1/videoplay?docid=12";
    QTest::newRow("double quote") << "http://h/search?q=\"a\" \"b" << "http://h/search?q=\"a\" \"b";
    QTest::newRow("backslash") << "http://h/?q=a\\\"b\\\\" << "http://h/?q=a\\\"b\\\\";
    QTest::newRow("dollar and command substitution")
        << "http://h/?q=$HOME$(touch " + marker + ")" << "http://h/?q=$HOME$(touch " + marker + ")";
    QTest::newRow("backquote") << "http://h/?q=`touch " + marker + "`"
                               << "http://h/?q=`touch " + marker + "`";
    QTest::newRow("separators") << "http://h/?a=1&b=2;touch " + marker + "|x\nq 'y'"
                                << "http://h/?a=1&b=2;touch " + marker + "|x\nq 'y'";
    QTest::newRow("leading dash") << "-h" << "-h";
    // The expected text keeps é but turns € into "?".
    QTest::newRow("outside Latin-1 becomes ?")
        << QString::fromUtf8("http://h/?q=caf\u00e9\u20ac") << QString::fromUtf8("http://h/?q=caf\u00e9?");
  }
  void UrlArrivesUnchangedAsOneArgument() {
    QFETCH(QString, url);
    QFETCH(QString, received);
    UrlLauncher::OpenUrl(url);
    // Waits for every launcher thread to end before reading the records.
    QTRY_COMPARE(UrlLauncher::RunningThreadCount(), 0);
    QCOMPARE(Runs(), (QList<QStringList>{{received}}));
    QVERIFY(!QFile::exists(bin_.filePath(QStringLiteral("ran"))));
    QCOMPARE(alerts_.size(), 0);
  }

  // Each open has its own thread, deleted once it has finished.
  void TwoOpensStartTwoThreads() {
    // One "deleting thread" message is expected for each of the two threads.
    QTest::ignoreMessage(QtDebugMsg, "deleting thread");
    QTest::ignoreMessage(QtDebugMsg, "deleting thread");
    const QString url = QStringLiteral("http://127.0.0.1/");
    UrlLauncher::OpenUrl(url);
    UrlLauncher::OpenUrl(url);
    // Checked straight after both calls, before either thread has been deleted.
    QCOMPARE(UrlLauncher::RunningThreadCount(), 2);
    QTRY_COMPARE(UrlLauncher::RunningThreadCount(), 0);
    QCOMPARE(Runs(), (QList<QStringList>{{url}, {url}}));
  }

  void MissingXdgOpenGivesCaution() {
    QTemporaryDir empty;
    // With PATH holding only an empty directory, xdg-open cannot be found.
    qputenv("PATH", empty.path().toLocal8Bit());
    UrlLauncher::OpenUrl(QStringLiteral("http://127.0.0.1/"));
    // No thread is left running at once, while the alert arrives later, hence QTRY.
    QCOMPARE(UrlLauncher::RunningThreadCount(), 0);
    QTRY_COMPARE(alerts_.size(), 1);
    QCOMPARE(alerts_[0].first, platform::AlertKind::kCaution);
    QCOMPARE(alerts_[0].second, QStringLiteral("Unable to open browser"));
    // Directly: nothing to start, nothing reported.
    OpenUrlInDefaultBrowser(QStringLiteral("http://127.0.0.1/"));
    // Gives any late alert from the direct call time to arrive before the count is checked again.
    QTest::qWait(100);
    QCOMPARE(alerts_.size(), 1);
    // Restores PATH for the tests that follow.
    qputenv("PATH", bin_.path().toLocal8Bit() + ':' + original_path_);
  }

  void DirectOpenPassesUrlUnchanged() {
    const QString url = QStringLiteral("http://h/remind?e=\"a\"$b`c`\\d");
    OpenUrlInDefaultBrowser(url);
    QTRY_COMPARE(Runs(), (QList<QStringList>{{url}}));
  }

  void StandardAlertTypes_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<platform::AlertKind>("kind");
    QTest::newRow("0 stop") << 0 << platform::AlertKind::kStop;
    QTest::newRow("1 note") << 1 << platform::AlertKind::kNote;
    QTest::newRow("2 caution") << 2 << platform::AlertKind::kCaution;
    QTest::newRow("3 plain") << 3 << platform::AlertKind::kPlain;
  }
  void StandardAlertTypes() {
    QFETCH(int, type);
    QFETCH(platform::AlertKind, kind);
    ShowStandardAlert(type, QStringLiteral("Title"), QStringLiteral("Text"));
    QCOMPARE(alerts_.size(), 1);
    QCOMPARE(alerts_[0].first, kind);
    QCOMPARE(alerts_[0].second, QStringLiteral("Text"));
  }

 private:
  // Arguments of every finished xdg-open run.
  QList<QStringList> Runs() const {
    // Example: one argument "x" gives the bytes "1\0x\0". Splitting on NUL gives ["1","x",""], and
    // dropping the last field leaves the count 1 and args ["x"]. An empty file leaves no fields at
    // all and is marked "<bad count>".
    QList<QStringList> runs;
    for (const QString& name : QDir(bin_.path()).entryList({QStringLiteral("argv.*")}, QDir::Files)) {
      // Skips records that are still being written.
      if (name.endsWith(QLatin1String(".tmp"))) continue;
      QFile file(bin_.filePath(name));
      if (!file.open(QIODevice::ReadOnly)) continue;
      QList<QByteArray> fields = file.readAll().split('\0');
      fields.removeLast();  // after the last terminator
      QStringList args;
      for (qsizetype i = 1; i < fields.size(); ++i) args.append(QString::fromUtf8(fields[i]));
      // A count that does not match, or a missing count, adds a marker so that the comparison
      // fails visibly.
      if (fields.isEmpty() || fields[0].toInt() != args.size()) args.append(QStringLiteral("<bad count>"));
      runs.append(args);
    }
    return runs;
  }

  QTemporaryDir bin_;
  QByteArray original_path_;
  // Each alert as kind and message, in the order they were raised.
  QList<QPair<platform::AlertKind, QString>> alerts_;
};

ZORVAN_MAIN_APP_TEST_MAIN(UrlLauncherTest)
#include "test_url_launcher.moc"
