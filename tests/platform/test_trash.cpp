// Moving items into the freedesktop Trash: the name kept or dated, the info
// file that restores it, and what is never moved.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include "platform/trash.h"

namespace {

// QVERIFY2 returns only from this helper, so the calling test carries on after a failed open. The
// file is closed, and its data written, when it goes out of scope.
void WriteFile(const QString& path, const QByteArray& data) {
  QFile file(path);
  QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
  file.write(data);
}

// A missing or unreadable file reads as empty, which no expected content in these tests equals.
QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The original path and time an info file records; empty when it is not a
// valid Trash info file.
QPair<QString, QDateTime> ReadInfo(const QString& path) {
  // A valid info file ending in a newline splits into exactly four pieces, the last one empty. Any
  // extra or missing line, such as a raw newline in the path, makes it invalid.
  const QList<QByteArray> lines = ReadFile(path).split('\n');
  if (lines.size() != 4 || lines[0] != "[Trash Info]" || !lines[1].startsWith("Path=") ||
      !lines[2].startsWith("DeletionDate=") || !lines[3].isEmpty()) {
    return {};
  }
  // mid(5) skips "Path=" and mid(13) skips "DeletionDate=". The path is percent-decoded, then
  // decoded from the file-name encoding. The date is parsed without a zone, so it compares as
  // local time, like kNow.
  return {QFile::decodeName(QByteArray::fromPercentEncoding(lines[1].mid(5))),
          QDateTime::fromString(QString::fromLatin1(lines[2].mid(13)), Qt::ISODate)};
}

// One fixed deletion time for every move, so the dated names that tests expect can be predicted.
const QDateTime kNow(QDate(2026, 12, 14), QTime(16, 30, 5));

}  // namespace

class TrashTest : public QObject {
  Q_OBJECT

 private slots:
  // Each test gets a fresh scratch folder with the Trash inside it, so no test touches the user's
  // own Trash.
  void init() {
    scratch_.reset(new QTemporaryDir);
    QVERIFY(scratch_->isValid());
    trash_ = scratch_->path() + QStringLiteral("/Trash");
  }

