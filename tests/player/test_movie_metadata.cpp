/*
 * Tests that MovieMetadata reads and writes its "key:value" text through in-memory QBuffers.
 * parse_data pairs raw texts with the value table Parse must produce, and the write tests check
 * Write's bytes and count. They also check that written text parses back to the same table. A text
 * whose first non-comment line is not a usable version line is expected to read as legacy:
 * "kqm_version" is "0" and "url" holds that whole line.
 */
#include <QBuffer>
#include <QTest>

#include "player/movie_metadata.h"

namespace {

// The text is copied because QBuffer needs a non-const QByteArray. qFatal ends the run if Parse
// returns false, so each case checks only the values.
MovieMetadata ParseText(const QByteArray& text) {
  QByteArray copy = text;
  QBuffer buffer(&copy);
  buffer.open(QIODevice::ReadOnly);
  MovieMetadata metadata;
  if (!metadata.Parse(&buffer)) qFatal("Parse failed");
  return metadata;
}

// When `count` is given, it receives Write's return value: the number of bytes written, or -1 on
// failure.
QByteArray WriteText(const MovieMetadata& metadata, int* count = nullptr) {
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  const int n = metadata.Write(&buffer);
  if (count) *count = n;
  return out;
}

using Table = QHash<QString, QString>;

}  // namespace

class TestMovieMetadata : public QObject {
  Q_OBJECT

 private slots:
  void parse_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<Table>("values");
    QTest::newRow("url only") << QByteArray("http://v.example/a.kqn")
                              << Table{{"kqm_version", "0"}, {"url", "http://v.example/a.kqn"}};
    QTest::newRow("comments before the version")
        << QByteArray("# one\n#two\nkqm_version:1\ntitle:T\n") << Table{{"kqm_version", "1"}, {"title", "T"}};
    QTest::newRow("blank line before the version")
        << QByteArray("\nkqm_version:1\ntitle:T\n") << Table{{"kqm_version", "0"}, {"url", ""}};
    // An empty version makes the whole file legacy, so "url" is the first line, "kqm_version:".
    QTest::newRow("empty version") << QByteArray("kqm_version:\ntitle:T\n")
                                   << Table{{"kqm_version", "0"}, {"url", "kqm_version:"}};
    QTest::newRow("empty file") << QByteArray() << Table{{"kqm_version", "0"}, {"url", ""}};
    // Repeated description lines are joined with "\n": "a", then "", then "b" gives "a\n\nb". The
    // comment, the blank line and the invalid line between them do not end the run.
    QTest::newRow("joined lines") << QByteArray("kqm_version:1\ndescription:a\ndescription:\n# c\n\nbad line\n"
                                                "description:b\n")
                                  << Table{{"kqm_version", "1"}, {"description", "a\n\nb"}};
    QTest::newRow("invalid lines skipped")
        << QByteArray("kqm_version:2\nti2tle:x\nno colon\n:empty key\ntitle:T\n")
        << Table{{"kqm_version", "2"}, {"title", "T"}};
    QTest::newRow("colons in the value")
        << QByteArray("kqm_version:1\nurl:http://v.example:8080/x?a=b:c\n")
        << Table{{"kqm_version", "1"}, {"url", "http://v.example:8080/x?a=b:c"}};
    // "title" is taken from its last line ("B"), even though "docid" came between the two.
    QTest::newRow("key again after another replaces")
        << QByteArray("kqm_version:1\ntitle:A\ndocid:7\ntitle:B\n")
        << Table{{"kqm_version", "1"}, {"title", "B"}, {"docid", "7"}};
    QTest::newRow("CRLF line ends") << QByteArray("kqm_version:1\r\ntitle:T\r\n")
                                    << Table{{"kqm_version", "1"}, {"title", "T"}};
    QTest::newRow("UTF-8") << QByteArray("kqm_version:1\ntitle:Z\xc3\xbcrich\n")
                           << Table{{"kqm_version", "1"}, {"title", QString::fromUtf8("Zürich")}};
  }
  void parse() {
    QFETCH(QByteArray, text);
    QFETCH(Table, values);
    QCOMPARE(ParseText(text).values, values);
  }

  void writeLegacy() {
    MovieMetadata m;
    m.values = {{"kqm_version", "0"}, {"url", "http://v.example/a.kqn"}};
    int n = 0;
    QCOMPARE(WriteText(m, &n), QByteArray("http://v.example/a.kqn"));
    // 22 is the byte length of the URL. A legacy write is the URL alone, with no version line and
    // no newline.
    QCOMPARE(n, 22);
  }

  void writeRoundTrip() {
    MovieMetadata m;
    m.values = {{"kqm_version", "1"}, {"description", "a\n\nb"}, {"title", QString::fromUtf8("東京")},
                {"custom_key", "kept"}, {"empty", ""}};
    int n = 0;
    const QByteArray text = WriteText(m, &n);
    QVERIFY(text.startsWith("kqm_version:1\n"));
    QVERIFY(text.contains("description:a\ndescription:\ndescription:b\n"));
    QVERIFY(text.contains("empty:\n"));
    QCOMPARE(n, text.size());  // bytes, also for multi-byte characters
    QCOMPARE(ParseText(text).values, m.values);
  }

  void writeWithoutVersionReadsAsLegacy() {
    MovieMetadata m;
    m.values = {{"title", "T"}};
    const QByteArray text = WriteText(m);
    // Without a version value, Write still emits an empty version line, which Parse then reads as
    // legacy version "0".
    QCOMPARE(text, QByteArray("kqm_version:\ntitle:T\n"));
    QCOMPARE(ParseText(text).values.value("kqm_version"), QString("0"));
  }

  void writeFailure() {
    MovieMetadata m;
    m.values = {{"kqm_version", "1"}, {"title", "T"}};
    QBuffer closed;  // not open: every write fails
    QCOMPARE(m.Write(&closed), -1);
  }

  void hugeTextIsBounded() {
    // A pointer file of many megabytes: only the first part is read.
    QByteArray text = "kqm_version:1\ntitle:T\n";
    // 3 << 20 is 3,145,728 bytes of 'x'. Parse is expected to cut this value below kMaxTextSize
    // while still keeping the earlier title.
    text += "description:" + QByteArray(3 << 20, 'x') + "\n";
    const MovieMetadata m = ParseText(text);
    QCOMPARE(m.values.value("title"), QString("T"));
    QVERIFY(m.values.value("description").size() < MovieMetadata::kMaxTextSize);
  }
};

QTEST_GUILESS_MAIN(TestMovieMetadata)
#include "test_movie_metadata.moc"
