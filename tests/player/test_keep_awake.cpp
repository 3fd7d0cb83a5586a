// The keep-awake timer against a screen saver service of our own on the
// private session bus.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QtTest>

#include "player/keep_awake_timer.h"

namespace {

// Stands in for the desktop's screen saver. Counts only the calls of this
// process's shared session connection (other tests may share the bus).
class FakeScreenSaver : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

 public:
  int calls = 0;

 public slots:
  void SimulateUserActivity() {
    if (message().service() == QDBusConnection::sessionBus().baseService()) ++calls;
  }
};

const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");

}  // namespace

class KeepAwakeTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QVERIFY(QDBusConnection::sessionBus().isConnected());
    peer_ = new QDBusConnection(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "saver"));
    QVERIFY(peer_->isConnected());
    QVERIFY(peer_->registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &saver_,
                                  QDBusConnection::ExportAllSlots));
    // Another test process may hold the name for a moment.
    QTRY_VERIFY_WITH_TIMEOUT(peer_->interface()->registerService(kService).value() ==
                                 QDBusConnectionInterface::ServiceRegistered,
                             30000);
  }

  void cleanupTestCase() {
    SetKeepAwake(false);
    peer_->unregisterService(kService);
    QDBusConnection::disconnectFromBus(QStringLiteral("saver"));
    delete peer_;
  }

  // The first report goes out at once, not after the interval; a second
  // start while running adds no timer.
  void ReportsAtOnceAndStartsOneTimer() {
    SetKeepAwakeIntervalForTesting(60000);
    saver_.calls = 0;
    SetKeepAwake(true);
    SetKeepAwake(true);
    QTRY_COMPARE(saver_.calls, 1);
    QTest::qWait(300);
    QCOMPARE(saver_.calls, 1);
    SetKeepAwake(false);
  }

  void RepeatsUntilStopped() {
    SetKeepAwakeIntervalForTesting(100);  // ms
    saver_.calls = 0;
    SetKeepAwake(true);
    QTRY_VERIFY_WITH_TIMEOUT(saver_.calls >= 4, 30000);
    SetKeepAwake(false);
    SetKeepAwake(false);
    // Calls already on the bus arrive before one of ours made after them on
    // the same connection: once its answer is back, they have all been
    // counted.
    QDBusPendingCallWatcher marker(QDBusConnection::sessionBus().asyncCall(QDBusMessage::createMethodCall(
        kService, QStringLiteral("/org/freedesktop/ScreenSaver"), QStringLiteral("org.freedesktop.ScreenSaver"),
        QStringLiteral("SimulateUserActivity"))));
    QTRY_VERIFY_WITH_TIMEOUT(marker.isFinished(), 30000);
    QVERIFY(!marker.isError());
    const int after_stop = saver_.calls;
    // A timer left running would call again every 100 ms.
    QTest::qWait(500);
    QCOMPARE(saver_.calls, after_stop);
  }

 private:
  FakeScreenSaver saver_;
  QDBusConnection* peer_ = nullptr;
};

QTEST_GUILESS_MAIN(KeepAwakeTest)
#include "test_keep_awake.moc"
