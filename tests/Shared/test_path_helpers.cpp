// The path questions, the folder lookup and the update library's locations.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include "Shared/AutoUpdate/ZRUpdateLocations.h"
#include "Shared/String/ZRStringPathAdditions.h"
#include "Shared/UnitTesting/UnitTestingUtilities.h"

using namespace ZRStringPathAdditions;

namespace {

// Points the XDG folders at a scratch folder for one test; restores them.
class ScratchXdg {
 public:
  explicit ScratchXdg(const QString& root)
      : data_(qgetenv("XDG_DATA_HOME")), config_(qgetenv("XDG_CONFIG_HOME")) {
    // QFile::encodeName turns the path into the local 8-bit file-name encoding that the
    // environment holds; the data and config homes become root/data and root/config.
    qputenv("XDG_DATA_HOME", QFile::encodeName(root + QStringLiteral("/data")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + QStringLiteral("/config")));
  }
  // Each test declares its QTemporaryDir before this guard, so the guard is destroyed first and
  // puts the saved bytes back while the folder still exists.
  ~ScratchXdg() {
    qputenv("XDG_DATA_HOME", data_);
    qputenv("XDG_CONFIG_HOME", config_);
  }

 private:
  QByteArray data_;
  QByteArray config_;
};

// Read, write and execute for the owner alone, mode 0700; the tests mask permissions with it to
// check that others get nothing.
QFileDevice::Permissions OwnerOnly() {
  return QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
}

}  // namespace

class PathHelpersTest : public QObject {
  Q_OBJECT

