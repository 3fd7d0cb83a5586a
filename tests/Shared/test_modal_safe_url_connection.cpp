// The modal-safe connection against the local service: ordinary outside a
// modal dialog, on a worker thread while one is up, and in both cases every
// piece of news arrives on the main thread in order.
#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include "Shared/AutoUpdate/ZRAutoUpdate.h"
#include "Shared/URLConnection/ZRModalSafeURLConnection.h"
#include "tests/support/test_service_client.h"

namespace {

// What one connection reported, and on which thread.
struct Record {
  int status = -1;
  qint64 expected = -2;
  QByteArray body;
  QStringList events;  // "response", "finished", "failed"
  bool off_main_thread = false;

  bool Ended() const { return events.contains(QStringLiteral("finished")) || events.contains(QStringLiteral("failed")); }
};

void Watch(ZRModalSafeURLConnection* connection, Record* record) {
  auto check_thread = [record] {
    if (QThread::currentThread() != qApp->thread()) record->off_main_thread = true;
  };
  QObject::connect(connection, &ZRModalSafeURLConnection::didReceiveResponse, connection,
                   [record, check_thread](int status, qint64 expected) {
                     check_thread();
                     record->status = status;
                     record->expected = expected;
                     record->events << QStringLiteral("response");
                   });
  QObject::connect(connection, &ZRModalSafeURLConnection::didReceiveData, connection,
                   [record, check_thread](const QByteArray& data) {
                     check_thread();
                     record->body += data;
                   });
  QObject::connect(connection, &ZRModalSafeURLConnection::didFinishLoading, connection, [record, check_thread] {
    check_thread();
    record->events << QStringLiteral("finished");
  });
  QObject::connect(connection, &ZRModalSafeURLConnection::didFailWithError, connection,
                   [record, check_thread](const QString&) {
                     check_thread();
                     record->events << QStringLiteral("failed");
                   });
}

QByteArray Pattern(int size) {
  QByteArray bytes(size, '\0');
  for (int i = 0; i < size; ++i) bytes[i] = char(i % 251);
  return bytes;
}

}  // namespace

class ModalSafeURLConnectionTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QVERIFY2(service_.Start(), qPrintable(service_.error())); }

  void Requests_data() {
    QTest::addColumn<bool>("modal");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");  // -1: no response
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<int>("timeout_ms");  // the request's transfer timeout; 0: none
    const QStringList finished{QStringLiteral("response"), QStringLiteral("finished")};
    const QStringList failed_after_response{QStringLiteral("response"), QStringLiteral("failed")};
    for (bool modal : {false, true}) {
      const char* way = modal ? "modal dialog up: " : "no dialog: ";
      QTest::addRow("%sbody", way) << modal << QStringLiteral("/bytes/300000") << 200 << Pattern(300000) << finished
                                   << 0;
      QTest::addRow("%s404 finishes", way) << modal << QStringLiteral("/status/404") << 404 << QByteArray("status 404")
                                           << finished << 0;
      QTest::addRow("%sdropped connection fails", way)
          << modal << QStringLiteral("/drop") << -1 << QByteArray() << QStringList{QStringLiteral("failed")} << 0;
      QTest::addRow("%scut short body fails", way)
          << modal << QStringLiteral("/bytes/100000?drop_after=5000") << 200 << QByteArray() << failed_after_response
          << 0;
      // The service stays silent far longer than the test waits: only the
      // transfer timeout can end these, and it ends them as failures.
      QTest::addRow("%ssilent server times out", way)
          << modal << QStringLiteral("/stall?s=600") << -1 << QByteArray() << QStringList{QStringLiteral("failed")}
          << 1000;
      QTest::addRow("%sbody stalled part-way times out", way)
          << modal << QStringLiteral("/bytes/100000?stall_after=5000&stall_s=600") << 200 << QByteArray()
          << failed_after_response << 1000;
    }
  }

  // A request made while a modal dialog runs its own loop completes before
  // the dialog closes; one made without a dialog is an ordinary connection.
  void Requests() {
    QFETCH(bool, modal);
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QStringList, events);
    QFETCH(int, timeout_ms);

    Record record;
    std::unique_ptr<ZRModalSafeURLConnection> connection;
    bool was_modal_safe = false;
    auto start = [&] {
      QNetworkRequest request(QUrl(service_.Url("http", path)));
      if (timeout_ms > 0) request.setTransferTimeout(timeout_ms);
      connection = ZRModalSafeURLConnection::connectionWithRequest(request);
      QVERIFY(connection);
      was_modal_safe = connection->isModalSafe();
      Watch(connection.get(), &record);
    };
    if (modal) {
      QDialog dialog;
      bool ended_while_up = false;
      QTimer::singleShot(0, &dialog, [&] {
        start();
        if (!connection) {
          dialog.reject();
          return;
        }
        auto close_when_ended = [&] {
          if (record.Ended()) {
            ended_while_up = dialog.isVisible();
            dialog.accept();
          }
        };
        connect(connection.get(), &ZRModalSafeURLConnection::didFinishLoading, &dialog, close_when_ended,
                Qt::QueuedConnection);
        connect(connection.get(), &ZRModalSafeURLConnection::didFailWithError, &dialog, close_when_ended,
                Qt::QueuedConnection);
      });
      QTimer::singleShot(60000, &dialog, &QDialog::reject);  // keeps a broken test from hanging
      dialog.exec();
      QVERIFY(ended_while_up);
    } else {
      start();
      QVERIFY(connection);
      QTRY_VERIFY_WITH_TIMEOUT(record.Ended(), 60000);
    }
    QCOMPARE(was_modal_safe, modal);
    QVERIFY(!record.off_main_thread);
    QCOMPARE(record.events, events);
    if (status >= 0) QCOMPARE(record.status, status);
    if (!body.isEmpty()) {
      QCOMPARE(record.body.size(), body.size());
      QCOMPARE(record.expected, qint64(body.size()));
      QVERIFY(record.body == body);
    }
  }

  // After cancel nothing more is reported, on either path; deleting a
  // running connection is safe.
  void CancelStopsTheNews_data() {
    QTest::addColumn<bool>("modal");
    QTest::newRow("no dialog") << false;
    QTest::newRow("modal dialog up") << true;
  }

  void CancelStopsTheNews() {
    QFETCH(bool, modal);
    Record record;
    std::unique_ptr<ZRModalSafeURLConnection> connection;
    const QUrl url(service_.Url("http", QStringLiteral("/bytes/2000000?chunk=1000&trickle_ms=5")));
    auto start_and_cancel = [&] {
      connection = ZRModalSafeURLConnection::connectionWithRequest(QNetworkRequest(url));
      Watch(connection.get(), &record);
      connect(connection.get(), &ZRModalSafeURLConnection::didReceiveData, connection.get(),
              [&] { connection->cancel(); });
    };
    if (modal) {
      QDialog dialog;
      // Closed once the first piece came and was cancelled, 300 ms later: that
      // lets late news arrive, if any came. (A bound in case nothing comes.)
      QTimer watch;
      connect(&watch, &QTimer::timeout, &dialog, [&] {
        if (record.body.isEmpty()) return;
        watch.stop();
        QTimer::singleShot(300, &dialog, &QDialog::accept);
      });
      QTimer::singleShot(0, &dialog, [&] {
        start_and_cancel();
        watch.start(10);
      });
      QTimer::singleShot(30000, &dialog, &QDialog::accept);
      dialog.exec();
    } else {
      start_and_cancel();
      QTRY_VERIFY_WITH_TIMEOUT(!record.body.isEmpty(), 30000);
      QTest::qWait(300);
    }
    QVERIFY(connection);
    QCOMPARE(record.events, QStringList{QStringLiteral("response")});
    QVERIFY(record.body.size() < 2000000);
    const QByteArray first_piece = record.body;
    QTest::qWait(50);
    QCOMPARE(record.body, first_piece);

    // A connection deleted while it runs.
    auto running = ZRModalSafeURLConnection::connectionWithRequest(QNetworkRequest(url));
    QVERIFY(running);
    running.reset();
  }

  // The update engine's check, started while a modal dialog is up, ends
  // before the dialog closes, also when the service never answers.
  void UpdateCheckUnderModalDialog_data() {
    QTest::addColumn<QString>("path");
    QTest::newRow("answered") << QStringLiteral("/updatecheck_mac");
    QTest::newRow("silent") << QStringLiteral("/stall?s=600");  // only the timeout ends it
  }

  void UpdateCheckUnderModalDialog() {
    QFETCH(QString, path);
    QVERIFY(service_.Override(QStringLiteral("/updatecheck_mac"), 200, "version: 0.1\nurl: u.tar\n"));
    service_.ClearLogs();
    ZRAutoUpdate engine;
    engine.setRequestTimeout(std::chrono::milliseconds(1000));
    QDialog dialog;
    bool ended_while_up = false;
    connect(&engine, &ZRAutoUpdate::stateChanged, &dialog, [&](int state) {
      if (state == ZRAutoUpdate::kCheckEndedWithoutUpdate) {
        ended_while_up = dialog.isVisible();
        dialog.accept();
      }
    }, Qt::QueuedConnection);
    QTimer::singleShot(0, &dialog, [&] {
      engine.startUpdateCheckWithVersionCheckURL(QUrl(service_.Url("http", path)), 1);
    });
    QTimer::singleShot(60000, &dialog, &QDialog::reject);  // keeps a broken test from hanging
    dialog.exec();
    QVERIFY(ended_while_up);
    QVERIFY(!engine.isBusy());
    QCOMPARE(service_.Requests().size(), 1);
  }

 private:
  TestServiceClient service_;
};

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");  // a modal dialog needs no screen
  QApplication app(argc, argv);
  ModalSafeURLConnectionTest test;
  return QTest::qExec(&test, argc, argv);
}
#include "test_modal_safe_url_connection.moc"
