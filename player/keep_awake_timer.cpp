#include "player/keep_awake_timer.h"

#include <QTimer>

#include "platform/keep_awake.h"

namespace {

// Both only touched on the main thread.
QTimer* keep_awake_timer = nullptr;
int keep_awake_interval = kKeepAwakeInterval;  // ms

}  // namespace

void SetKeepAwake(bool on) {
  if (keep_awake_timer != nullptr && !on) {
    delete keep_awake_timer;
    keep_awake_timer = nullptr;
  } else if (keep_awake_timer == nullptr && on) {
    keep_awake_timer = new QTimer;
    keep_awake_timer->setInterval(keep_awake_interval);
    QObject::connect(keep_awake_timer, &QTimer::timeout, &platform::ReportUserActivity);
    keep_awake_timer->start();
    platform::ReportUserActivity();  // the first report goes out at once
  }
}

void SetKeepAwakeIntervalForTesting(int interval_ms) { keep_awake_interval = interval_ms; }
