#include "platform/keep_awake.h"

#include <QDBusConnection>
#include <QDBusMessage>

namespace platform {

void ReportUserActivity() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
      QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("SimulateUserActivity"));
  // Nobody waits for the answer; a missing service only yields an error reply
  // that is dropped.
  call.setAutoStartService(false);
  bus.send(call);
}

}  // namespace platform
