// The thumbnail cells, rows and hover tracking, the panel's grid and the seek
// preview pane's row: their geometry and hit tests, on a video that only
// tells its size, duration and time (no cache: the cells stay empty).
#include <QPainter>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "player/seekthumbpane.h"
#include "player/settings_keys.h"
#include "player/thumbnailpanel.h"
#include "player/video_playing_interface.h"
#include "tests/support/private_display.h"
#include "tests/support/ui_test_support.h"

namespace {

class StubVideo : public VideoPlayingInterface {
 public:
  StubVideo(int w, int h, qint64 duration) : w_(w), h_(h), duration_(duration) {}
  void Initialize(MovieFile*, DecoderInterface*, DecoderInterface*, VideoLoaderInterface*) override {}
  bool Play(double) override { return true; }
  bool Pause() override { return true; }
  bool Stop() override { return true; }
  bool Reset() override { return true; }
  bool Seek(qint64) override { return true; }
  bool GetCurrentTime(qint64* time) override {
    *time = 0;
    return true;
  }
  bool GetDuration(qint64* duration) override {
    *duration = duration_;
    return true;
  }
  bool GetVideoSize(int* w, int* h) override {
    *w = w_;
    *h = h_;
    return w_ > 0;
  }
  bool SetVolume(int) override { return true; }

 private:
  int w_;
  int h_;
  qint64 duration_;
};

}  // namespace

