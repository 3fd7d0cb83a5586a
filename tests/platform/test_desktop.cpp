// The desktop entry and the MIME types of the player's files.
#include <QFile>
#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdlib>

namespace {

// The installed share folder sits under the build tree named by ZORVAN_BUILD_DIR; with the
// variable unset, the path becomes "/share/zorvan-video-player" from the root.
QString ShareDir() { return qEnvironmentVariable("ZORVAN_BUILD_DIR") + QStringLiteral("/share/zorvan-video-player"); }

// Reads the desktop file into key and value pairs from its [Desktop Entry] group only. A file that
// cannot be opened gives an empty map, so the tests then fail on their own comparisons.
QMap<QString, QString> DesktopEntry() {
  QMap<QString, QString> entry;
  QFile file(ShareDir() + QStringLiteral("/zorvan-video-player.desktop"));
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return entry;
  bool in_entry = false;
  while (!file.atEnd()) {
    const QString line = QString::fromUtf8(file.readLine()).trimmed();
    // Every group header resets the flag, so keys in later groups cannot overwrite the main
    // entry's keys.
    if (line.startsWith('[')) in_entry = line == QLatin1String("[Desktop Entry]");
    const qsizetype equals = line.indexOf('=');
    // "equals > 0" skips lines without '=' and lines that start with it. The value is everything
    // after the first '=', so "Exec=a=b" gives "a=b". Only the whole line is trimmed, so "Name =
    // X" would give the key "Name ".
    if (in_entry && equals > 0) entry.insert(line.left(equals), line.mid(equals + 1));
  }
  return entry;
}

}  // namespace

class DesktopTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    // The database is read on first use: make the player's MIME package the
    // only one in the user's data folder first.
    QVERIFY(data_home_.isValid());
    QVERIFY(QDir().mkpath(data_home_.filePath(QStringLiteral("mime/packages"))));
    // QFile::copy fails when the target exists; the temporary folder starts empty, so this fails
    // only when the build made no package.
    QVERIFY(QFile::copy(ShareDir() + QStringLiteral("/zorvan-video-player-mime.xml"),
                        data_home_.filePath(QStringLiteral("mime/packages/zorvan-video-player.xml"))));
    // Set after the copy and before any QMimeDatabase is built in a test slot.
    qputenv("XDG_DATA_HOME", data_home_.path().toLocal8Bit());
  }

  void StartsThePlayerWithTheFiles() {
    const QMap<QString, QString> entry = DesktopEntry();
    QCOMPARE(entry.value(QStringLiteral("Type")), QStringLiteral("Application"));
    QCOMPARE(entry.value(QStringLiteral("Name")), QStringLiteral("Zorvan Video Player"));
    // "%F" lets the launcher pass any number of local files at once.
    QCOMPARE(entry.value(QStringLiteral("Exec")), QStringLiteral("zorvan-video-player %F"));
  }

  // Each file kind the player opens maps to a type that the entry lists.
  void OpensItsFileKinds_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("type");
    QTest::newRow("movie") << "a.kqn" << "video/x-zorvan-movie";
    // Checks that extension matching ignores case.
    QTest::newRow("movie, capitals") << "A.KQN" << "video/x-zorvan-movie";
    QTest::newRow("pointer file") << "a.kqm" << "application/x-zorvan-movie-pointer";
    QTest::newRow("avi") << "a.avi" << "video/x-msvideo";
  }
  void OpensItsFileKinds() {
    QFETCH(QString, file);
    QFETCH(QString, type);
    // MatchExtension decides by name alone, so these files need not exist.
    const QMimeType mime = QMimeDatabase().mimeTypeForFile(file, QMimeDatabase::MatchExtension);
    QCOMPARE(mime.name(), type);
    // The entry's list is separated by ';' and often ends with one; SkipEmptyParts drops the empty
    // piece after it. On failure the listed types are printed.
    const QStringList listed = DesktopEntry().value(QStringLiteral("MimeType")).split(';', Qt::SkipEmptyParts);
    QVERIFY2(listed.contains(type), qPrintable(listed.join(' ')));
  }

  void ValidatesAsDesktopEntry() {
    const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    QVERIFY2(!validator.isEmpty(), "desktop-file-validate is missing (scripts/deps installs desktop-file-utils)");
    QProcess process;
    process.start(validator, {ShareDir() + QStringLiteral("/zorvan-video-player.desktop")});
    // Waits up to 120 seconds for the validator to finish.
    QVERIFY(process.waitForFinished(120000));
    QVERIFY2(process.exitCode() == 0, process.readAllStandardOutput().constData());
    // The empty-output check also rejects any message the validator prints despite a zero exit
    // code.
    QCOMPARE(process.readAllStandardOutput(), QByteArray());
  }

 private:
  // Lives as long as the test object, so the MIME data stays in place for every slot.
  QTemporaryDir data_home_;
};

QTEST_GUILESS_MAIN(DesktopTest)
#include "test_desktop.moc"
