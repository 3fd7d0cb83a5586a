// FlashSharedObject against files in a scratch home folder: the folder
// search, round trips of every value type, files made by a small AMF0 writer
// of this test's own, and damaged files, which must stay byte for byte as
// they were.
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <limits>
#include <memory>

#include "player/flash_shared_object.h"

namespace {

// A settings object written field by field through QDataStream, apart from
// the code under test.
class AmfWriter {
 public:
  // Writes one string field using the AMF0 string marker 2, a 16-bit length that counts UTF-8
  // bytes rather than characters, the bytes themselves and a zero end-of-field byte. For example,
  // "größe €" is counted as 10 bytes, not 7. QDataStream writes big-endian by default, which is
  // the byte order the header uses too.
  AmfWriter& String(const QByteArray& name, const QByteArray& utf8) {
    Name(name);
    stream_ << quint8(2) << quint16(utf8.size());
    stream_.writeRawData(utf8.constData(), static_cast<int>(utf8.size()));
    stream_ << quint8(0);
    return *this;
  }
  // Takes the raw byte rather than a bool so that rows can store values such as 7. The reader must
  // then show that any non-zero byte counts as true.
  AmfWriter& Boolean(const QByteArray& name, quint8 byte) {
    Name(name);
    stream_ << quint8(1) << byte << quint8(0);
    return *this;
  }
  // Writes AMF0 marker 0 followed by the 8-byte IEEE double and the end byte. Setting the
  // precision explicitly keeps the value at 8 bytes, so a number field always takes 11 bytes after
  // its name.
  AmfWriter& Number(const QByteArray& name, double value) {
    Name(name);
    stream_.setFloatingPointPrecision(QDataStream::DoublePrecision);
    stream_ << quint8(0) << value << quint8(0);
    return *this;
  }
  // Anything else, as it stands.
  AmfWriter& Raw(const QByteArray& bytes) {
    // Appends bytes unchecked. The damaged and cut-short rows use it after Name() to build values
    // the typed methods cannot produce.
    stream_.writeRawData(bytes.constData(), static_cast<int>(bytes.size()));
    return *this;
  }
  // Writes a 16-bit length and the name bytes. On its own it starts a field whose value comes from
  // Raw(), or a field with no value at all.
  AmfWriter& Name(const QByteArray& name) {
    stream_ << quint16(name.size());
    stream_.writeRawData(name.constData(), static_cast<int>(name.size()));
    return *this;
  }

  // The whole file: header with the right length, then the fields.
  QByteArray File(const QByteArray& object_name = "videoPlayerSettings") const {
    // The length field counts every byte after itself. With the default 19-character name and no
    // fields, that is 4+6+2+19+4 = 35, so the whole file is 6+35 = 41 bytes.
    QByteArray file;
    QDataStream out(&file, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::BigEndian);
    // The header is two signature bytes, then the 32-bit length stored at offsets 2 to 5.
    out << quint8(0x00) << quint8(0xBF)
        << quint32(4 + 6 + 2 + object_name.size() + 4 + fields_.size());
    // The four letters fill offsets 6 to 9 and the next six bytes fill offsets 10 to 15. That
    // places the object name's length at offset 16 and the name itself from offset 18.
    out.writeRawData("TCSO\0\4\0\0\0\0", 10);
    out << quint16(object_name.size());
    out.writeRawData(object_name.constData(), static_cast<int>(object_name.size()));
    // These four zero bytes end the header. With a 19-byte name they sit at offsets 37 to 40.
    out << quint32(0);
    out.writeRawData(fields_.constData(), static_cast<int>(fields_.size()));
    return file;
  }

 private:
  QByteArray fields_;
  // This member must stay declared after fields_, because members are built in declaration order
  // and the stream is opened on fields_. Its writes reach fields_ at once, so File() can be called
  // after any chain of field calls.
  QDataStream stream_{&fields_, QIODevice::WriteOnly};
};

// Returns an empty array when the file cannot be opened, so a missing file compares equal to an
// empty one.
QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  // Succeeds only when every byte is written. Truncate makes a shorter file replace a longer one
  // completely when PlaceFile reuses the path.
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The cases below change one byte range of a good header.
QByteArray Patched(QByteArray bytes, int at, const QByteArray& with) {
  // Overwrites exactly with.size() bytes in place, so the file length stays the same. Because a
  // C-string argument stops at its first zero byte, rows that need a zero byte pass an explicit
  // QByteArray with its size.
  bytes.replace(at, with.size(), with);
  return bytes;
}

using Fields = QMap<QString, QVariant>;

}  // namespace