class TestThumbnailCells : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { settings_.reset(UsePrivateSettings()); }

  // Default settings, a 640 x 480 movie of 600000 ms and an 800 x 500 panel:
  // 120 x 90 thumbnails, 5 columns of 160 px, 4 rows, a step of 28571 ms.
  void panelGrid() {
    ThumbnailPanel panel;
    panel.resize(800, 500);
    StubVideo video(640, 480, 600000);
    panel.LayoutThumbnails(&video, false);
    Render(&panel);  // measures the caption; the grid is kept
    QCOMPARE(panel.row_count(), 4);
    for (int r = 0; r < 4; ++r) {
      ThumbnailRibbon* row = panel.row(r);
      QCOMPARE(row->count(), 5);
      for (int c = 0; c < 5; ++c) {
        ThumbnailCell* cell = row->cell(c);
        QCOMPARE(cell->time(), 28571 * (r * 5 + c + 1));
        QCOMPARE(cell->thumbnail_width(), 120);
        QCOMPARE(cell->thumbnail_height(), 90);
        QCOMPARE(cell->rectangle().left(), 160.0 * c);
        QCOMPARE(cell->rectangle().width(), 160.0);
        QVERIFY(!cell->deferred());
      }
    }
    QCOMPARE(panel.row(3)->cell(4)->time(), 571420);
  }

  // Too small for one row: no grid, and no crash at any size.
  void panelTooSmallHasNoGrid() {
    ThumbnailPanel panel;
    panel.resize(100, 60);
    StubVideo video(640, 480, 600000);
    panel.LayoutThumbnails(&video, false);
    QCOMPARE(panel.row_count(), 0);
    StubVideo unknown(0, 0, 600000);
    ThumbnailPanel other;
    other.resize(800, 500);
    other.LayoutThumbnails(&unknown, false);
    QCOMPARE(other.row_count(), 0);
    Render(&other);  // the gradient, no grid
  }

  // A grid laid out after a resize waits for the first 250 ms tick; hidden
  // before that tick (which stops the timer) and shown again, it still gets
  // its tick instead of staying deferred.
  void deferredGridGetsItsTickAfterAHide() {
    QWidget window;
    window.resize(820, 520);
    auto* panel = new ThumbnailPanel(&window);
    panel->setGeometry(0, 0, 800, 500);
    QVERIFY(ShowActive(&window));
    StubVideo video(640, 480, 600000);
    panel->LayoutThumbnails(&video, false);
    panel->DropThumbnails();         // as the cache does on a resize
    panel->resize(780, 500);         // the tick starts counting
    QVERIFY(panel->refresh_timer_active());
    panel->hide();                   // within the 250 ms: the timer stops
    QVERIFY(!panel->refresh_timer_active());
    panel->show();
    panel->repaint();                // lays the grid out, deferred
    QVERIFY(panel->row_count() > 0);
    QVERIFY(panel->row(0)->cell(0)->deferred());
    QTRY_VERIFY(!panel->row(0)->cell(0)->deferred());
    QVERIFY(!panel->refresh_timer_active());
  }

  void hover_data() {
    QTest::addColumn<QPoint>("first");
    QTest::addColumn<QPoint>("second");
    QTest::addColumn<int>("cell");  // -1 none
    QTest::addColumn<int>("area");
    QTest::addColumn<bool>("changed");
    QTest::addColumn<int>("first_hover");  // the first cell's hover afterwards
    // Cells of 100 x 80 with 40 x 30 pictures centred: picture of cell 0
    // spans x 30..70, y 25..55.
    QTest::newRow("onto a picture") << QPoint(-10, -10) << QPoint(50, 40) << 0 << 2 << true << 2;
    QTest::newRow("picture to frame of the same cell") << QPoint(50, 40) << QPoint(10, 10) << 0 << 1 << true << 1;
    QTest::newRow("picture to another cell's frame") << QPoint(50, 40) << QPoint(110, 10) << 1 << 1 << true << 0;
    QTest::newRow("picture to another picture") << QPoint(50, 40) << QPoint(150, 40) << 1 << 2 << true << 0;
    QTest::newRow("frame to frame, same cell") << QPoint(10, 10) << QPoint(12, 70) << 0 << 1 << false << 1;
    QTest::newRow("picture to outside the row") << QPoint(50, 40) << QPoint(50, 90) << -1 << 0 << true << 0;
  }
  void hover() {
    QFETCH(QPoint, first);
    QFETCH(QPoint, second);
    QFETCH(int, cell);
    QFETCH(int, area);
    QFETCH(bool, changed);
    QFETCH(int, first_hover);
    ThumbnailRibbon row(3, 0, 80);
    for (int i = 0; i < 3; ++i) row.SetCell(i, new ThumbnailCell(QRectF(100 * i, 0, 100, 80), 40, 30, i, true, nullptr));
    row.SetCell(3, new ThumbnailCell(QRectF(), 1, 1, 0, true, nullptr));  // beyond the count: dropped
    ThumbnailRibbon* rows[] = {&row};
    ThumbnailCell* current = nullptr;
    int current_area = 0;
    bool moved = false;
    UpdateThumbnailHover(nullptr, 0, rows, 1, first.x(), first.y(), &current, &current_area, &moved);
    ThumbnailCell* now = nullptr;
    int now_area = -1;
    UpdateThumbnailHover(current, current_area, rows, 1, second.x(), second.y(), &now, &now_area, &moved);
    QCOMPARE(now, cell < 0 ? nullptr : row.cell(cell));
    QCOMPARE(now_area, area);
    QCOMPARE(moved, changed);
    if (current != nullptr && current != now) QCOMPARE(current->hover(), first_hover);
    if (now != nullptr) QCOMPARE(now->hover(), area);
  }

  void fitFontSize() {
    QImage image(200, 200, QImage::Format_ARGB32);
    QPainter painter(&image);
    const QString text = QStringLiteral("not yet available");
    const int fitted = FitFontSize(text, QStringLiteral("DejaVu Sans"), 2, 150, 90, &painter);
    QVERIFY(fitted > 0);
    // The same width is answered from the cache.
    QCOMPARE(FitFontSize(text, QStringLiteral("DejaVu Sans"), 2, 150, 1, &painter), fitted);
    QCOMPARE(FitFontSize(text, QStringLiteral("DejaVu Sans"), 2, 3, 2, &painter), -1);
  }

  // 320 x 240 video, default pane height 74: thumbnails 89 x 67; a 780 px
  // pane holds 8 cells of 97.5 px; over 0..60000 the first centre is at 49,
  // its time 3769.
  void seekPaneRow() {
    QWidget parent;
    parent.resize(780, 300);
    ShowActive(&parent);
    SeekThumbPane pane(&parent);
    StubVideo video(320, 240, 60000);
    pane.set_video(&video);
    pane.resize(780, 74);
    pane.ShowAt(200, 0, 60000);
    ThumbnailRibbon* row = pane.ribbon();
    QVERIFY(row != nullptr);
    QCOMPARE(row->count(), 8);
    QCOMPARE(row->cell(0)->thumbnail_width(), 89);
    QCOMPARE(row->cell(0)->thumbnail_height(), 67);
    QCOMPARE(row->cell(0)->rectangle().width(), 97.5);
    QCOMPARE(row->cell(0)->time(), 3769);
    QVERIFY(pane.isVisible());
    QTRY_VERIFY(!pane.animation_timer()->isActive());  // the fade ends
  }

  // The cell under the pointer is the one highlighted, whatever the pane's
  // height, and nothing is reported once the pane hides.
  void seekPaneHitsTheCellUnderThePointer_data() {
    QTest::addColumn<int>("pane_height");
    QTest::newRow("minHeightSeek 64") << 74;
    QTest::newRow("minHeightSeek 100") << 110;
    QTest::newRow("minHeightSeek 30") << 40;
  }
  void seekPaneHitsTheCellUnderThePointer() {
    QFETCH(int, pane_height);
    QWidget parent;
    parent.resize(780, 400);
    ShowActive(&parent);
    SeekThumbPane pane(&parent);
    StubVideo video(320, 240, 60000);
    pane.set_video(&video);
    pane.resize(780, pane_height);
    const int control_y = 300;  // the control pane's top inside the parent
    pane.ShowAt(control_y, 0, 60000);
    QVERIFY(QTest::qWaitForWindowExposed(&pane, 30000));
    ThumbnailRibbon* row = pane.ribbon();
    QVERIFY(row != nullptr && row->count() >= 4);
    const QPoint control_origin = parent.mapToGlobal(QPoint(0, control_y));
    for (int i : {0, 3, row->count() - 1}) {
      ThumbnailCell* target = row->cell(i);
      const QPoint centre = target->rectangle().center().toPoint();
      // The slider passes the pointer in the control pane's coordinates.
      const QPoint pointer = pane.mapToGlobal(centre) - control_origin;
      pane.MovePreview(pointer.x(), pointer.y());
      QCOMPARE(pane.hovered_cell(), target);
      QCOMPARE(target->hover(), 2);
      int time = -1;
      QVERIFY(pane.GetHoveredThumbnailTime(&time));
      QCOMPARE(time, static_cast<int>(target->time()));
    }
    // Above the pane: the highlight goes.
    const QPoint above = pane.mapToGlobal(QPoint(10, -3)) - control_origin;
    pane.MovePreview(above.x(), above.y());
    QVERIFY(pane.hovered_cell() == nullptr);
    // Hidden with a picture under the pointer: a later release reports nothing.
    const QPoint on = pane.mapToGlobal(row->cell(1)->rectangle().center().toPoint()) - control_origin;
    pane.MovePreview(on.x(), on.y());
    QVERIFY(pane.hovered_cell() != nullptr);
    pane.HidePreview();
    int time = -1;
    QVERIFY(!pane.GetHoveredThumbnailTime(&time));
    QVERIFY(!pane.isVisible());
  }

  // Without a known video size the pane shows no row and does not show.
  void seekPaneWithoutVideoSize() {
    QWidget parent;
    SeekThumbPane pane(&parent);
    StubVideo video(0, 0, 60000);
    pane.set_video(&video);
    pane.resize(780, 74);
    pane.ShowAt(100, 0, 60000);
    QVERIFY(pane.ribbon() == nullptr);
    QVERIFY(!pane.isVisible());
    pane.MovePreview(10, -20);
    int time = 0;
    QVERIFY(!pane.GetHoveredThumbnailTime(&time));
  }

 private:
  std::unique_ptr<QTemporaryDir> settings_;
};

// On an X server of its own: it activates its window, which another test
// on the shared display could take from it.
ZORVAN_PRIVATE_DISPLAY_MAIN(TestThumbnailCells)
#include "test_thumbnail_cells.moc"
