// Duration text, nearest-neighbour scaling and the vertical flip.
#include <QtTest>

#include <memory>
#include <vector>

#include "player/shared_helpers.h"

namespace {

// Pixel value that names its own position: row in the high half, column low.
quint32 At(int row, int column) { return static_cast<quint32>(row) << 16 | static_cast<quint32>(column); }

// Builds a width x height source in row order, each pixel holding At(row, column), so every pixel
// of a scaled or flipped result names the source pixel it came from. A zero or negative size skips
// the loops and gives an empty vector.
std::vector<quint32> Image(int width, int height) {
  std::vector<quint32> pixels;
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) pixels.push_back(At(row, column));
  }
  return pixels;
}

}  // namespace

using Pixels = QList<quint32>;

// Data-driven tests of FormatDuration, ScalePixels and FlipRows: each slot ending in _data fills a
// table, and the slot of the same name runs once for each of its rows.
class SharedHelpersTest : public QObject {
  Q_OBJECT

 private slots:
  // The rows pin truncation of milliseconds rather than rounding, the switch from m:ss to h:mm:ss
  // at one hour, and hours taken modulo 24, so 90000000 ms (25 h) shows as 1:00:00.
  void FormatDurationText_data() {
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << qint64(0) << "0:00";
    QTest::newRow("below a second") << qint64(999) << "0:00";
    QTest::newRow("seconds truncate") << qint64(59999) << "0:59";
    QTest::newRow("65 s") << qint64(65000) << "1:05";
    QTest::newRow("59:59") << qint64(3599999) << "59:59";
    QTest::newRow("one hour") << qint64(3600000) << "1:00:00";
    QTest::newRow("1:01:01") << qint64(3661000) << "1:01:01";
    QTest::newRow("23:59:59") << qint64(86399000) << "23:59:59";
    // 86400000 ms is exactly 24 h; modulo 24 that leaves no hours, and with no hours the short
    // m:ss form is used.
    QTest::newRow("24 h wraps to no hours") << qint64(86400000) << "0:00";
    QTest::newRow("25 h shows 1 h") << qint64(90000000) << "1:00:00";
    // 5000000000 ms does not fit in 32 bits; it is 5000000 s, that is 1388 h 53 min 20 s, and 1388
    // mod 24 = 20.
    QTest::newRow("beyond 32 bits") << qint64(5000000000) << "20:53:20";
  }
  void FormatDurationText() {
    QFETCH(qint64, ms);
    QTEST(FormatDuration(ms), "text");
  }

  // Each expected list gives the scaled image's pixels in row order. Nearest-neighbour takes
  // source index target index * sw / tw, so 4 to 2 steps by 2 and picks columns and rows 0 and 2.
  void ScalePixelsPicks_data() {
    QTest::addColumn<int>("sw");
    QTest::addColumn<int>("sh");
    QTest::addColumn<int>("tw");
    QTest::addColumn<int>("th");
    QTest::addColumn<Pixels>("expected");
    QTest::newRow("4x4 to 2x2 takes columns and rows 0 and 2")
        << 4 << 4 << 2 << 2 << Pixels{At(0, 0), At(0, 2), At(2, 0), At(2, 2)};
    QTest::newRow("same size copies") << 2 << 2 << 2 << 2 << Pixels{At(0, 0), At(0, 1), At(1, 0), At(1, 1)};
    QTest::newRow("3 to 2 truncates 1.5") << 3 << 1 << 2 << 1 << Pixels{At(0, 0), At(0, 1)};
    // Step 2 / 4 = 0.5 gives positions 0, 0.5, 1, 1.5, which truncate to source columns 0, 0, 1,
    // 1, and both target rows come from source row 0.
    QTest::newRow("2x1 to 4x2 doubles") << 2 << 1 << 4 << 2
                                        << Pixels{At(0, 0), At(0, 0), At(0, 1), At(0, 1),
                                                  At(0, 0), At(0, 0), At(0, 1), At(0, 1)};
    // Step 1/12 added up in single precision falls just short of 1.0 at the
    // 13th column, where multiplying would already give 1.
    Pixels accumulated(24, At(0, 0));
    // Columns 0 to 12 keep source column 0 and 13 to 23 take column 1; a scaler that multiplied
    // the step instead of adding it would pick column 1 already at 12 and fail this row.
    for (int column = 13; column < 24; ++column) accumulated[column] = At(0, 1);
    QTest::newRow("positions advance by float addition") << 2 << 1 << 24 << 1 << accumulated;
    // Over 8194 columns the sum of 1/8194 passes 1.0 before the end; the
    // last columns still take the only source pixel.
    QTest::newRow("long upscale stays inside the source")
        << 1 << 1 << 8194 << 1 << Pixels(8194, At(0, 0));
    // A zero or negative target expects no pixels, so the comparison reads nothing; such rows only
    // demand a non-null buffer back.
    QTest::newRow("zero target height") << 2 << 2 << 3 << 0 << Pixels{};
    QTest::newRow("zero target width") << 2 << 2 << 0 << 3 << Pixels{};
    QTest::newRow("negative target") << 2 << 2 << -3 << -2 << Pixels{};
    QTest::newRow("negative target width, positive height") << 2 << 2 << -1 << 5 << Pixels{};
  }
  void ScalePixelsPicks() {
    QFETCH(int, sw);
    QFETCH(int, sh);
    QFETCH(int, tw);
    QFETCH(int, th);
    QFETCH(Pixels, expected);
    const std::vector<quint32> source = Image(sw, sh);
    // The test owns the returned buffer; a unique_ptr of array type frees it with delete[].
    std::unique_ptr<quint32[]> scaled(ScalePixels(source.data(), sw, sh, tw, th));
    QVERIFY(scaled != nullptr);
    // Only expected.size() pixels are read from the buffer, which is tw * th for a valid target.
    const Pixels actual(scaled.get(), scaled.get() + expected.size());
    QCOMPARE(actual, expected);
  }

