// The navigation thumbnails and the seek preview inside the real application
// object and window: fixture movies whose every frame shows its own number
// are played by the real video widget, and the thumbnails the user sees are
// read back from the widgets. Real keys and pointer moves go through an X
// server of the test's own, so tests running beside it on the shared display
// cannot move its pointer or take its focus. Set ZORVAN_SCREENSHOTS to a folder to keep
// pictures of the grid and of the seek preview.
#include <QMouseEvent>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "moviefileparser/avi/avifile.h"
#include "player/controlpane.h"
#include "player/event_controller.h"
#include "player/main_app.h"
#include "player/mainlayoutwidget.h"
#include "player/mainwindow.h"
#include "player/moviemanager.h"
#include "player/renderthread.h"
#include "player/seekslider.h"
#include "player/seekthumbpane.h"
#include "player/thumbnaildict.h"
#include "player/thumbnailpanel.h"
#include "player/videowidget.h"
#include "tests/support/run_program.h"
#include "tests/player/playing_app_test.h"
#include "tests/player/render_thread_access.h"
#include "tests/support/dialog_driver.h"
#include "tests/support/frame_code.h"
#include "tests/support/main_app_test_main.h"
#include "tests/support/private_display.h"
#include "tests/support/ui_test_support.h"

namespace {

constexpr int kGop = 12;         // frames between key frames
constexpr qint64 kFrameMs = 40;  // 25 frames a second

// The number of the key frame at or before a time of a 25-frame movie, as
// the movie's index marks its key frames (with B-frames the encoder adds
// key frames of its own between the ones asked for).
int KeyFrameAt(MovieFile* movie, qint64 ms) {
  auto* avi = dynamic_cast<AVIFile*>(movie);
  if (avi == nullptr) return -1;
  const QVector<IndexEntry> entries = avi->VideoIndexEntries();
  int key = -1;
  for (int i = 0; i < entries.size() && i * kFrameMs <= ms; ++i) {
    if (entries.at(i).flags & kKeyFrameFlag) key = i;
  }
  return key;
}

struct Fixtures {
  QTemporaryDir dir;
  QString movie;    // 20 s, 25 frames a second
  QString bframes;  // the same with two B-frames between references
  QString packed;   // and those packed as DivX and Xvid store them
  QString other;    // 8 s, 10 frames a second, a key frame every 5

  bool Make() {
    movie = dir.filePath("numbers.kqn");
    bframes = dir.filePath("bframes.kqn");
    packed = dir.filePath("packed.kqn");
    other = dir.filePath("other.kqn");
    const QStringList numbers{"--pattern", "framecode", "--seconds", "20", "--size", "320x240", "--gop",
                              QString::number(kGop), "--qscale", "3", "--no-audio", "--meta", "title=Numbers"};
    return RunFixtureMaker(QStringList{"make", movie} + numbers) &&
           RunFixtureMaker(QStringList{"make", bframes, "--video-codec", "xvid", "--bframes", "2"} + numbers) &&
           RunFixtureMaker(QStringList{"make", packed, "--video-codec", "xvid", "--bframes", "2", "--packed"} +
                           numbers) &&
           RunFixtureMaker({"make", other, "--pattern", "framecode", "--seconds", "8", "--size", "320x240",
                            "--fps", "10", "--gop", "5", "--qscale", "3", "--no-audio"});
  }
  QString Named(const QString& name) const {
    return name == QLatin1String("bframes") ? bframes : name == QLatin1String("packed") ? packed : movie;
  }
};

Fixtures* fixtures = nullptr;

// Where a cell draws its picture of size w x h (as ThumbnailCell::Paint does).
QRect PictureRect(const ThumbnailCell* cell, int w, int h) {
  const QRectF& r = cell->rectangle();
  const int cx = static_cast<int>(std::round(r.left() + r.width() / 2));
  const int cy = static_cast<int>(std::round(r.top() + r.height() / 2));
  return QRect(cx - (w - 1) / 2, cy - (h - 1) / 2, w, h);
}

// Counts the mouse-button releases a widget gets.
class ReleaseCounter : public QObject {
 public:
  explicit ReleaseCounter(QWidget* widget) { widget->installEventFilter(this); }
  int releases = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonRelease) ++releases;
    return false;
  }
};

