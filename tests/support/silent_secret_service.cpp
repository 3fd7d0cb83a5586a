// A Secret Service that never answers: owns org.freedesktop.secrets on the
// session bus of DBUS_SESSION_BUS_ADDRESS, takes every method call to any of
// its objects and sends no reply, so a client waits for its own timeout, as
// with a keyring daemon that hangs. It prints "ready" once it owns the name,
// then one line "call INTERFACE.MEMBER PATH" for each call it takes, and runs
// until it is killed. tests/support/silent_secret_service.h starts it.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>

#include <cstdio>

namespace {

class SilentObject : public QDBusVirtualObject {
 public:
  QString introspect(const QString&) const override { return QString(); }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
    if (message.type() != QDBusMessage::MethodCallMessage) return false;
    std::printf("call %s.%s %s\n", qPrintable(message.interface()), qPrintable(message.member()),
                qPrintable(message.path()));
    std::fflush(stdout);
    return true;  // taken; the reply never comes
  }
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    std::fprintf(stderr, "silent_secret_service: no session bus\n");
    return 1;
  }
  SilentObject object;
  if (!bus.registerVirtualObject(QStringLiteral("/"), &object, QDBusConnection::SubPath) ||
      !bus.registerService(QStringLiteral("org.freedesktop.secrets"))) {
    std::fprintf(stderr, "silent_secret_service: %s\n", qPrintable(bus.lastError().message()));
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  return app.exec();
}
