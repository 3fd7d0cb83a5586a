// PlaneShrinker, the display's scaler for pictures shown smaller than their
// size: planes of many shapes, each in buffers exactly as large as the plane
// (the sanitizers catch a read or write outside them), checked for flat
// colour kept exactly, position, and fine detail averaged out, and every
// vector path checked against the plain one byte for byte.
#include <QTest>

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "player/maclinux/plane_shrinker.h"
#include "tests/support/guarded_plane.h"

namespace {

using Plane = GuardedPlane;

Plane Shrink(Plane& source, int width, int height, ShrinkPath path = ShrinkPath::kBest) {
  Plane out(width, height, 3);
  PlaneShrinker shrinker;
  shrinker.Prepare(source.width, source.height, width, height, path);
  shrinker.Scale(source.bytes.data(), source.stride, out.bytes.data(), out.stride);
  return out;
}

// A copy of a plane (same stride) whose last byte is the last of a page,
// before a page that may not be touched: a read past the plane's end faults
// also where the address sanitizer does not look (masked vector loads).
class PageEndCopy {
 public:
  explicit PageEndCopy(const Plane& plane) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t size = plane.bytes.size();
    const std::size_t data_pages = (size + page - 1) / page;
    length_ = (data_pages + 1) * page;
    void* map = mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) qFatal("mmap failed");
    base_ = static_cast<std::uint8_t*>(map);
    if (mprotect(base_ + data_pages * page, page, PROT_NONE) != 0) qFatal("mprotect failed");
    data_ = base_ + data_pages * page - size;
    std::memcpy(data_, plane.bytes.data(), size);
  }
  ~PageEndCopy() { munmap(base_, length_); }
  PageEndCopy(const PageEndCopy&) = delete;
  PageEndCopy& operator=(const PageEndCopy&) = delete;
  const std::uint8_t* data() const { return data_; }

 private:
  std::uint8_t* base_ = nullptr;
  std::size_t length_ = 0;
  std::uint8_t* data_ = nullptr;
};

// Where output pixel `o` of `to` lies in an input of `from`, in input pixels.
double Centre(int o, int from, int to) { return (o + 0.5) * from / to - 0.5; }

}  // namespace

class TestQuickTimeDisplayShrinker : public QObject {
  Q_OBJECT

 private slots:
  void FlatStaysExactAndPositionsHold_data();
  void FlatStaysExactAndPositionsHold();
  void FineStripesBecomeEvenGrey_data();
  void FineStripesBecomeEvenGrey();
  void SamePictureAtOwnSizeIsACopy();
  void EveryPathGivesThePlainBytes_data();
  void EveryPathGivesThePlainBytes();
};

void TestQuickTimeDisplayShrinker::FlatStaysExactAndPositionsHold_data() {
  QTest::addColumn<QSize>("from");
  QTest::addColumn<QSize>("to");
  QTest::newRow("720p to 960x540") << QSize(1280, 720) << QSize(960, 540);
  QTest::newRow("720p to 1001x563") << QSize(1280, 720) << QSize(1001, 563);
  QTest::newRow("chroma of 1001x563") << QSize(640, 360) << QSize(501, 282);
  QTest::newRow("one pixel less") << QSize(1280, 720) << QSize(1279, 719);
  QTest::newRow("half") << QSize(640, 360) << QSize(320, 180);
  QTest::newRow("a third, odd") << QSize(301, 97) << QSize(100, 31);
  QTest::newRow("a tenth") << QSize(1280, 720) << QSize(128, 72);
  QTest::newRow("odd to odd") << QSize(333, 201) << QSize(97, 59);
  QTest::newRow("to one pixel") << QSize(37, 23) << QSize(1, 1);
  QTest::newRow("one pixel") << QSize(1, 1) << QSize(1, 1);
  QTest::newRow("one column, tall") << QSize(1, 500) << QSize(1, 7);
  QTest::newRow("one row, wide") << QSize(500, 1) << QSize(13, 1);
  QTest::newRow("tall and narrow") << QSize(9, 700) << QSize(3, 233);
  QTest::newRow("wide and flat") << QSize(700, 9) << QSize(233, 3);
  QTest::newRow("narrower, taller") << QSize(640, 100) << QSize(200, 150);
  QTest::newRow("under a vector wide") << QSize(15, 15) << QSize(7, 14);
}

