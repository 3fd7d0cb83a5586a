// The thumbnailer's pixmaps for the properties dialog, on the fixture movies
// of thumbnailer_movies.h decoded by the real decoder module.
#include <QPixmap>
#include <QTemporaryDir>
#include <QtTest>

#include "moviefileparser/moviefile.h"
#include "player/thumbnailer.h"
#include "tests/support/frame_code.h"
#include "tests/support/thumbnailer_movies.h"

class TestThumbnailerPixmap : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    QVERIFY(thumbnailer_movies::Make(dir_));
  }
  void init() { QVERIFY(decoding_.LoadModule()); }
  void cleanup() { decoding_.Reset(); }

  // Any size, the aspect ratio not kept, the right way up.
  void pixmapIsScaledWithoutKeepingTheAspect_data() {
    QTest::addColumn<QString>("movie");
    for (const char* movie : thumbnailer_movies::kNames) QTest::newRow(movie) << QString::fromLatin1(movie);
  }
  void pixmapIsScaledWithoutKeepingTheAspect() {
    QFETCH(QString, movie);
    MovieFile* file = decoding_.Open(dir_.filePath(movie + ".kqn"));
    Thumbnailer nailer(file, decoding_.decoder(), 48, 48);
    unsigned shown = 0;
    QPixmap picture;
    QCOMPARE(nailer.MakePixmap(2000, &shown, &picture), int(Thumbnailer::kDone));
    QCOMPARE(picture.size(), QSize(48, 48));
    QCOMPARE(frame_code::Read(picture.toImage()), 50);
    QCOMPARE(shown, 2000u);
  }

  // Sizes from the settings file: nothing is made of an empty or a huge size.
  void noPixmapOfABadSize() {
    for (const QSize size : {QSize(0, 24), QSize(32, -1), QSize(Thumbnailer::kMaxSide + 1, 24)}) {
      MovieFile* movie = decoding_.Open(dir_.filePath("code.kqn"));
      Thumbnailer nailer(movie, decoding_.decoder(), size.width(), size.height());
      unsigned shown = 0;
      QPixmap picture;
      QCOMPARE(nailer.MakePixmap(1000, &shown, &picture), int(Thumbnailer::kNoPicture));
      QVERIFY(picture.isNull());
    }
  }

 private:
  QTemporaryDir dir_;
  thumbnailer_movies::Decoding decoding_;
};

QTEST_MAIN(TestThumbnailerPixmap)
#include "test_thumbnailer_pixmap.moc"
