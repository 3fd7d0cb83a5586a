// The real standard alert under the X server: icon of its kind, both texts,
// one "OK" button, and ShowAlert returns once it is pressed.
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>

#include "platform/alerts.h"

Q_DECLARE_METATYPE(platform::AlertKind)

class AlertsTest : public QObject {
  Q_OBJECT

 private slots:
  void ShowsModalAlertWithOneOk_data() {
    QTest::addColumn<platform::AlertKind>("kind");
    QTest::addColumn<QMessageBox::Icon>("icon");
    QTest::newRow("stop") << platform::AlertKind::kStop << QMessageBox::Critical;
    QTest::newRow("note") << platform::AlertKind::kNote << QMessageBox::Information;
    QTest::newRow("caution") << platform::AlertKind::kCaution << QMessageBox::Warning;
    QTest::newRow("plain") << platform::AlertKind::kPlain << QMessageBox::NoIcon;
  }
  void ShowsModalAlertWithOneOk() {
    QFETCH(platform::AlertKind, kind);
    QFETCH(QMessageBox::Icon, icon);
    QMessageBox::Icon seen_icon = QMessageBox::NoIcon;
    QString seen_text, seen_informative;
    QStringList buttons;
    bool pressed = false;
    // Runs inside the alert's modal loop until the alert is up, then presses OK.
    QTimer poll;
    poll.setInterval(20);
    connect(&poll, &QTimer::timeout, this, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr || !box->isVisible() || pressed) return;
      seen_icon = box->icon();
      seen_text = box->text();
      seen_informative = box->informativeText();
      for (QAbstractButton* button : box->buttons()) buttons.append(button->text().remove('&'));
      pressed = true;
      box->button(QMessageBox::Ok)->click();
    });
    poll.start();
    platform::ShowAlert(kind, QStringLiteral("Zorvan Video Player"), QStringLiteral("File not found"));
    poll.stop();
    QVERIFY(pressed);
    QCOMPARE(seen_icon, icon);
    QCOMPARE(seen_text, QStringLiteral("Zorvan Video Player"));
    QCOMPARE(seen_informative, QStringLiteral("File not found"));
    QCOMPARE(buttons, QStringList{QStringLiteral("OK")});
  }

  // Tests capture alerts instead of showing them; an empty function restores
  // the real alert.
  void CaptureReplacesTheAlert() {
    QList<platform::AlertKind> kinds;
    platform::AlertFunction previous =
        platform::SetAlertFunction([&](platform::AlertKind kind, const QString&, const QString&) { kinds.append(kind); });
    QVERIFY(!previous);
    platform::ShowAlert(platform::AlertKind::kCaution, QString(), QString());
    QCOMPARE(kinds, QList<platform::AlertKind>{platform::AlertKind::kCaution});
    QVERIFY(platform::SetAlertFunction(nullptr));
  }
};

QTEST_MAIN(AlertsTest)
#include "test_alerts.moc"
