// Without a session bus the keep-awake timer runs and says nothing.
#include <QtTest>

#include <cstdlib>

#include "player/keep_awake_timer.h"

class KeepAwakeNoBusTest : public QObject {
  Q_OBJECT

 private slots:
  void SilentWithoutBus() {
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    SetKeepAwakeIntervalForTesting(50);  // ms
    SetKeepAwake(true);
    QTest::qWait(300);
    SetKeepAwake(false);
  }
};

int main(int argc, char** argv) {
  // No bus address, no runtime folder with a bus socket and no display to
  // start a bus for.
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  unsetenv("DISPLAY");
  setenv("XDG_RUNTIME_DIR", "/nonexistent", 1);
  QCoreApplication app(argc, argv);
  KeepAwakeNoBusTest test;
  return QTest::qExec(&test, argc, argv);
}
#include "test_keep_awake_no_bus.moc"