// Every test gets a new empty HOME from init(), so each one starts with no store. The deployment
// file set in initTestCase stays in place for all of them.
class FlashSharedObjectTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir deployment_dir_;
  // Held by pointer so that init() can swap in a new folder for each test. Replacing it deletes
  // the previous test's folder.
  std::unique_ptr<QTemporaryDir> home_;
  // The store under the scratch home, and the folder the file lives in by
  // default.
  QString Store() const { return home_->path() + QStringLiteral("/.macromedia/Flash_Player/#SharedObjects"); }
  // KQM00001 is the folder the object creates when no user folder exists, as
  // FirstRunCreatesTheFoldersAndSaveWritesTheFile checks.
  QString DataDir(const QString& user = QStringLiteral("KQM00001")) const {
    return Store() + QLatin1Char('/') + user + QStringLiteral("/web.zorvan.test/datastore.swf");
  }
  QString SolPath(const QString& user = QStringLiteral("KQM00001")) const {
    return DataDir(user) + QStringLiteral("/videoPlayerSettings.sol");
  }
  // Puts `bytes` where the object looks for its file.
  void PlaceFile(const QByteArray& bytes) {
    // Creates the whole folder chain first so that the object finds an existing user folder and
    // reads the file placed there.
    QVERIFY(QDir().mkpath(DataDir()));
    QVERIFY(WriteFile(SolPath(), bytes));
  }
  // Reports Load()'s result through ok and returns the map. The local object is then destroyed,
  // which may try to write, so any rows that expect a destructor log must set it up themselves.
  Fields Loaded(bool* ok) {
    FlashSharedObject object;
    *ok = object.Load();
    const Fields fields = object;  // a copy: the object saves what it holds
    return fields;
  }

 private slots:
  void initTestCase() {
    // The service's web host names the third folder level; its port is not
    // part of the name.
    QVERIFY(deployment_dir_.isValid());
    // The environment variable is set before any object is built, and it applies for the rest of
    // this process.
    const QString ini = deployment_dir_.filePath(QStringLiteral("deployment.ini"));
    QVERIFY(WriteFile(ini, "[General]\nwebHost=web.zorvan.test:8080\n"));
    qputenv("ZORVAN_DEPLOYMENT_FILE", ini.toUtf8());
  }

  void init() {
    home_ = std::make_unique<QTemporaryDir>();
    QVERIFY(home_->isValid());
    // FindStorageDirectory searches under HOME, as Store() shows, so this points every object at
    // the scratch folder.
    qputenv("HOME", home_->path().toUtf8());
  }

  // With no file present, Load fails but still creates the folder chain. Setting one field and
  // letting the destructor save must then produce exactly the bytes of a one-string file.
  void FirstRunCreatesTheFoldersAndSaveWritesTheFile() {
    {
      FlashSharedObject object;
      QTest::ignoreMessage(QtDebugMsg, "swf file not found");
      QVERIFY(!object.Load());
      QVERIFY(QFileInfo(DataDir()).isDir());
      QVERIFY(!QFile::exists(SolPath()));
      object[QStringLiteral("isInstalled")] = QStringLiteral("true");
    }  // the destructor writes it
    QCOMPARE(ReadFile(SolPath()), AmfWriter().String("isInstalled", "true").File());
  }

  void TheFirstEightCharacterFolderIsUsed() {
    // Mixes names of other lengths and names with punctuation among plain eight-character ones.
    // The expected pick is abcdefg1.
    for (const char* name : {"Zyxwvuts", "abcdefg1", "ABCDEFGH", "0123456789", "a-bcdefg", "aaaa.bbb"}) {
      QVERIFY(QDir().mkpath(Store() + QLatin1Char('/') + QLatin1String(name)));
    }
    // A plain file with an eight-character name sits in the store as well, and it must not be
    // chosen.
    QVERIFY(WriteFile(Store() + QStringLiteral("/00000000"), "a file, not a folder"));
    QDir dir;
    QVERIFY(FlashSharedObject::FindStorageDirectory(&dir));
    QCOMPARE(dir.absolutePath(), QDir(DataDir(QStringLiteral("abcdefg1"))).absolutePath());
    // Once an existing folder qualifies, no default user folder is created.
    QVERIFY(!QFile::exists(Store() + QStringLiteral("/KQM00001")));
  }

  // With a file blocking the store's first folder, both Load and Save fail. The blocking file's
  // contents must come through untouched.
  void StoreThatCannotBeMadeFails() {
    // A file where the store's first folder should be.
    QVERIFY(WriteFile(home_->path() + QStringLiteral("/.macromedia"), "in the way"));
    FlashSharedObject object;
    QTest::ignoreMessage(QtDebugMsg, "Could not create Macromedia directory");
    QVERIFY(!object.Load());
    object[QStringLiteral("isInstalled")] = QStringLiteral("true");
    QTest::ignoreMessage(QtDebugMsg, "Could not create Macromedia directory");
    QVERIFY(!object.Save());
    QCOMPARE(ReadFile(home_->path() + QStringLiteral("/.macromedia")), QByteArray("in the way"));
  }

  void RoundTripKeepsEveryValueType() {
    const Fields fields{
        {QStringLiteral("ascii"), QStringLiteral("http://video.zorvan.test/a.kqm")},
        {QStringLiteral("empty"), QString()},
        {QStringLiteral("größe €"), QStringLiteral("日本語 ünd 😀")},
        {QStringLiteral("yes"), true},
        {QStringLiteral("no"), false},
        {QStringLiteral("zero"), 0.0},
        {QStringLiteral("negative"), -1.5},
        {QStringLiteral("huge"), 1e300},
        {QStringLiteral("tiny"), std::numeric_limits<double>::denorm_min()},
        {QStringLiteral("infinite"), -std::numeric_limits<double>::infinity()},
    };
    {
      FlashSharedObject object;
      // insert() is used instead of operator[], so every value goes in exactly as typed.
      for (auto it = fields.cbegin(); it != fields.cend(); ++it) object.insert(it.key(), it.value());
      QVERIFY(object.Save());
    }
    bool ok = false;
    const Fields loaded = Loaded(&ok);
    QVERIFY(ok);
    // QMap keys come back sorted, so this also shows that no field is lost or added.
    QCOMPARE(loaded.keys(), fields.keys());
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
      // Each value must come back with the type it was saved with, so false must not return as the
      // number 0.
      QCOMPARE(loaded.value(it.key()).typeId(), it.value().typeId() == QMetaType::QString
                                                    ? int(QMetaType::QString)
                                                    : it.value().typeId());
      // A null QString and an empty one compare equal, so the "empty" field passes whichever the
      // reader yields.
      QCOMPARE(loaded.value(it.key()), it.value());
    }
    // The same bytes as the independent writer makes, fields in name order.
    const QByteArray expected = AmfWriter()
                                    .String("ascii", "http://video.zorvan.test/a.kqm")
                                    .String("empty", "")
                                    .String("größe €", "日本語 ünd 😀")
                                    .Number("huge", 1e300)
                                    .Number("infinite", -std::numeric_limits<double>::infinity())
                                    .Number("negative", -1.5)
                                    .Boolean("no", 0)
                                    .Number("tiny", std::numeric_limits<double>::denorm_min())
                                    .Boolean("yes", 1)
                                    .Number("zero", 0.0)
                                    .File();
    // Comparing whole bytes pins down field order, the string byte lengths and the header length
    // all at once.
    QCOMPARE(ReadFile(SolPath()), expected);
  }

  void NotANumberSurvivesTheRoundTrip() {
    {
      FlashSharedObject object;
      // Only the destructor saves here. A NaN never equals itself, so the check uses isnan instead
      // of QCOMPARE.
      object[QStringLiteral("nan")] = std::numeric_limits<double>::quiet_NaN();
    }
    bool ok = false;
    const Fields loaded = Loaded(&ok);
    QVERIFY(ok);
    QVERIFY(std::isnan(loaded.value(QStringLiteral("nan")).toDouble()));
  }

  void ReadsFilesOfTheIndependentWriter_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<Fields>("fields");
    // A header with no fields loads as an empty map and counts as success.
    QTest::newRow("header only") << AmfWriter().File() << Fields{};
    QTest::newRow("another object name")
        << AmfWriter().String("a", "b").File("someOtherObject") << Fields{{"a", QStringLiteral("b")}};
    QTest::newRow("the two fields of the web site")
        << AmfWriter()
               .String("fetchOnInstallUrl", "http://video.zorvan.test/movie.kqm")
               .String("isInstalled", "true")
               .File()
        << Fields{{"fetchOnInstallUrl", QStringLiteral("http://video.zorvan.test/movie.kqm")},
                  {"isInstalled", QStringLiteral("true")}};
    QTest::newRow("any non-zero byte is true") << AmfWriter().Boolean("b", 7).File() << Fields{{"b", true}};
    QTest::newRow("the later of two fields wins")
        << AmfWriter().String("k", "first").Number("k", 2.5).File() << Fields{{"k", 2.5}};
    QTest::newRow("end-of-field byte not checked")
        << AmfWriter().Name("s").Raw(QByteArray("\x02\x00\x01x\x7f", 5)).String("t", "u").File()
        << Fields{{"s", QStringLiteral("x")}, {"t", QStringLiteral("u")}};
    QTest::newRow("last field without end-of-field byte")
        << AmfWriter().Name("s").Raw(QByteArray("\x02\x00\x01x", 4)).File()
        << Fields{{"s", QStringLiteral("x")}};
    // A name with nothing after it still yields the field, with 0.0 as its value. The next three
    // rows show the same thing for each type when its value is cut short.
    QTest::newRow("file ends before the marker") << AmfWriter().Name("n").File() << Fields{{"n", 0.0}};
    QTest::newRow("number cut short")
        << AmfWriter().Name("n").Raw(QByteArray("\x00\x40", 2)).File() << Fields{{"n", 0.0}};
    QTest::newRow("boolean without its byte")
        << AmfWriter().Name("b").Raw(QByteArray("\x01", 1)).File() << Fields{{"b", false}};
    QTest::newRow("string length cut")
        << AmfWriter().Name("s").Raw(QByteArray("\x02\x00", 2)).File() << Fields{{"s", QString()}};
  }
  // Every row here must load successfully and give exactly the listed map.
  void ReadsFilesOfTheIndependentWriter() {
    QFETCH(QByteArray, file);
    QFETCH(Fields, fields);
    PlaceFile(file);
    bool ok = false;
    const Fields loaded = Loaded(&ok);
    QVERIFY(ok);
    QCOMPARE(loaded, fields);
  }

  void DamagedFilesFailAndStayAsTheyWere_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("message");
    QTest::addColumn<Fields>("fields");  // what the map holds afterwards
    // Each field takes 2+1 name bytes, 1 marker, 2+1 string bytes and 1 end byte, which is 8. The
    // length is therefore 35+16 = 51 (0x33) and the file is 57 bytes.
    const QByteArray good = AmfWriter().String("a", "1").String("b", "2").File();
    // The size check comes before any signature check, so a 19-byte file fails there, as an empty
    // file does.
    QTest::newRow("19 bytes") << good.left(19) << "Flash file not big enough to process" << Fields{};
    QTest::newRow("empty file") << QByteArray() << "Flash file not big enough to process" << Fields{};
    QTest::newRow("first signature") << Patched(good, 1, "\xBE") << "Flash signature1 verification failed"
                                     << Fields{};
    QTest::newRow("length one too many")
        << Patched(good, 5, QByteArray(1, char(good[5] + 1))) << "Flash datasize does not match filesize"
        << Fields{};
    QTest::newRow("length one too few")
        << Patched(good, 5, QByteArray(1, char(good[5] - 1))) << "Flash datasize does not match filesize"
        << Fields{};
    QTest::newRow("length far beyond the file")
        << Patched(good, 2, "\xFF\xFF\xFF\xFF") << "Flash datasize does not match filesize" << Fields{};
    QTest::newRow("cut at the end (length not updated)")
        << good.left(good.size() - 1) << "Flash datasize does not match filesize" << Fields{};
    QTest::newRow("second signature") << Patched(good, 6, "TCSX") << "Flash signature2 verification failed"
                                      << Fields{};
    // Byte 11 holds the 4 from the header literal. Changing it is reported as a second-signature
    // failure.
    QTest::newRow("version bytes") << Patched(good, 11, "\x03") << "Flash signature2 verification failed"
                                   << Fields{};
    // An object name length (0x0100) that runs past the file.
    QTest::newRow("object name past the end")
        << Patched(AmfWriter().File("n"), 16, QByteArray("\x01\x00", 2))
        << "Flash file: couldn't read object name " << Fields{};
    // 18+19 = 37 is the first of the four zero bytes that end the header.
    QTest::newRow("end of header not zero") << Patched(good, 18 + 19, "\x01") << "Flash end-of-header verification failed"
                                            << Fields{};
    QTest::newRow("field name past the end")
        << AmfWriter().String("a", "1").Raw(QByteArray("\x00\x20xy", 4)).File() << "Flash file: couldn't read field name "
        << Fields{{"a", QStringLiteral("1")}};
    // One byte is left where a two-byte name length is needed.
    QTest::newRow("field name length cut")
        << AmfWriter().String("a", "1").Raw(QByteArray(1, '\0')).File() << "Flash file: couldn't read field name "
        << Fields{{"a", QStringLiteral("1")}};
    QTest::newRow("an AMF0 object (marker 3)")
        << AmfWriter().String("a", "1").Name("o").Raw(QByteArray("\x03\x00\x00\x09", 4)).String("z", "2").File()
        << "Flash file: unsupported type" << Fields{{"a", QStringLiteral("1")}};
    // A string that does not fit consumes nothing; what follows is then read
    // as the next field.
    QTest::newRow("string longer than the file")
        << AmfWriter().Name("s").Raw(QByteArray("\x02\x00\x09x", 4)).File()
        << "Flash file: couldn't read field name " << Fields{{"s", QString()}};
  }
  // The failed Load must not be followed by a write. Neither the field set afterwards nor the
  // destructor may change the file on disk.
  void DamagedFilesFailAndStayAsTheyWere() {
    QFETCH(QByteArray, file);
    QFETCH(QString, message);
    QFETCH(Fields, fields);
    PlaceFile(file);
    {
      FlashSharedObject object;
      QTest::ignoreMessage(QtDebugMsg, qPrintable(message));
      QVERIFY(!object.Load());
      // The cast compares the object as a plain map and shows which fields were read before the
      // failure.
      QCOMPARE(static_cast<const Fields&>(object), fields);
      // The callers go on and set their field; the object then goes away.
      object[QStringLiteral("isInstalled")] = QStringLiteral("true");
      // This is the destructor's log line. It runs at the closing brace, so the expectation has to
      // be registered before it.
      QTest::ignoreMessage(QtDebugMsg, "Flash file left as it was: it could not be read whole");
    }
    QCOMPARE(ReadFile(SolPath()), file);
  }

  void EveryCutOfAFileIsRefusedAndKept() {
    const QByteArray good = AmfWriter()
                                .String("fetchOnInstallUrl", "http://video.zorvan.test/m.kqm")
                                .Boolean("b", 1)
                                .Number("n", 4.25)
                                .File();
    // Every cut logs its two lines; they say nothing new here.
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    // Every shorter prefix, from 0 bytes up to one byte short, keeps the original length field.
    // Each must be refused and left untouched.
    for (int cut = 0; cut < good.size(); ++cut) {
      const QByteArray file = good.left(cut);
      PlaceFile(file);
      {
        FlashSharedObject object;
        if (object.Load()) {
          // QFAIL returns from the function, so the previous handler is put back first. Otherwise
          // later tests would run with their log silenced.
          qInstallMessageHandler(previous);
          QFAIL(qPrintable(QStringLiteral("the file cut at %1 loaded").arg(cut)));
        }
      }
      if (ReadFile(SolPath()) != file) {
        qInstallMessageHandler(previous);
        QFAIL(qPrintable(QStringLiteral("the file cut at %1 was changed").arg(cut)));
      }
    }
    qInstallMessageHandler(previous);
  }

  void CutsWithTheirLengthMendedNeverReadPastTheEnd() {
    // Each cut gets a length field that matches it, so the fields themselves
    // are cut; whatever loads must come only from the bytes that are there.
    const QByteArray good = AmfWriter()
                                .String("fetchOnInstallUrl", "http://video.zorvan.test/m.kqm")
                                .Boolean("b", 1)
                                .Number("n", 4.25)
                                .File();
    // Starts at 41, the header with no fields, so the header itself is always whole. Any cut that
    // ends inside a field then has to be handled by the field reader.
    for (int cut = 22 + 19; cut <= good.size(); ++cut) {
      QByteArray file = good.left(cut);
      // Writes cut−6 at offsets 2 to 5. For a cut of 41 that is 35, so only the fields can be
      // short.
      qToBigEndian<quint32>(static_cast<quint32>(cut - 6), file.data() + 2);
      // Exactly the cut's bytes, with nothing after them.
      const QByteArray exact = QByteArray::fromRawData(file.constData(), file.size());
      Fields fields;
      QString error;
      const bool ok = FlashSharedObject::Parse(exact, &fields, &error);
      // A parse may fail, but it must say why. A full-length file must parse.
      QVERIFY(ok || !error.isEmpty());
      if (cut == good.size()) QVERIFY(ok);
    }
  }

  void TooBigAFileIsNotRead() {
    QByteArray file = AmfWriter().File();
    // The file goes past kMaxFileSize while its length field is mended to match, so the only thing
    // it can fail is the size limit.
    file.append(FlashSharedObject::kMaxFileSize, '\0');
    qToBigEndian<quint32>(static_cast<quint32>(file.size() - 6), file.data() + 2);
    PlaceFile(file);
    {
      FlashSharedObject object;
      QTest::ignoreMessage(QtDebugMsg, "Flash file too big to process");
      QVERIFY(!object.Load());
      QTest::ignoreMessage(QtDebugMsg, "Flash file left as it was: it could not be read whole");
    }
    // Compares only the size, since the file is too large to compare byte by byte cheaply.
    QCOMPARE(QFileInfo(SolPath()).size(), file.size());
  }

  void SaveLeavesOutFieldsWithoutValueAndTooLongOnes() {
    {
      FlashSharedObject object;
      (void)object[QStringLiteral("looked up only")];
      object[QStringLiteral("long")] = QString(70000, QLatin1Char('x'));
      // The name is 65536 characters, one more than a 16-bit length can hold. The log shows only
      // its first 64 characters.
      object[QString(65536, QLatin1Char('n'))] = QStringLiteral("long name");
      // 65535 bytes is the longest string that still fits, so this field is written.
      object[QStringLiteral("kept")] = QString(65535, QLatin1Char('y'));
      QTest::ignoreMessage(QtDebugMsg, "Flash file: field too long, not written: long");
      QTest::ignoreMessage(QtDebugMsg, qPrintable(QStringLiteral("Flash file: field too long, not written: ") +
                                                   QString(64, QLatin1Char('n'))));
      QVERIFY(object.Save());
      // The same two log lines are expected again because the destructor saves a second time.
      QTest::ignoreMessage(QtDebugMsg, "Flash file: field too long, not written: long");
      QTest::ignoreMessage(QtDebugMsg, qPrintable(QStringLiteral("Flash file: field too long, not written: ") +
                                                   QString(64, QLatin1Char('n'))));
    }
    QCOMPARE(ReadFile(SolPath()), AmfWriter().String("kept", QByteArray(65535, 'y')).File());
  }

  void AmfStringReadStaysInsideItsBuffer_data() {
    QTest::addColumn<QByteArray>("buffer");
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("consumed");
    QTest::addColumn<QString>("text");
    // Returns the bytes consumed: 2 for the length plus the text. At offset 2 with length 1 that
    // is 3.
    QTest::newRow("whole") << QByteArray("\x00\x03" "abc", 5) << 0 << 5 << "abc";
    QTest::newRow("empty") << QByteArray("\x00\x00", 2) << 0 << 2 << "";
    QTest::newRow("at an offset") << QByteArray("zz\x00\x01q", 5) << 2 << 3 << "q";
    // Any read that does not fit returns 0 and leaves the output string alone.
    QTest::newRow("text one short") << QByteArray("\x00\x03" "ab", 4) << 0 << 0 << "unchanged";
    QTest::newRow("length cut") << QByteArray("\x00", 1) << 0 << 0 << "unchanged";
    QTest::newRow("position at the end") << QByteArray("\x00\x00", 2) << 2 << 0 << "unchanged";
    QTest::newRow("position past the end") << QByteArray("\x00\x00", 2) << 3 << 0 << "unchanged";
  }
  void AmfStringReadStaysInsideItsBuffer() {
    QFETCH(QByteArray, buffer);
    QFETCH(int, position);
    QFETCH(int, consumed);
    QFETCH(QString, text);
    // A sentinel value, so a read that fails can be seen to have left the string unchanged.
    QString read = QStringLiteral("unchanged");
    QCOMPARE(FlashSharedObject::ReadAmfString(buffer.constData(), position,
                                              static_cast<int>(buffer.size()), &read),
             consumed);
    QCOMPARE(read, text);
  }
};

// Runs with a QCoreApplication only, so no display is needed.
QTEST_GUILESS_MAIN(FlashSharedObjectTest)
#include "test_flash_shared_object.moc"