 private slots:
  // Builds the fixtures once in scratch_ for every Questions row: a folder whose name holds quotes
  // and $(x), an empty file, a link to each, and a link to the absent "gone".
  void initTestCase() {
    QVERIFY(scratch_.isValid());
    const QString root = scratch_.path();
    QVERIFY(QDir().mkpath(root + QStringLiteral("/folder with \"quotes\" $(x)")));
    QFile file(root + QStringLiteral("/file"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QVERIFY(QFile::link(root + QStringLiteral("/folder with \"quotes\" $(x)"), root + QStringLiteral("/link to folder")));
    QVERIFY(QFile::link(root + QStringLiteral("/file"), root + QStringLiteral("/link to file")));
    QVERIFY(QFile::link(root + QStringLiteral("/gone"), root + QStringLiteral("/dangling")));
  }

  // One row per fixture: whether it counts as a file, whether it counts as a folder, and its
  // expected canonical name; the dangling link and the missing name have none.
  void Questions_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("file");
    QTest::addColumn<bool>("folder");
    QTest::addColumn<QString>("canonical");  // empty: no reference
    QTest::newRow("file") << "file" << true << false << "file";
    QTest::newRow("folder") << "folder with \"quotes\" $(x)" << false << true
                            << "folder with \"quotes\" $(x)";
    QTest::newRow("link to a folder") << "link to folder" << false << true
                                      << "folder with \"quotes\" $(x)";
    QTest::newRow("link to a file") << "link to file" << true << false << "file";
    QTest::newRow("dangling link") << "dangling" << false << false << "";
    QTest::newRow("missing") << "missing" << false << false << "";
  }
  void Questions() {
    QFETCH(QString, name);
    QFETCH(bool, file);
    QFETCH(bool, folder);
    QFETCH(QString, canonical);
    const QString path = scratch_.path() + QLatin1Char('/') + name;
    QCOMPARE(filePathExists(path), file);
    QCOMPARE(directoryPathExists(path), folder);
    // Seeded so that, when no reference exists, the test can prove hasFSRef left the out-parameter
    // alone.
    QString ref = QStringLiteral("untouched");
    QCOMPARE(hasFSRef(path, &ref), !canonical.isEmpty());
    QCOMPARE(hasFSRef(path), !canonical.isEmpty());
    if (canonical.isEmpty()) {
      QCOMPARE(ref, QStringLiteral("untouched"));
    } else {
      // The root goes through canonicalFilePath because the temporary folder may itself lie below
      // a link; e.g. "link to folder" must come back as the real root plus the quoted folder's
      // name.
      QCOMPARE(ref, QFileInfo(scratch_.path()).canonicalFilePath() + QLatin1Char('/') + canonical);
    }
  }

  void EmptyPathIsNothing() {
    QVERIFY(!filePathExists(QString()));
    QVERIFY(!directoryPathExists(QString()));
    QVERIFY(!hasFSRef(QString()));
  }

  void ApplicationSupportIsTheDataHome() {
    QTemporaryDir root;
    ScratchXdg xdg(root.path());
    const QString data = root.path() + QStringLiteral("/data");
    // Without the create flag the call answers empty, and the next line checks that it made
    // nothing.
    QCOMPARE(stringWithPathForFolder(kApplicationSupportFolderType, kUserDomain, false), QString());
    QVERIFY(!QFileInfo::exists(data));
    QCOMPARE(stringWithPathForFolder(kApplicationSupportFolderType, kUserDomain, true), data);
    // Masking keeps the owner bits plus others' read: 0700 stays 0700 and passes, while 0755
    // becomes 0704 and fails.
    QCOMPARE(QFileInfo(data).permissions() & (OwnerOnly() | QFileDevice::ReadOther), OwnerOnly());
    QCOMPARE(stringWithPathForFolder(kApplicationSupportFolderType, kUserDomain, false), data);
  }

  void TrashIsTheHomeTrash() {
    QTemporaryDir root;
    ScratchXdg xdg(root.path());
    const QString trash = root.path() + QStringLiteral("/data/Trash");
    QCOMPARE(stringWithPathForFolder(kTrashFolderType, kUserDomain, false), QString());
    QCOMPARE(stringWithPathForFolder(kTrashFolderType, kUserDomain, true), trash);
    // Both Trash subfolders must exist after the create call, each readable by its owner alone.
    for (const char* sub : {"/files", "/info"}) {
      QVERIFY(directoryPathExists(trash + QLatin1String(sub)));
      QCOMPARE(QFileInfo(trash + QLatin1String(sub)).permissions() & (OwnerOnly() | QFileDevice::ReadOther),
               OwnerOnly());
    }
  }

  // The local domain answers empty even when asked to create, and the root must stay empty
  // afterwards.
  void LocalDomainHasNoFolders() {
    QTemporaryDir root;
    ScratchXdg xdg(root.path());
    QCOMPARE(stringWithPathForFolder(kApplicationSupportFolderType, kLocalDomain, true), QString());
    QCOMPARE(stringWithPathForFolder(kTrashFolderType, kLocalDomain, true), QString());
    QVERIFY(QDir(root.path()).isEmpty());
  }

  void UncreatableFolderIsNone() {
    QTemporaryDir root;
    // The file is made before the XDG variables point here, so the data folder cannot be created
    // and both folder types answer empty.
    QFile blocker(root.path() + QStringLiteral("/data"));  // a file where the folder belongs
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ScratchXdg xdg(root.path());
    QCOMPARE(stringWithPathForFolder(kApplicationSupportFolderType, kUserDomain, true), QString());
    QCOMPARE(stringWithPathForFolder(kTrashFolderType, kUserDomain, true), QString());
  }

  void UpdateLocations() {
    QTemporaryDir root;
    ScratchXdg xdg(root.path());
    // The update folder lies under the data home and the defaults file under the config home;
    // neither call creates anything.
    QCOMPARE(ZRAppUpdateDirectoryPath(),
             root.path() + QStringLiteral("/data/Zorvan Software Update/example.zorvan.VideoPlayer"));
    QCOMPARE(ZRUserDefaultsFilePath(), root.path() + QStringLiteral("/config/example.zorvan.VideoPlayer.conf"));
    QVERIFY(QDir(root.path()).isEmpty());  // nothing made
  }

  // This program links the test probe.
  void UnitTestProbe() { QVERIFY(UnitTestingUtilities::areWeBeingUnitTested()); }

 private:
  // Lives for the whole test case, so the initTestCase fixtures stay in place for every row.
  QTemporaryDir scratch_;
};

QTEST_GUILESS_MAIN(PathHelpersTest)
#include "test_path_helpers.moc"
