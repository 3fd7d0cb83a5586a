// Parsing of the player's command line.
#include <QtTest>

#include <vector>

#include "player/command_line_flags.h"

namespace {

// Builds argv from the program name and args; the flags read them only while
// parsing.
CommandLineFlags ParseArgs(const QStringList& args) {
  // storage owns the UTF-8 bytes and argv only points into them, so storage must outlive the
  // constructor call. The program name comes first, so for example two arguments give an argc of
  // 3.
  QList<QByteArray> storage{QByteArrayLiteral("zorvan-video-player")};
  for (const QString& arg : args) storage.append(arg.toUtf8());
  std::vector<char*> argv;
  // The pointers are taken only after every append, so no later append can move the bytes they
  // point at.
  for (QByteArray& arg : storage) argv.push_back(arg.data());
  // The trailing null is present as in a real argv, but argc does not count it.
  argv.push_back(nullptr);
  return CommandLineFlags(static_cast<int>(storage.size()), argv.data());
}

}  // namespace

class CommandLineFlagsTest : public QObject {
  Q_OBJECT

 private slots:
  // Each row gives the expected state of all five switches and the chosen file. An argument that
  // matches no option exactly becomes the file.
  void Parse_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("directshow");
    QTest::addColumn<bool>("no_audio");
    QTest::addColumn<bool>("autolaunch");
    QTest::addColumn<bool>("install");
    QTest::addColumn<bool>("uninstall");
    QTest::addColumn<QString>("file");

    QTest::newRow("no arguments") << QStringList{} << false << false << false << false << false
                                  << QString();
    QTest::newRow("every option and a file")
        << QStringList{"-renderer", "directshow", "-noaudio", "-autolaunch", "-install", "-uninstall",
                       "/m/a.kqn"}
        << true << true << true << true << true << "/m/a.kqn";
    // -renderer takes the next argument as its value whatever it is, and only "directshow" sets
    // the flag. When -renderer is the last argument there is nothing to take, so it is kept as a
    // file.
    QTest::newRow("other renderer value is consumed, not a file")
        << QStringList{"-renderer", "opengl"} << false << false << false << false << false << QString();
    QTest::newRow("-renderer last becomes the file")
        << QStringList{"-noaudio", "-renderer"} << false << true << false << false << false
        << "-renderer";
    QTest::newRow("-renderer consumes -noaudio as its value")
        << QStringList{"-renderer", "-noaudio", "x.kqm"} << false << false << false << false << false
        << "x.kqm";
    QTest::newRow("last file wins") << QStringList{"a.kqn", "-noaudio", "b.avi"} << false << true
                                    << false << false << false << "b.avi";
    QTest::newRow("options are case-sensitive")
        << QStringList{"-NOAUDIO"} << false << false << false << false << false << "-NOAUDIO";
    // Neither argument matches an option, so both become files, and the later "--install" wins.
    QTest::newRow("whole argument must match")
        << QStringList{"-install2", "--install"} << false << false << false << false << false
        << "--install";
    QTest::newRow("non-ASCII file name")
        << QStringList{QString::fromUtf8("/v/Ünïcode ñame.kqn")} << false << false << false << false
        << false << QString::fromUtf8("/v/Ünïcode ñame.kqn");
  }

  // Each QTEST compares one getter against the column of the same name in the current row.
  void Parse() {
    QFETCH(QStringList, args);
    const CommandLineFlags flags = ParseArgs(args);
    QTEST(flags.use_directshow(), "directshow");
    QTEST(flags.no_audio(), "no_audio");
    QTEST(flags.autolaunch(), "autolaunch");
    QTEST(flags.install(), "install");
    QTEST(flags.uninstall(), "uninstall");
    QTEST(flags.file_path(), "file");
  }

  // A second start hands every file argument on, in order.
  void KeepsEveryFileInOrder() {
    // "x" is taken as the value of -renderer, so only the three real files remain, in their
    // original order.
    const CommandLineFlags flags = ParseArgs({"a.kqn", "-renderer", "x", "b.kqm", "c.avi"});
    QCOMPARE(flags.file_paths(), (QStringList{"a.kqn", "b.kqm", "c.avi"}));
  }

  // Parse only sets flags; parsing more arguments never clears one.
  void ParseAgainOnlyAdds() {
    CommandLineFlags flags = ParseArgs({"-noaudio", "a.kqn"});
    QByteArray program("p"), install("-install");
    // As with ParseArgs, index 0 is the program name and argc counts it but not the null.
    char* argv[] = {program.data(), install.data(), nullptr};
    flags.Parse(2, argv);
    QVERIFY(flags.no_audio());
    QVERIFY(flags.install());
    // The second call held no file, so the file from the first call stays.
    QCOMPARE(flags.file_path(), QStringLiteral("a.kqn"));
  }
};

// Runs without a GUI application object, since nothing here is shown.
QTEST_GUILESS_MAIN(CommandLineFlagsTest)
#include "test_command_line_flags.moc"
