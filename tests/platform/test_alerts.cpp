// The real standard alert under the X server: icon of its kind, both texts,
// one "OK" button, and ShowAlert returns once it is pressed.
#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>

#include <functional>

#include "platform/alerts.h"

Q_DECLARE_METATYPE(platform::AlertKind)

// Records every URL that something asks the desktop to open.
class UrlRecorder : public QObject {
  Q_OBJECT

 public:
  QList<QUrl> opened;

 public slots:
  void Open(const QUrl& url) { opened.append(url); }
};

// Runs `act` once on the alert, inside its modal loop, as soon as it is up:
// polled every 20 ms until Stop() or the end of this object.
class WhenAlertIsUp {
 public:
  explicit WhenAlertIsUp(std::function<void(QMessageBox*)> act) : act_(std::move(act)) {
    QObject::connect(&poll_, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr || !box->isVisible() || acted_) return;
      acted_ = true;
      act_(box);
    });
    poll_.start(20);  // ms
  }
  void Stop() { poll_.stop(); }
  bool acted() const { return acted_; }

 private:
  std::function<void(QMessageBox*)> act_;
  QTimer poll_;
  bool acted_ = false;
};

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
    // Once the alert is up: what it shows, then OK pressed.
    WhenAlertIsUp press([&](QMessageBox* box) {
      seen_icon = box->icon();
      seen_text = box->text();
      seen_informative = box->informativeText();
      for (QAbstractButton* button : box->buttons()) buttons.append(button->text().remove('&'));
      box->button(QMessageBox::Ok)->click();
    });
    platform::ShowAlert(kind, QStringLiteral("Zorvan Video Player"), QStringLiteral("File not found"));
    press.Stop();
    QVERIFY(press.acted());
    QCOMPARE(seen_icon, icon);
    QCOMPARE(seen_text, QStringLiteral("Zorvan Video Player"));
    QCOMPARE(seen_informative, QStringLiteral("File not found"));
    QCOMPARE(buttons, QStringList{QStringLiteral("OK")});
  }

  // Text from outside (a server's message) with markup and a link: both
  // labels show the characters as they are, and clicking anywhere on them
  // opens nothing. The real alert and the real desktop-services path that a
  // label's link would take.
  void ShowsMarkupAsItsCharacters_data() {
    QTest::addColumn<bool>("confirm");
    QTest::newRow("alert") << false;
    QTest::newRow("confirm alert") << true;
  }
  void ShowsMarkupAsItsCharacters() {
    QFETCH(bool, confirm);
    const QString title = QStringLiteral("<i>Zorvan</i> <a href=\"http://127.0.0.1:9/t\">t</a>");
    const QString message = QStringLiteral("<b>x</b><a href=\"file:///etc/passwd\">y</a>");
    UrlRecorder recorder;
    for (const char* scheme : {"file", "http", "https"})
      QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &recorder, "Open");
    QStringList texts;
    QList<Qt::TextFormat> formats;
    WhenAlertIsUp press([&](QMessageBox* box) {
      for (QLabel* label : box->findChildren<QLabel*>()) {
        if (!label->isVisible() || label->text().isEmpty()) continue;
        texts.append(label->text());
        formats.append(label->textFormat());
        // Click over the whole label, where a link would be.
        for (int y = 1; y < label->height(); y += 3)
          for (int x = 1; x < label->width(); x += 2) QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(x, y));
      }
      const QString shot = qEnvironmentVariable("ZORVAN_ALERT_SCREENSHOT");
      if (!shot.isEmpty()) box->grab().save(shot);
      box->button(QMessageBox::Ok)->click();
    });
    if (confirm) {
      QVERIFY(platform::ShowConfirmAlert(platform::AlertKind::kStop, title, message));
    } else {
      platform::ShowAlert(platform::AlertKind::kStop, title, message);
    }
    press.Stop();
    for (const char* scheme : {"file", "http", "https"}) QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    QVERIFY(press.acted());
    QCOMPARE(recorder.opened, QList<QUrl>());
    texts.sort();
    QCOMPARE(texts, (QStringList{message, title}));
    QCOMPARE(formats, (QList<Qt::TextFormat>{Qt::PlainText, Qt::PlainText}));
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