QList<ThumbnailCell*> CellsOf(ThumbnailRibbon* row) {
  QList<ThumbnailCell*> cells;
  for (int i = 0; row != nullptr && i < row->count(); ++i) cells.append(row->cell(i));
  return cells;
}

}  // namespace

class ThumbnailViewsTest : public PlayingAppTest {
  Q_OBJECT

  ThumbnailPanel* panel() { return w()->layout_widget()->thumbnail_panel(); }
  SeekThumbPane* pane() { return w()->layout_widget()->seek_thumb_pane(); }

  int KeyFrameAt(qint64 ms) { return ::KeyFrameAt(c()->movie_manager()->GetMovieFile(), ms); }
  QList<ThumbnailCell*> GridCells() {
    QList<ThumbnailCell*> cells;
    for (int r = 0; r < panel()->row_count(); ++r) cells += CellsOf(panel()->row(r));
    return cells;
  }
  static bool AllHaveImages(const QList<ThumbnailCell*>& cells) {
    if (cells.isEmpty()) return false;
    for (const ThumbnailCell* cell : cells) {
      if (cell->image() == nullptr || cell->deferred()) return false;
    }
    return true;
  }
  // A left-button move over the slider, as a drag delivers it.
  void DragTo(const QPoint& at) {
    QMouseEvent move(QEvent::MouseMove, at, slider()->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(slider(), &move);
  }
  // Resizes the window and waits until the X server has done it: a resize
  // arriving later would lay the grid out anew.
  bool Resize(const QSize& size) {
    w()->resize(size);
    return QTest::qWaitFor([&] { return w()->windowHandle()->geometry().size() == size && w()->size() == size; },
                           30000);
  }
  // The grid once every cell holds its image and no late resize has laid it
  // out anew in the meantime.
  bool GridFilled() {
    return QTest::qWaitFor(
        [this] {
          if (!AllHaveImages(GridCells())) return false;
          ThumbnailRibbon* first = panel()->row(0);
          QTest::qWait(100);
          return panel()->row(0) == first && AllHaveImages(GridCells());
        },
        // ms: the thumbnail thread runs at a low priority, and a busy machine
        // leaves it little time for a whole grid.
        120000);
  }
  // The pointer moving over the panel, and a click there, as the panel gets
  // them (sent straight to it: no other window can take them).
  void MoveOverPanel(const QPoint& at) {
    QMouseEvent move(QEvent::MouseMove, at, panel()->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(panel(), &move);
  }
  void ClickPanel(const QPoint& at) {
    const QPoint global = panel()->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(panel(), &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(panel(), &release);
  }
  void Screenshot(const QString& name) {
    const QString dir = qEnvironmentVariable("ZORVAN_SCREENSHOTS");
    if (dir.isEmpty()) return;
    QApplication::processEvents();
    QGuiApplication::primaryScreen()->grabWindow(0).save(dir + "/" + name + ".png");
  }

 private slots:
  void initTestCase() {
    QVERIFY(video() != nullptr);
    QVERIFY(ShowActive(w()));
  }

  void cleanup() {
    if (w()->layout_widget()->layout() != MainLayoutWidget::DEFAULT) w()->HideNavThumbnails(false);
  }

  // Every cell of the grid shows the key frame at or before its time, where
  // the cell is painted, at two window sizes; the background is the current
  // frame, washed out on a copy while the cache's frame stays as decoded.
  void gridShowsEachCellsFrame_data() {
    QTest::addColumn<QString>("movie");
    QTest::addColumn<QSize>("window");
    QTest::newRow("small window") << "numbers" << QSize(700, 480);
    QTest::newRow("large window") << "numbers" << QSize(1000, 720);
    QTest::newRow("B-frames") << "bframes" << QSize(1000, 720);
    QTest::newRow("packed B-frames") << "packed" << QSize(700, 480);
  }
  void gridShowsEachCellsFrame() {
    QFETCH(QString, movie);
    QFETCH(QSize, window);
    QVERIFY(LoadAndPlay(fixtures->Named(movie)));
    QVERIFY(Resize(window));
    c()->Seek(7000);
    c()->show_thumbnails_action()->trigger();
    QCOMPARE(w()->layout_widget()->layout(), int(MainLayoutWidget::THUMBNAILS));
    QCOMPARE(w()->CurrentView(), static_cast<QWidget*>(panel()));
    QTRY_COMPARE(c()->play_state(), kStatePaused);
    QVERIFY(GridFilled());

    const QList<ThumbnailCell*> cells = GridCells();
    const qint64 step = c()->duration() / (cells.size() + 1);
    QVERIFY(cells.size() >= 2);
    QTRY_VERIFY(!panel()->background().isNull());
    const QImage painted = panel()->grab().toImage();
    for (int k = 0; k < cells.size(); ++k) {
      const ThumbnailCell* cell = cells[k];
      QCOMPARE(cell->time(), step * (k + 1));
      QCOMPARE(frame_code::Read(*cell->image()), KeyFrameAt(cell->time()));
      const QRect where = PictureRect(cell, cell->image()->width(), cell->image()->height());
      QCOMPARE(frame_code::Read(painted.copy(where)), KeyFrameAt(cell->time()));
    }
    Screenshot(QStringLiteral("grid-%1-%2x%3").arg(movie).arg(window.width()).arg(window.height()));

    // The background: repainted a few times, the cache's frame is still the
    // frame as decoded, and the panel draws it washed out once.
    for (int i = 0; i < 3; ++i) panel()->repaint();
    const qint64 now = panel()->background_time();
    QCOMPARE(now, Now());
    const QImage shaded = panel()->background();
    qint64 time = 0;
    QImage* source = nullptr;
    QVERIFY(!w()->thumbnail_dict()->AddClient(this, now, shaded.width(), shaded.height(), false, &time, &source));
    QCOMPARE(frame_code::Read(*source), static_cast<int>(now / kFrameMs));
    const QColor back(QStringLiteral("#4D4D4D"));
    for (const QPoint p : {QPoint(2, 2), QPoint(shaded.width() / 2, shaded.height() / 3)}) {
      const QRgb s = source->pixel(p);
      const auto mix = [](int c, int b) { return static_cast<int>(c + 0.5f + (b - c) * 0.8f) & 0xFF; };
      QCOMPARE(shaded.pixel(p), qRgb(mix(qRed(s), back.red()), mix(qGreen(s), back.green()), mix(qBlue(s), back.blue())));
    }
    w()->thumbnail_dict()->Release(this, source);
  }

  // A click on a thumbnail's picture seeks there and plays on; a click on a
  // cell's frame beside the picture does nothing.
  void clickSeeksAndResumes() {
    QVERIFY(LoadAndPlay(fixtures->movie));
    QVERIFY(Resize(QSize(800, 600)));
    c()->show_thumbnails_action()->trigger();
    QVERIFY(GridFilled());
    const QList<ThumbnailCell*> cells = GridCells();
    QVERIFY(cells.size() >= 3);
    const ThumbnailCell* frame_only = cells[0];
    const QPoint beside = frame_only->rectangle().topLeft().toPoint() + QPoint(2, 2);
    MoveOverPanel(beside);
    ClickPanel(beside);
    QCOMPARE(w()->layout_widget()->layout(), int(MainLayoutWidget::THUMBNAILS));

    const ThumbnailCell* target = cells[2];
    const qint64 time = target->time();
    const QPoint on = target->rectangle().center().toPoint();
    MoveOverPanel(on);
    QCOMPARE(panel()->hovered_cell(), target);
    ClickPanel(on);
    QCOMPARE(w()->layout_widget()->layout(), int(MainLayoutWidget::DEFAULT));
    QTRY_COMPARE(c()->play_state(), kStatePlaying);
    QTRY_VERIFY(Idle(RenderThread::PLAYING));
    QVERIFY2(Now() >= time && Now() < time + 3000, qPrintable(QString("%1 vs %2").arg(Now()).arg(time)));
  }

  // Hiding the panel forgets the highlighted cell: shown again under a
  // pointer that rests on another cell's frame, a click without a move acts
  // on that cell (nothing happens beside a picture), never on the cell
  // highlighted before. Real keys and pointer through the X server.
  void clickAfterReopeningActsOnlyUnderThePointer() {
    QVERIFY(LoadAndPlay(fixtures->movie));
    QVERIFY(Resize(QSize(800, 600)));
    // The keys go to the focused window; no window manager gives it.
    w()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w(), 30000));
    Keys({"ctrl+t"});
    QTRY_COMPARE(w()->layout_widget()->layout(), int(MainLayoutWidget::THUMBNAILS));
    QVERIFY(GridFilled());
    QList<ThumbnailCell*> cells = GridCells();
    QVERIFY(cells.size() >= 4);
    PointerTo(panel(), cells[1]->rectangle().center().toPoint());
    QTRY_COMPARE(panel()->hovered_cell(), cells[1]);
    QCOMPARE(panel()->hovered_area(), 2);
    // The frame of cell 3 beside its picture, found while the panel shows.
    const QPoint beside = cells[3]->rectangle().topLeft().toPoint() + QPoint(2, 2);
    const QPoint beside_global = panel()->mapToGlobal(beside);

    Keys({"ctrl+t"});
    QTRY_COMPARE(w()->layout_widget()->layout(), int(MainLayoutWidget::DEFAULT));
    QVERIFY(panel()->hovered_cell() == nullptr);
    QCOMPARE(cells[1]->hover(), 0);
    PointerTo(w(), w()->mapFromGlobal(beside_global));
    Keys({"ctrl+t"});
    QTRY_COMPARE(w()->layout_widget()->layout(), int(MainLayoutWidget::THUMBNAILS));
    QVERIFY(QTest::qWaitForWindowExposed(w(), 30000));
    QTRY_VERIFY(panel()->isVisible());
    QCOMPARE(panel()->mapToGlobal(beside), beside_global);
    QTRY_COMPARE(c()->play_state(), kStatePaused);
    QTRY_VERIFY(Idle(RenderThread::PAUSED));
    const qint64 before = Now();

    ReleaseCounter counter(panel());
    ClickInPlace();
    QTRY_COMPARE(counter.releases, 1);
    QCOMPARE(w()->layout_widget()->layout(), int(MainLayoutWidget::THUMBNAILS));
    cells = GridCells();
    QCOMPARE(panel()->hovered_cell(), cells[3]);
    QCOMPARE(panel()->hovered_area(), 1);
    QCOMPARE(c()->play_state(), kStatePaused);
    QCOMPARE(Now(), before);

    // A click on the picture under the pointer still seeks there.
    const qint64 time = cells[3]->time();
    PointerTo(panel(), cells[3]->rectangle().center().toPoint());
    ClickInPlace();
    QTRY_COMPARE(w()->layout_widget()->layout(), int(MainLayoutWidget::DEFAULT));
    QTRY_VERIFY(Idle(RenderThread::PLAYING));
    QVERIFY2(Now() >= time && Now() < time + 3000, qPrintable(QString("%1 vs %2").arg(Now()).arg(time)));
  }

  // Holding the button on the seek bar shows a row of key frames; the cell
  // under the pointer is highlighted and the release seeks to its time. A
  // quick click afterwards reports no thumbnail from that earlier preview.
  void seekPreviewPicksTheCellUnderThePointer_data() {
    QTest::addColumn<QString>("movie");
    QTest::newRow("no B-frames") << "numbers";
    QTest::newRow("B-frames") << "bframes";
    QTest::newRow("packed B-frames") << "packed";
  }
  void seekPreviewPicksTheCellUnderThePointer() {
    QFETCH(QString, movie);
    QVERIFY(LoadAndPlay(fixtures->Named(movie)));
    QVERIFY(Resize(QSize(900, 560)));
    QTRY_COMPARE(slider()->maximum(), static_cast<int>(c()->duration()));
    QSignalSpy clicked(slider(), &SeekSlider::thumbnailClicked);
    const QPoint press(slider()->width() / 4, 10);
    QTest::mousePress(slider(), Qt::LeftButton, Qt::NoModifier, press);
    QTRY_VERIFY(pane()->isVisible());
    QVERIFY(QTest::qWaitForWindowExposed(pane(), 30000));
    const QList<ThumbnailCell*> cells = CellsOf(pane()->ribbon());
    QVERIFY(cells.size() >= 4);
    QTRY_VERIFY_WITH_TIMEOUT(AllHaveImages(cells), 30000);
    for (const ThumbnailCell* cell : cells) QCOMPARE(frame_code::Read(*cell->image()), KeyFrameAt(cell->time()));
    // The strip lies just above the control bar.
    const QRect bar(w()->control_pane()->mapToGlobal(QPoint(0, 0)), w()->control_pane()->size());
    QCOMPARE(pane()->geometry().bottom(), bar.top() - 76 + pane()->height() - 1);

    ThumbnailCell* target = cells[3];
    const QPoint at = slider()->mapFromGlobal(pane()->mapToGlobal(target->rectangle().center().toPoint()));
    DragTo(at - QPoint(0, 5));
    DragTo(at);
    QCOMPARE(pane()->hovered_cell(), target);
    QCOMPARE(target->hover(), 2);
    pane()->repaint();
    const QImage strip = pane()->grab().toImage();
    QCOMPARE(frame_code::Read(strip.copy(PictureRect(target, target->image()->width(), target->image()->height()))),
             KeyFrameAt(target->time()));
    Screenshot(QStringLiteral("seek-preview-%1").arg(movie));
    const qint64 time = target->time();
    QTest::mouseRelease(slider(), Qt::LeftButton, Qt::NoModifier, at);
    QCOMPARE(clicked.size(), 1);
    QCOMPARE(clicked.at(0).at(0).toInt(), static_cast<int>(time));
    QVERIFY(!pane()->isVisible());
    QTRY_VERIFY(Idle(RenderThread::PLAYING));
    QVERIFY2(Now() >= time && Now() < time + 3000, qPrintable(QString("%1 vs %2").arg(Now()).arg(time)));

    const QPoint elsewhere(slider()->width() * 3 / 4, 10);
    QTest::mouseClick(slider(), Qt::LeftButton, Qt::NoModifier, elsewhere);
    QCOMPARE(clicked.size(), 1);
    QTRY_VERIFY(Idle(RenderThread::PLAYING));
    const qint64 value = slider()->XToValue(elsewhere.x());
    QVERIFY2(Now() >= value && Now() < value + 3000, qPrintable(QString("%1 vs %2").arg(Now()).arg(value)));
  }

  // Another movie while the thread decodes the grid of the first: the load
  // goes on at once, and the new grid shows only the new movie's frames.
  void anotherMovieWhileDecoding() {
    QVERIFY(LoadAndPlay(fixtures->movie));
    QVERIFY(Resize(QSize(1000, 720)));
    c()->show_thumbnails_action()->trigger();
    QTRY_VERIFY(!GridCells().isEmpty() && !GridCells().first()->deferred());
    c()->LoadFile(fixtures->other);
    QCOMPARE(panel()->row_count(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(c()->play_state() == kStatePlaying, 30000);
    c()->show_thumbnails_action()->trigger();
    QVERIFY(GridFilled());
    for (const ThumbnailCell* cell : GridCells()) {
      QCOMPARE(frame_code::Read(*cell->image()), static_cast<int>(cell->time() / 100 / 5 * 5));
    }
  }

  // Leaves the thread decoding a fresh grid: the window closes under it when
  // the application object goes, and the leak check at exit sees the rest.
  void cleanupTestCase() {
    if (!LoadAndPlay(fixtures->movie)) return;
    QVERIFY(Resize(QSize(1000, 720)));
    c()->show_thumbnails_action()->trigger();
    QVERIFY(QTest::qWaitFor([this] { return !GridCells().isEmpty() && !GridCells().first()->deferred(); }, 30000));
  }
};

int main(int argc, char** argv) {
  private_display::StartServer();
  return RunWithMovieFixtures<ThumbnailViewsTest>(argc, argv, &fixtures);
}

#include "test_thumbnail_views.moc"