// A flat plane stays its value everywhere, the edges included; a ramp
// comes out as the ramp at each output pixel's centre where the filter does
// not reach past the edge (a tent's mean is its centre).
void TestQuickTimeDisplayShrinker::FlatStaysExactAndPositionsHold() {
  QFETCH(QSize, from);
  QFETCH(QSize, to);
  for (const int value : {0, 1, 77, 254, 255}) {
    Plane source(from.width(), from.height(), 5);
    source.Fill([&](int, int) { return value; });
    Plane out = Shrink(source, to.width(), to.height());
    for (int y = 0; y < to.height(); ++y) {
      for (int x = 0; x < to.width(); ++x) {
        if (out.at(x, y) != value) {
          QFAIL(qPrintable(QStringLiteral("value %1 became %2 at (%3,%4)").arg(value).arg(out.at(x, y)).arg(x).arg(y)));
        }
      }
    }
    QVERIFY(out.GuardsKept());
  }

  // Ramps of one step per input pixel (wrapping is avoided by the sizes: at
  // most 255 steps are checked), across and down.
  for (const bool across : {true, false}) {
    const int from_side = across ? from.width() : from.height();
    const int to_side = across ? to.width() : to.height();
    if (from_side < 2) continue;
    const double step = std::min(1.0, 250.0 / (from_side - 1));
    Plane source(from.width(), from.height(), 0);
    source.Fill([&](int x, int y) { return std::lround((across ? x : y) * step); });
    Plane out = Shrink(source, to.width(), to.height());
    // The filter's reach in input pixels, at most.
    const double reach = std::max(1.0, static_cast<double>(from_side) / to_side) + 1.0;
    for (int o = 0; o < to_side; ++o) {
      const double centre = Centre(o, from_side, to_side);
      if (centre - reach < 0 || centre + reach > from_side - 1) continue;
      const int got = across ? out.at(o, to.height() / 2) : out.at(to.width() / 2, o);
      if (std::abs(got - centre * step) > 1.0) {
        QFAIL(qPrintable(QStringLiteral("%1 %2: %3, want %4").arg(across ? "column" : "row").arg(o).arg(got).arg(
            centre * step)));
      }
    }
  }
}

void TestQuickTimeDisplayShrinker::FineStripesBecomeEvenGrey_data() {
  QTest::addColumn<QSize>("from");
  QTest::addColumn<QSize>("to");
  QTest::newRow("to 960x540") << QSize(1280, 720) << QSize(960, 540);
  QTest::newRow("to 1001x563") << QSize(1280, 720) << QSize(1001, 563);
  QTest::newRow("one pixel less") << QSize(1280, 720) << QSize(1279, 719);
  QTest::newRow("9:10") << QSize(1280, 720) << QSize(1152, 648);
  QTest::newRow("two thirds") << QSize(1281, 721) << QSize(854, 481);
  QTest::newRow("half") << QSize(1280, 720) << QSize(640, 360);
  QTest::newRow("2.5:1") << QSize(1280, 720) << QSize(512, 288);
  QTest::newRow("3:1") << QSize(1281, 720) << QSize(427, 240);
  QTest::newRow("a tenth") << QSize(1280, 720) << QSize(128, 72);
}

// One-pixel stripes (columns, rows, a checkerboard) are detail no smaller
// picture can show: they must come out as even grey, not as a beat of light
// and dark bands. A few pixels at each edge, where the picture's last pixel
// repeats outwards, are left out.
void TestQuickTimeDisplayShrinker::FineStripesBecomeEvenGrey() {
  QFETCH(QSize, from);
  QFETCH(QSize, to);
  // At most this far from mid-grey (127.5); a tent of fixed width (plain
  // bilinear) or a box (area) leaves 35 to 127 here.
  constexpr double kTolerance = 16;
  constexpr int kEdge = 4;
  const struct {
    const char* name;
    int (*value)(int x, int y);
  } patterns[] = {
      {"columns", [](int x, int) { return x % 2 * 255; }},
      {"rows", [](int, int y) { return y % 2 * 255; }},
      {"checkerboard", [](int x, int y) { return (x + y) % 2 * 255; }},
  };
  for (const auto& pattern : patterns) {
    Plane source(from.width(), from.height(), 1);
    source.Fill(pattern.value);
    Plane out = Shrink(source, to.width(), to.height());
    for (int y = kEdge; y < to.height() - kEdge; ++y) {
      for (int x = kEdge; x < to.width() - kEdge; ++x) {
        if (std::abs(out.at(x, y) - 127.5) > kTolerance) {
          QFAIL(qPrintable(QStringLiteral("%1: %2 at (%3,%4)").arg(pattern.name).arg(out.at(x, y)).arg(x).arg(y)));
        }
      }
    }
  }
}

// Scaled to its own size, a plane is copied exactly.
void TestQuickTimeDisplayShrinker::SamePictureAtOwnSizeIsACopy() {
  Plane source(101, 37, 2);
  source.Fill([](int x, int y) { return (x * 37 + y * 11 + ((x ^ y) & 8) * 16) & 255; });
  Plane out = Shrink(source, 101, 37);
  for (int y = 0; y < 37; ++y) {
    for (int x = 0; x < 101; ++x) QCOMPARE(out.at(x, y), source.at(x, y));
  }
}