  // A source without pixels yields a blank target of the asked size instead
  // of reading outside the (empty) source.
  void ScalePixelsFromEmptySource_data() {
    QTest::addColumn<int>("sw");
    QTest::addColumn<int>("sh");
    QTest::newRow("0x0") << 0 << 0;
    QTest::newRow("0 wide") << 0 << 3;
    QTest::newRow("0 high") << 3 << 0;
    QTest::newRow("negative") << -4 << -4;
  }
  void ScalePixelsFromEmptySource() {
    QFETCH(int, sw);
    QFETCH(int, sh);
    // Exactly as many pixels as the source claims (none): ASan reports any read.
    std::unique_ptr<quint32[]> empty(new quint32[0]);
    std::unique_ptr<quint32[]> scaled(ScalePixels(empty.get(), sw, sh, 3, 2));
    QCOMPARE(Pixels(scaled.get(), scaled.get() + 6), Pixels(6, 0u));
    // A null source that claims a 2x2 size must also give a blank 2x1 target of zeros.
    std::unique_ptr<quint32[]> from_null(ScalePixels(nullptr, 2, 2, 2, 1));
    QCOMPARE(Pixels(from_null.get(), from_null.get() + 2), Pixels(2, 0u));
  }

  // source_rows gives, for each row after the flip, the row it came from; the test rebuilds the
  // expected image from that list.
  void FlipRowsInPlace_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QList<int>>("source_rows");  // source row of each row after the flip
    QTest::newRow("height 1 unchanged") << 3 << 1 << QList<int>{0};
    QTest::newRow("height 2 swaps") << 2 << 2 << QList<int>{1, 0};
    QTest::newRow("height 3 keeps the middle") << 3 << 3 << QList<int>{2, 1, 0};
    QTest::newRow("height 4") << 1 << 4 << QList<int>{3, 2, 1, 0};
    QTest::newRow("height 0") << 3 << 0 << QList<int>{};
    QTest::newRow("width 0") << 0 << 3 << QList<int>{};
  }
  void FlipRowsInPlace() {
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QList<int>, source_rows);
    std::vector<quint32> pixels = Image(width, height);
    // The flip works in place on width * height pixels; the zero-size rows hand in an empty
    // vector.
    FlipRows(pixels.data(), width, height);
    std::vector<quint32> expected;
    for (int row : source_rows) {
      for (int column = 0; column < width; ++column) expected.push_back(At(row, column));
    }
    QCOMPARE(pixels, expected);
  }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, so they need no display.
QTEST_GUILESS_MAIN(SharedHelpersTest)
#include "test_shared_helpers.moc"
