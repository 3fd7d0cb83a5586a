// Shows the player window as a user sees it mid-movie, for screenshots:
//   ui_showcase [half|normal|double|full|thumbs|about|menu|search] [--video WxH] [--hide-controls] [--idle]
// The picture area stays black until the video widget exists.
#include <QApplication>
#include <QMenu>
#include <QTimer>

#include "player/controlpane.h"
#include "player/maclinux/macsearchbox.h"
#include "player/event_controller.h"
#include "player/mainlayoutwidget.h"
#include "player/mainwindow.h"
#include "player/seekslider.h"

namespace {

// A MainWindow whose VideoSize() reports the size given on the command line (640x360 unless
// --video says otherwise) instead of one taken from a movie.
class ShowcaseWindow : public MainWindow {
 public:
  ShowcaseWindow(EventController* controller, QSize video) : MainWindow(controller), video_(video) {}

 protected:
  QSize VideoSize() const override { return video_; }

 private:
  QSize video_;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QStringList args = app.arguments();
  // With no argument the mode is "normal". A first argument that names no mode, such as "--idle"
  // or "--video", matches none of the branches in the timer below, so the window stays as it was
  // first shown.
  const QString mode = args.value(1, "normal");
  QSize video(640, 360);
  // indexOf gives -1 when the flag is absent, and index 0 is the program name, so only a real flag
  // passes. "--video 800x450" splits into "800" and "450", giving QSize(800, 450). A missing or
  // malformed part reads as 0, so "--video 800" gives QSize(800, 0).
  const int video_index = args.indexOf("--video");
  if (video_index > 0) {
    const QStringList parts = args.value(video_index + 1).split('x');
    video = QSize(parts.value(0).toInt(), parts.value(1).toInt());
  }
  const bool hide_controls = args.contains("--hide-controls");

  EventController controller;
  ShowcaseWindow window(&controller, video);
  // Adding the actions to the window lets their shortcuts fire while the window is active, even
  // though no menu shows them.
  for (auto* action : {controller.half_size_action(), controller.original_size_action(),
                       controller.double_size_action(), controller.full_screen_action(),
                       controller.show_thumbnails_action(), controller.quit_action()}) {
    window.addAction(action);
  }
  QObject::connect(controller.half_size_action(), &QAction::triggered, &window, &MainWindow::ShowHalfSize);
  QObject::connect(controller.original_size_action(), &QAction::triggered, &window, &MainWindow::ShowNormal);
  QObject::connect(controller.double_size_action(), &QAction::triggered, &window, &MainWindow::ShowDoubleSize);
  QObject::connect(controller.full_screen_action(), &QAction::triggered, &window, &MainWindow::ShowFullScreen);
  QObject::connect(controller.show_thumbnails_action(), &QAction::triggered, &window,
                   &MainWindow::ShowNavThumbnailsAction);
  QObject::connect(controller.quit_action(), &QAction::triggered, &window, &QWidget::close);

  // Returns before the title, play state and panes are filled in, so the window shows its start-up
  // look.
  if (args.contains("--idle")) {
    // As at start: no movie, the controls disabled.
    window.show();
    return app.exec();
  }
  window.SetTitle("Sintel Trailer");
  window.SetPlayState(3, 1.0);
  // Both panes get the same figures, so the windowed and full-screen layouts show the same moment:
  // 19.5 s into 52 s, with volume 70.
  for (ControlPane* pane : {window.control_pane(), window.full_screen_control_pane()}) {
    pane->SetDuration(52000);
    pane->SetCurrentTime(19500);
    pane->seek_slider_->setProgress({0, 31000, 38000, 44000});
    pane->SetVolume(70);
  }
  window.move(60, 60);
  window.show();

  // Runs 300 ms after show(), once the event loop is running. The lambda captures by reference,
  // which holds because mode, window and hide_controls live in main until app.exec() returns. The
  // mode equals at most one string, so at most one branch acts.
  QTimer::singleShot(300, &window, [&] {
    if (mode == "half") window.ShowHalfSize();
    if (mode == "normal") window.ShowNormal();
    if (mode == "double") window.ShowDoubleSize();
    if (mode == "thumbs") window.ShowNavThumbnailsAction();
    if (mode == "about") window.DisplayAboutDialog();
    if (mode == "search") {
      window.control_pane()->search_box_->line_edit()->setFocus();
      window.control_pane()->search_box_->line_edit()->setText("cats & dogs");
    }
    if (mode == "menu") window.view_menu()->popup(window.mapToGlobal(QPoint(50, 20)));
    if (mode == "full") {
      window.ShowFullScreen();
      // Both steps happen only for "full" with --hide-controls: a 500 ms hide delay is set first,
      // then the default full-screen layout is selected.
      if (hide_controls) window.layout_widget()->set_hide_delay(500);
      if (hide_controls) window.layout_widget()->SwitchLayout(MainLayoutWidget::DEFAULT_FULLSCREEN);
    }
  });
  return app.exec();
}