  void MovesItemsUnderTheirNames_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("plain") << "Zorvan Video Player.conf";
    QTest::newRow("quotes and a command") << "a \"quoted\" 'name' $(touch x) `y`";
    // '%' and the newline must be percent-encoded in the Path line, or ReadInfo would see the
    // wrong line count.
    QTest::newRow("percent and newline") << "100% done\nnext";
    QTest::newRow("non-ASCII") << QString::fromUtf8("vid\xc3\xa9o \xe6\x98\xa0\xe7\x94\xbb");
  }
  void MovesItemsUnderTheirNames() {
    QFETCH(QString, name);
    const QString path = scratch_->path() + QStringLiteral("/in/") + name;
    QVERIFY(QDir().mkpath(scratch_->path() + QStringLiteral("/in")));
    WriteFile(path, "settings");
    // MoveToTrash returns the name the item got under files/.
    QCOMPARE(platform::MoveToTrash(path, trash_, kNow), name);
    QVERIFY(!QFileInfo::exists(path));
    QCOMPARE(ReadFile(trash_ + QStringLiteral("/files/") + name), QByteArray("settings"));
    const auto info = ReadInfo(trash_ + QStringLiteral("/info/") + name + QStringLiteral(".trashinfo"));
    QCOMPARE(info.first, path);
    QCOMPARE(info.second, kNow);
    QVERIFY(!QFileInfo::exists(scratch_->path() + QStringLiteral("/in/x")));  // nothing ran
  }

  void MovesFoldersWhole() {
    const QString folder = scratch_->path() + QStringLiteral("/Zorvan Video Player");
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/deep/er")));
    WriteFile(folder + QStringLiteral("/deep/er/file"), "x");
    QCOMPARE(platform::MoveToTrash(folder, trash_, kNow), QStringLiteral("Zorvan Video Player"));
    QCOMPARE(ReadFile(trash_ + QStringLiteral("/files/Zorvan Video Player/deep/er/file")), QByteArray("x"));
    // The info folder must not be readable by other users.
    QCOMPARE(QFileInfo(trash_ + QStringLiteral("/info")).permissions() & QFileDevice::ReadOther,
             QFileDevice::Permissions());
  }

  // A link goes to the Trash as a link; what it points to stays.
  void MovesLinksNotTheirTargets() {
    const QString target = scratch_->path() + QStringLiteral("/target");
    QVERIFY(QDir().mkpath(target));
    WriteFile(target + QStringLiteral("/keep"), "k");
    const QString link = scratch_->path() + QStringLiteral("/link");
    QVERIFY(QFile::link(target, link));
    QCOMPARE(platform::MoveToTrash(link, trash_, kNow), QStringLiteral("link"));
    // isSymLink on the trashed entry shows that the link itself moved, not its target.
    QVERIFY(QFileInfo(trash_ + QStringLiteral("/files/link")).isSymLink());
    QCOMPARE(ReadFile(target + QStringLiteral("/keep")), QByteArray("k"));
    // A dangling link is an item too.
    const QString dangling = scratch_->path() + QStringLiteral("/dangling");
    // The target does not exist, so the move must not depend on following the link.
    QVERIFY(QFile::link(scratch_->path() + QStringLiteral("/gone"), dangling));
    QCOMPARE(platform::MoveToTrash(dangling, trash_, kNow), QStringLiteral("dangling"));
  }

  // A taken name gets the deletion time, then a number; a stray file in
  // files/ without its info file is never overwritten.
  void TakenNamesAreDated() {
    const QString path = scratch_->path() + QStringLiteral("/item");
    QStringList names;
    // First move takes "item". Second finds it taken and appends the time as "yyyy-MM-dd
    // hh.mm.ss". Third finds that taken as well and appends " 2".
    for (int i = 0; i < 3; ++i) {
      WriteFile(path, QByteArray::number(i));
      names << platform::MoveToTrash(path, trash_, kNow);
    }
    QCOMPARE(names, (QStringList{"item", "item 2026-12-14 16.30.05", "item 2026-12-14 16.30.05 2"}));
    // A stray entry under files/ with no info file still counts as taken. Name 3 is skipped, the
    // move takes 4, and no info file is made for 3.
    WriteFile(trash_ + QStringLiteral("/files/item 2026-12-14 16.30.05 3"), "stray");
    WriteFile(path, "3");
    QCOMPARE(platform::MoveToTrash(path, trash_, kNow), QStringLiteral("item 2026-12-14 16.30.05 4"));
    QCOMPARE(ReadFile(trash_ + QStringLiteral("/files/item 2026-12-14 16.30.05 3")), QByteArray("stray"));
    QVERIFY(!QFileInfo::exists(trash_ + QStringLiteral("/info/item 2026-12-14 16.30.05 3.trashinfo")));
    for (int i = 0; i < 3; ++i) {
      QCOMPARE(ReadFile(trash_ + QStringLiteral("/files/") + names[i]), QByteArray::number(i));
      QCOMPARE(ReadInfo(trash_ + QStringLiteral("/info/") + names[i] + QStringLiteral(".trashinfo")).first, path);
    }
  }

  void RelativePathsAreRecordedAbsolute() {
    const QString old_cwd = QDir::currentPath();
    QVERIFY(QDir::setCurrent(scratch_->path()));
    WriteFile(QStringLiteral("relative"), "r");
    // "sub" does not exist, so this passes only if the path is cleaned as text rather than
    // resolved through the file system.
    const QString name = platform::MoveToTrash(QStringLiteral("./sub/../relative"), trash_, kNow);
    // Restored before the checks, because a failed QCOMPARE returns at once and would leave the
    // process inside the scratch folder.
    QDir::setCurrent(old_cwd);
    QCOMPARE(name, QStringLiteral("relative"));
    QCOMPARE(ReadInfo(trash_ + QStringLiteral("/info/relative.trashinfo")).first,
             scratch_->path() + QStringLiteral("/relative"));
  }

  void NothingMovedLeavesNoTrace_data() {
    QTest::addColumn<QString>("what");
    QTest::newRow("missing item") << "missing";
    QTest::newRow("root folder") << "root";
    QTest::newRow("another file system") << "other fs";
    QTest::newRow("every name taken") << "every name taken";
  }
  void NothingMovedLeavesNoTrace() {
    QFETCH(QString, what);
    QString path = scratch_->path() + QStringLiteral("/missing");
    // /dev/shm is usually its own tmpfs. Only the "other fs" row checks that this folder was made.
    QTemporaryDir other_fs(QStringLiteral("/dev/shm/zorvan-trash-XXXXXX"));
    if (what == QLatin1String("root")) path = QStringLiteral("/");
    if (what == QLatin1String("other fs")) {
      QVERIFY(other_fs.isValid());
      path = other_fs.path() + QStringLiteral("/item");
      WriteFile(path, "stays");
    }
    if (what == QLatin1String("every name taken")) {
      path = scratch_->path() + QStringLiteral("/item");
      WriteFile(path, "stays");
      QVERIFY(QDir().mkpath(trash_ + QStringLiteral("/files")));
      QVERIFY(QDir().mkpath(trash_ + QStringLiteral("/info")));
      WriteFile(trash_ + QStringLiteral("/info/item.trashinfo"), "");
      // Every name taken: the item stays where it is.
      for (int i = 1; i <= 1000; ++i) {
        WriteFile(trash_ + QStringLiteral("/info/item 2026-12-14 16.30.05") +
                      (i > 1 ? QStringLiteral(" %1").arg(i) : QString()) + QStringLiteral(".trashinfo"),
                  "");
      }
    }
    // For rows where no Trash exists yet, this list is empty and must stay empty: a failed move
    // may leave no info file.
    const QStringList infos_before = QDir(trash_ + QStringLiteral("/info")).entryList(QDir::Files);
    QCOMPARE(platform::MoveToTrash(path, trash_, kNow), QString());
    if (what != QLatin1String("missing") && what != QLatin1String("root")) {
      QCOMPARE(ReadFile(path), QByteArray("stays"));
    }
    QCOMPARE(QDir(trash_ + QStringLiteral("/info")).entryList(QDir::Files), infos_before);
    // System also lists sockets and dangling links, so files/ must hold nothing at all.
    QVERIFY(QDir(trash_ + QStringLiteral("/files")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot |
                                                             QDir::System).isEmpty());
  }

 private:
  // Held by pointer so init can swap in a fresh folder; reset deletes the previous one.
  std::unique_ptr<QTemporaryDir> scratch_;
  QString trash_;
};

QTEST_GUILESS_MAIN(TrashTest)
#include "test_trash.moc"
