// Waiting in a test until what was posted to the GUI thread has arrived.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QTest>

#include <memory>

// Delivers every event that was posted to the GUI thread before the call
// (queued calls and signals from other threads among them): a marker is
// posted behind them and waited for. False when it was not delivered within
// `timeout_ms` (a stalled event loop).
inline bool DeliverPostedEvents(int timeout_ms = 30000) {
  auto delivered = std::make_shared<bool>(false);  // outlives a wait that gave up
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [delivered] { *delivered = true; }, Qt::QueuedConnection);
  return QTest::qWaitFor([&delivered] { return *delivered; }, timeout_ms);
}