void TestQuickTimeDisplayShrinker::EveryPathGivesThePlainBytes_data() {
  QTest::addColumn<QSize>("from");
  QTest::addColumn<QSize>("to");
  QTest::newRow("720p to 1001x563") << QSize(1280, 720) << QSize(1001, 563);
  QTest::newRow("720p to 960x540") << QSize(1280, 720) << QSize(960, 540);
  QTest::newRow("chroma of 1001x563") << QSize(640, 360) << QSize(501, 282);
  QTest::newRow("one pixel less, odd") << QSize(1001, 101) << QSize(1000, 100);
  QTest::newRow("just over a vector") << QSize(65, 40) << QSize(33, 39);
  QTest::newRow("just under a vector") << QSize(63, 40) << QSize(47, 31);
  QTest::newRow("two blocks and a bit") << QSize(129, 9) << QSize(113, 7);
  QTest::newRow("3:2, outputs 16k + 1") << QSize(1203, 30) << QSize(801, 20);
  QTest::newRow("half") << QSize(640, 61) << QSize(320, 30);
  QTest::newRow("2.5:1, odd") << QSize(1001, 51) << QSize(399, 21);
  QTest::newRow("3.5:1") << QSize(1120, 70) << QSize(320, 20);
  QTest::newRow("over 4:1") << QSize(1280, 95) << QSize(301, 21);
  QTest::newRow("a tenth") << QSize(1283, 720) << QSize(128, 72);
  QTest::newRow("one row") << QSize(777, 1) << QSize(555, 1);
  QTest::newRow("one column") << QSize(1, 333) << QSize(1, 250);
  QTest::newRow("to one pixel") << QSize(150, 99) << QSize(1, 1);
  QTest::newRow("wider, shorter") << QSize(200, 150) << QSize(333, 100);
  QTest::newRow("narrower, taller") << QSize(1001, 40) << QSize(700, 97);
  QTest::newRow("both grow") << QSize(97, 13) << QSize(150, 20);
}

// Each path, on a plane of hard edges and noise over the whole range of
// bytes, gives exactly the plain path's bytes and keeps within both planes
// (the source also at the end of a page).
// (On a processor without AVX2 or AVX-512BW those paths fall back to the
// next one down, and are then checked again.)
void TestQuickTimeDisplayShrinker::EveryPathGivesThePlainBytes() {
  QFETCH(QSize, from);
  QFETCH(QSize, to);
  Plane source(from.width(), from.height(), 7);
  std::uint32_t noise = 12345;
  source.Fill([&](int x, int y) {
    noise = noise * 1664525u + 1013904223u;
    // Stretches of black and white between noisy ones.
    if ((x / 5 + y / 3) % 4 == 0) return 255;
    if ((x / 7 + y / 2) % 5 == 0) return 0;
    return static_cast<int>(noise >> 24);
  });
  const Plane plain = Shrink(source, to.width(), to.height(), ShrinkPath::kPlain);
  // One shrinker through the paths in turn, so that a change of path alone
  // is seen to set up the filters again.
  PlaneShrinker shrinker;
  const struct {
    const char* name;
    ShrinkPath path;
  } paths[] = {{"SSE2", ShrinkPath::kSse2},
               {"AVX2", ShrinkPath::kAvx2},
               {"AVX-512", ShrinkPath::kAvx512},
               {"best", ShrinkPath::kBest},
               {"SSE2 again", ShrinkPath::kSse2}};
  const PageEndCopy page_end_source(source);
  for (const auto& path : paths) {
    Plane out(to.width(), to.height(), 3);
    shrinker.Prepare(from.width(), from.height(), to.width(), to.height(), path.path);
    shrinker.Scale(page_end_source.data(), source.stride, out.bytes.data(), out.stride);
    shrinker.Scale(source.bytes.data(), source.stride, out.bytes.data(), out.stride);
    QVERIFY2(out.GuardsKept(), path.name);
    for (int y = 0; y < to.height(); ++y) {
      for (int x = 0; x < to.width(); ++x) {
        if (out.at(x, y) != plain.bytes[static_cast<std::size_t>(y) * plain.stride + x]) {
          QFAIL(qPrintable(QStringLiteral("%1: %2 at (%3,%4), plain %5")
                               .arg(path.name)
                               .arg(out.at(x, y))
                               .arg(x)
                               .arg(y)
                               .arg(plain.bytes[static_cast<std::size_t>(y) * plain.stride + x])));
        }
      }
    }
  }
}

QTEST_GUILESS_MAIN(TestQuickTimeDisplayShrinker)
#include "test_quicktime_display_shrinker.moc"
