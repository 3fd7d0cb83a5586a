// Drives modal dialogs under the X server: each step runs once on the next
// modal dialog that has become the active window, while the code under test
// sits in that dialog's exec(). Key presses are real X events (xdotool), so
// they travel the way a user's would: X server, focus, the dialog's widgets.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QList>
#include <QPointer>
#include <QProcess>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <QtTest>

#include <functional>

class DialogDriver : public QObject {
 public:
  using Step = std::function<void(QWidget* dialog)>;

  DialogDriver() {
    connect(&timer_, &QTimer::timeout, this, &DialogDriver::Poll);
    timer_.start(20);  // ms
  }
  ~DialogDriver() override {
    // A dialog no step closed must not outlive the test.
    timer_.stop();
  }

  void Then(const Step& step) { steps_.append(step); }
  int Remaining() const { return static_cast<int>(steps_.size()); }
  // Every dialog that appeared, also those left to the watchdog.
  int Seen() const { return seen_; }

  // Closes any modal dialog that no step wants after `ms`, so a failing test
  // ends instead of waiting for a click that never comes.
  void ArmWatchdog(int ms) {
    QTimer::singleShot(ms, this, [this] {
      steps_.clear();
      watchdog_fired_ = true;
      CloseStrays();
    });
  }
  bool WatchdogFired() const { return watchdog_fired_; }

 private:
  void CloseStrays() {
    if (QWidget* w = QApplication::activeModalWidget()) {
      if (auto* dialog = qobject_cast<QDialog*>(w)) dialog->reject();
    }
    if (watchdog_fired_) QTimer::singleShot(200, this, [this] { CloseStrays(); });
  }

  void Poll() {
    QWidget* w = QApplication::activeModalWidget();
    if (w == nullptr || w == last_ || !w->isVisible()) return;
    if (w->windowHandle() == nullptr || !w->windowHandle()->isExposed()) return;
    if (QApplication::activeWindow() != w) {
      w->activateWindow();  // no window manager gives it the focus
      return;
    }
    last_ = w;
    ++seen_;
    if (steps_.isEmpty()) return;
    const Step step = steps_.takeFirst();
    step(w);
  }

  QTimer timer_;
  QList<Step> steps_;
  QPointer<QWidget> last_;
  int seen_ = 0;
  bool watchdog_fired_ = false;
};

// Real key presses through the X server to the focused window.
inline void Type(const QString& text) {
  QCOMPARE(QProcess::execute(QStringLiteral("xdotool"),
                             {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("15"), text}),
           0);
}
inline void Keys(const QStringList& keys) {
  QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), QStringList{QStringLiteral("key")} + keys), 0);
}

// A real click of the left button at `pos` of the widget (its centre by
// default), through the X server: the pointer moves there first. (No
// "--sync": it waits for a motion that never comes when the pointer is there
// already; the server handles the motion and the click in order anyway.)
inline void Click(QWidget* widget, QPoint pos = QPoint(-1, -1)) {
  if (pos == QPoint(-1, -1)) pos = widget->rect().center();
  const QPoint global = widget->mapToGlobal(pos);
  QCOMPARE(QProcess::execute(QStringLiteral("xdotool"),
                             {QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y()),
                              QStringLiteral("click"), QStringLiteral("1")}),
           0);
}

// Real pointer moves and clicks through the X server: the pointer to `pos` of
// the widget, and a click of the left button wherever the pointer is.
inline void PointerTo(QWidget* widget, QPoint pos) {
  const QPoint global = widget->mapToGlobal(pos);
  QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(global.x()),
                                                         QString::number(global.y())}),
           0);
}
inline void ClickInPlace() {
  QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("click"), QStringLiteral("1")}), 0);
}

// The child widget of type T whose window title (its name) is `name`.
template <typename T>
T* Named(QWidget* parent, const QString& name) {
  for (T* child : parent->findChildren<T*>()) {
    if (child->windowTitle() == name) return child;
  }
  return nullptr;
}

// The label showing exactly `text`, or null.
inline QLabel* LabelWithText(QWidget* parent, const QString& text) {
  for (QLabel* label : parent->findChildren<QLabel*>()) {
    if (label->text() == text) return label;
  }
  return nullptr;
}
