// The Preferences dialog inside the real application object and window, on
// an X server of its own, driven with real key presses and clicks: what it
// shows, the two proxy choices, the folders it refuses, and what accepting it
// stores (the settings file, the keyring as secret-tool sees it). A download
// started afterwards lands in the chosen folder and goes through the chosen
// proxy of the local test service.
#include <QAction>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QStyleOptionFrame>
#include <QStyleOptionGroupBox>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

#include "platform/alerts.h"
#include "player/event_controller.h"
#include "player/main_app.h"
#include "player/mainwindow.h"
#include "player/proxy_settings.h"
#include "player/settingsdialog.h"
#include "tests/support/dialog_driver.h"
#include "tests/support/main_app_test_main.h"
#include "tests/support/private_display.h"
#include "tests/support/local_service_fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/secret_tool.h"
#include "tests/support/test_service_client.h"

namespace {

TestServiceClient* service = nullptr;
QTemporaryDir* scratch = nullptr;  // folders, files and the movie

struct Alert {
  platform::AlertKind kind;
  QString title;
  QString message;
};
QList<Alert> alerts;

QByteArray SettingsFileBytes() {
  QSettings().sync();
  QFile file(QSettings().fileName());
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The settings file as another reader sees it.
QVariant StoredValue(const QString& key) {
  QSettings().sync();
  return QSettings(QSettings().fileName(), QSettings::IniFormat).value(key);
}

// Where the checkable group box draws its check box.
QPoint CheckBoxCentre(QGroupBox* box) {
  QStyleOptionGroupBox option;
  option.initFrom(box);
  option.text = box->title();
  option.lineWidth = 1;
  option.textAlignment = box->alignment();
  option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxCheckBox | QStyle::SC_GroupBoxLabel;
  return box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxCheckBox, box).center();
}

// Replaces an edit's text by typing, as a user would.
void Retype(QLineEdit* edit, const QString& text) {
  Click(edit);
  QTRY_VERIFY(edit->hasFocus());
  Keys({QStringLiteral("ctrl+a"), QStringLiteral("BackSpace")});
  QTRY_VERIFY(edit->text().isEmpty());
  if (!text.isEmpty()) Type(text);
  QTRY_COMPARE(edit->text(), text);
}

// True when the edit shows its whole text without scrolling it: the text's
// width and the cursor fit the room QLineEdit leaves inside its frame and
// its own 2-pixel margins.
bool ShowsWholeText(QLineEdit* edit) {
  QStyleOptionFrame option;
  option.initFrom(edit);
  option.rect = edit->rect();
  option.lineWidth = edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit) : 0;
  option.midLineWidth = 0;
  option.state |= QStyle::State_Sunken;
  option.features = QStyleOptionFrame::None;
  const QRect contents =
      edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit).marginsRemoved(edit->textMargins());
  const QFontMetrics metrics = edit->fontMetrics();
  const int room = contents.width() - 2 * 2 - std::max(0, -metrics.minLeftBearing()) -
                   std::max(0, -metrics.minRightBearing());
  return metrics.horizontalAdvance(edit->text()) + 1 <= room;
}

// Saves a picture of the dialog into ZORVAN_SCREENSHOTS when it is set.
void Screenshot(QWidget* dialog, const QString& name) {
  const QString dir = qEnvironmentVariable("ZORVAN_SCREENSHOTS");
  if (!dir.isEmpty()) dialog->grab().save(dir + "/" + name + ".png");
}

QString MakeFolder(const QString& name) {
  const QString path = scratch->filePath(name);
  QDir().mkpath(path);
  return QFileInfo(path).canonicalFilePath();
}

}  // namespace

class SettingsDialogTest : public QObject {
  Q_OBJECT

 private:
  EventController* Controller() { return GetMainApp()->GetEventController(); }
  QString VideoFolder() { return Controller()->GetVideoDirectory()->path(); }

  // Opens Preferences (the menu item's shortcut, a real key press) and runs
  // the steps on the dialogs that appear; returns when it has closed.
  void RunPreferences(DialogDriver* driver) {
    driver->ArmWatchdog(60000);
    MainWindow* window = GetMainApp()->GetMainWindow();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window, 30000));
    Keys({QStringLiteral("ctrl+comma")});
    QTRY_COMPARE_WITH_TIMEOUT(driver->Remaining(), 0, 60000);
    QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
    QVERIFY(!driver->WatchdogFired());
  }

 private slots:
  void initTestCase() {
    platform::SetAlertFunction([](platform::AlertKind kind, const QString& title, const QString& message) {
      alerts.append({kind, title, message});
    });
    QVERIFY(GetMainApp() != nullptr);
  }

  void init() { alerts.clear(); }

  // The dialog as it opens with no proxies saved, and the two proxy choices:
  // exactly one is chosen, and one is left only by picking the other.
  void ContentsAndProxyChoice() {
    const QByteArray before = SettingsFileBytes();
    const QString folder = VideoFolder();
    DialogDriver driver;
    driver.Then([&](QWidget* w) {
      auto* dialog = qobject_cast<SettingsDialog*>(w);
      QVERIFY(dialog != nullptr);
      QCOMPARE(w->windowTitle(), QStringLiteral("Zorvan Video Preferences"));
      auto* directory = Named<QLineEdit>(w, QStringLiteral("pref_directory_edit"));
      QCOMPARE(directory->text(), QFileInfo(folder).canonicalFilePath());
      QCOMPARE(Named<QPushButton>(w, QStringLiteral("pref_browse_button"))->text(), QStringLiteral("Browse..."));
      QCOMPARE(Named<QPushButton>(w, QStringLiteral("pref_cancel_button"))->text(), QStringLiteral("Cancel"));
      auto* ok = Named<QPushButton>(w, QStringLiteral("pref_ok_button"));
      QCOMPARE(ok->text(), QStringLiteral("&OK"));
      QVERIFY(ok->isDefault());
      QCOMPARE(Named<QLineEdit>(w, QStringLiteral("pref_proxy_host_edit"))->text(), QString());
      QCOMPARE(Named<QLineEdit>(w, QStringLiteral("pref_proxy_port_edit"))->text(), QStringLiteral("1080"));
      QCOMPARE(Named<QLineEdit>(w, QStringLiteral("pref_proxy_ssl_host_edit"))->text(), QString());
      QCOMPARE(Named<QLineEdit>(w, QStringLiteral("pref_proxy_ssl_port_edit"))->text(), QStringLiteral("443"));
      // Both ports as accepted now: 1080 and 443, not 0.
      QCOMPARE(dialog->GetHttpProxyPort(), 1080);
      QCOMPARE(dialog->GetSslProxyPort(), 443);
      QCOMPARE(LabelWithText(w, QStringLiteral("HTTP Proxy:")) != nullptr, true);
      QCOMPARE(LabelWithText(w, QStringLiteral("SSL Proxy:")) != nullptr, true);
      QStringList boxes;
      for (QGroupBox* box : w->findChildren<QGroupBox*>()) boxes << box->title();
      QCOMPARE(boxes, (QStringList{"Save All Video Files in:", "Connection Settings", "Use the following proxies:"}));
      // The two proxy labels end at the same x.
      auto right_of_text = [](QLabel* label) {
        return label->x() + label->indent() + label->fontMetrics().horizontalAdvance(label->text());
      };
      QCOMPARE(right_of_text(LabelWithText(w, QStringLiteral("HTTP Proxy:"))),
               right_of_text(LabelWithText(w, QStringLiteral("SSL Proxy:"))));

      auto* detect = Named<QRadioButton>(w, QStringLiteral("pref_detect_automatically_button"));
      auto* manual = Named<QGroupBox>(w, QStringLiteral("pref_use_proxy_groupbox"));
      QCOMPARE(detect->text(), QStringLiteral("Detect proxy automatically"));
      QVERIFY(detect->isChecked());
      QVERIFY(!manual->isChecked());
      // Clicking the chosen radio button keeps it chosen.
      Click(detect);
      QTest::qWait(100);
      QVERIFY(detect->isChecked());
      QVERIFY(!manual->isChecked());
      // Picking the manual proxies leaves automatic detection, and back.
      Click(manual, CheckBoxCentre(manual));
      QTRY_VERIFY(manual->isChecked());
      QVERIFY(!detect->isChecked());
      QVERIFY(!dialog->IsDetectProxyAutomatically());
      Click(manual, CheckBoxCentre(manual));  // unchecking it is not a way out
      QTest::qWait(100);
      QVERIFY(manual->isChecked());
      QVERIFY(!detect->isChecked());
      Click(detect);
      QTRY_VERIFY(detect->isChecked());
      QVERIFY(!manual->isChecked());
      QVERIFY(dialog->IsDetectProxyAutomatically());
      Keys({QStringLiteral("Escape")});
    });
    RunPreferences(&driver);
    QCOMPARE(SettingsFileBytes(), before);
    QCOMPARE(VideoFolder(), folder);
    QVERIFY(alerts.isEmpty());
  }

  // Only an absolute path of an existing folder the user may write to is
  // taken; anything else gets the alert and the dialog stays open.
  void RefusedFolders_data() {
    QTest::addColumn<QString>("typed");
    QTest::newRow("empty") << QString();
    QTest::newRow("relative") << QStringLiteral("movies");
    QTest::newRow("relative to an existing folder") << QStringLiteral(".");
    QTest::newRow("missing") << scratch->filePath(QStringLiteral("missing/folder"));
    QTest::newRow("a file") << scratch->filePath(QStringLiteral("a-file"));
    // Root may write to any folder of a writable file system; /proc/sys is
    // one it may not.
    QTest::newRow("read-only")
        << (geteuid() == 0 ? QStringLiteral("/proc/sys") : scratch->filePath(QStringLiteral("read-only")));
  }
  void RefusedFolders() {
    QFETCH(QString, typed);
    QDir(scratch->path()).mkpath(QStringLiteral("movies"));
    QDir().mkpath(scratch->filePath(QStringLiteral("read-only")));
    QFile::setPermissions(scratch->filePath(QStringLiteral("read-only")),
                          QFile::ReadOwner | QFile::ExeOwner);
    {
      QFile file(scratch->filePath(QStringLiteral("a-file")));
      QVERIFY(file.open(QIODevice::WriteOnly));
    }
    const QByteArray before = SettingsFileBytes();
    const QString folder = VideoFolder();
    DialogDriver driver;
    driver.Then([&](QWidget* w) {
      Retype(Named<QLineEdit>(w, QStringLiteral("pref_directory_edit")), typed);
      Keys({QStringLiteral("Return")});
      QTRY_COMPARE(alerts.size(), 1);
      QCOMPARE(alerts[0].kind, platform::AlertKind::kStop);
      QCOMPARE(alerts[0].title, QStringLiteral("Directory not found"));
      QCOMPARE(alerts[0].message, QStringLiteral("Please select a valid directory to save your video files"));
      QVERIFY(w->isVisible());
      Click(Named<QPushButton>(w, QStringLiteral("pref_cancel_button")));
    });
    RunPreferences(&driver);
    QCOMPARE(SettingsFileBytes(), before);
    QCOMPARE(VideoFolder(), folder);
  }

  // The folder chosen in the browse dialog, accepted with OK, becomes the
  // video folder at once and in the settings file.
  void FolderFromBrowse() {
    const QString chosen = MakeFolder(QStringLiteral("chosen"));
    DialogDriver driver;
    QLineEdit* edit = nullptr;
    driver.Then([&](QWidget* w) {
      edit = Named<QLineEdit>(w, QStringLiteral("pref_directory_edit"));
      Click(Named<QPushButton>(w, QStringLiteral("pref_browse_button")));
    });
    driver.Then([&](QWidget* w) {
      QCOMPARE(w->windowTitle(), QStringLiteral("Choose directory for videos"));
      Type(chosen);
      Keys({QStringLiteral("Return")});
    });
    driver.Then([&](QWidget* w) {
      QVERIFY(qobject_cast<SettingsDialog*>(w) != nullptr);
      QTRY_COMPARE(edit->text(), chosen);
      Click(Named<QPushButton>(w, QStringLiteral("pref_ok_button")));
    });
    RunPreferences(&driver);
    QVERIFY(alerts.isEmpty());
    QCOMPARE(VideoFolder(), chosen);
    QCOMPARE(StoredValue(QStringLiteral("videoDirectory")).toString(), chosen);
    // Accepting also stored the proxy choice as shown, and the renderer.
    QCOMPARE(StoredValue(QStringLiteral("proxyAutoDetect")).toBool(), true);
    QCOMPARE(StoredValue(QStringLiteral("proxyPort")).toInt(), 1080);
    QCOMPARE(StoredValue(QStringLiteral("proxySslPort")).toInt(), 443);
    QCOMPARE(StoredValue(QStringLiteral("openGL")).toBool(), true);
  }

  // Cancel after changing everything stores nothing.
  void CancelChangesNothing() {
    const QByteArray before = SettingsFileBytes();
    const QString folder = VideoFolder();
    DialogDriver driver;
    driver.Then([&](QWidget* w) {
      Retype(Named<QLineEdit>(w, QStringLiteral("pref_directory_edit")), MakeFolder(QStringLiteral("other")));
      auto* manual = Named<QGroupBox>(w, QStringLiteral("pref_use_proxy_groupbox"));
      Click(manual, CheckBoxCentre(manual));
      QTRY_VERIFY(manual->isChecked());
      Retype(Named<QLineEdit>(w, QStringLiteral("pref_proxy_host_edit")), QStringLiteral("proxy.example"));
      Click(Named<QPushButton>(w, QStringLiteral("pref_cancel_button")));
    });
    RunPreferences(&driver);
    QCOMPARE(SettingsFileBytes(), before);
    QCOMPARE(VideoFolder(), folder);
    QCOMPARE(ProxySettings::GetAutoDetect(), true);
  }

  // Manual proxies typed in and accepted: the settings file holds them, the
  // keyring holds no proxy password (the dialog offers none), and the next
  // download goes through the HTTP proxy into the chosen folder.
  void ManualProxiesCarryTheNextDownload() {
    const QString folder = MakeFolder(QStringLiteral("downloads"));
    const QString port = QString::number(service->Port(QStringLiteral("proxy")));
    DialogDriver driver;
    driver.Then([&](QWidget* w) {
      Retype(Named<QLineEdit>(w, QStringLiteral("pref_directory_edit")), folder);
      auto* manual = Named<QGroupBox>(w, QStringLiteral("pref_use_proxy_groupbox"));
      Click(manual, CheckBoxCentre(manual));
      QTRY_VERIFY(manual->isChecked());
      Retype(Named<QLineEdit>(w, QStringLiteral("pref_proxy_host_edit")), QStringLiteral("127.0.0.1"));
      Retype(Named<QLineEdit>(w, QStringLiteral("pref_proxy_port_edit")), port);
      Retype(Named<QLineEdit>(w, QStringLiteral("pref_proxy_ssl_host_edit")), QStringLiteral("127.0.0.1"));
      // The port edits take digits only.
      auto* ssl_port = Named<QLineEdit>(w, QStringLiteral("pref_proxy_ssl_port_edit"));
      Retype(ssl_port, QString());
      Type(QStringLiteral("x7000a"));
      QTRY_COMPARE(ssl_port->text(), QStringLiteral("7000"));
      QCOMPARE(static_cast<SettingsDialog*>(w)->GetSslProxyPort(), 7000);
      Keys({QStringLiteral("Return")});
    });
    RunPreferences(&driver);
    QVERIFY(alerts.isEmpty());
    QCOMPARE(StoredValue(QStringLiteral("videoDirectory")).toString(), folder);
    QCOMPARE(StoredValue(QStringLiteral("proxyAutoDetect")).toBool(), false);
    QCOMPARE(StoredValue(QStringLiteral("proxyHost")).toString(), QStringLiteral("127.0.0.1"));
    QCOMPARE(StoredValue(QStringLiteral("proxyPort")).toString(), port);
    QCOMPARE(StoredValue(QStringLiteral("proxySslHost")).toString(), QStringLiteral("127.0.0.1"));
    QCOMPARE(StoredValue(QStringLiteral("proxySslPort")).toInt(), 7000);
    QCOMPARE(StoredValue(QStringLiteral("proxyAuth")).toBool(), false);
    QCOMPARE(StoredValue(QStringLiteral("proxyAuthName")).toString(), QString());
    QCOMPARE(LookupWithSecretTool(QStringLiteral("proxyAuthPassword")), QString());

    service->ClearLogs();
    Download(QStringLiteral("7"), QStringLiteral("Through the proxy"));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(QDir(folder).filePath("Through the proxy.kqn")), 60000);
    QVERIFY(ProxiedDownloads() >= 1);
  }

  // Every valid port shows whole, five digits too; a key that would make a
  // port above 65535 does nothing, so OK never stores one (nor 0 for it).
  // Opened again, the dialog shows the ports as accepted.
  void PortsShowWholeAndStayInRange() {
    DialogDriver driver;
    driver.Then([&](QWidget* w) {
      auto* manual = Named<QGroupBox>(w, QStringLiteral("pref_use_proxy_groupbox"));
      if (!manual->isChecked()) {
        Click(manual, CheckBoxCentre(manual));
        QTRY_VERIFY(manual->isChecked());
      }
      auto* http_port = Named<QLineEdit>(w, QStringLiteral("pref_proxy_port_edit"));
      auto* ssl_port = Named<QLineEdit>(w, QStringLiteral("pref_proxy_ssl_port_edit"));
      for (const char* port : {"65535", "45337", "88888"}) {
        http_port->setText(QString::fromLatin1(port));
        QVERIFY2(ShowsWholeText(http_port), port);
      }
      Retype(http_port, QStringLiteral("65535"));
      QVERIFY(ShowsWholeText(http_port));
      // Typed digit by digit, the fifth 9 is refused; the Tab after it has
      // been handled once the focus has moved on.
      Retype(ssl_port, QString());
      Type(QStringLiteral("99999"));
      Keys({QStringLiteral("Tab")});
      QTRY_VERIFY(!ssl_port->hasFocus());
      QCOMPARE(ssl_port->text(), QStringLiteral("9999"));
      Retype(ssl_port, QStringLiteral("6553"));
      Type(QStringLiteral("6"));
      Keys({QStringLiteral("Tab")});
      QTRY_VERIFY(!ssl_port->hasFocus());
      QCOMPARE(ssl_port->text(), QStringLiteral("6553"));
      Screenshot(w, QStringLiteral("preferences-port-65535"));
      Click(Named<QPushButton>(w, QStringLiteral("pref_ok_button")));
    });
    RunPreferences(&driver);
    QVERIFY(alerts.isEmpty());
    QCOMPARE(StoredValue(QStringLiteral("proxyPort")).toInt(), 65535);
    QCOMPARE(StoredValue(QStringLiteral("proxySslPort")).toInt(), 6553);

    DialogDriver again;
    again.Then([&](QWidget* w) {
      auto* http_port = Named<QLineEdit>(w, QStringLiteral("pref_proxy_port_edit"));
      QCOMPARE(http_port->text(), QStringLiteral("65535"));
      QVERIFY(ShowsWholeText(http_port));
      QCOMPARE(Named<QLineEdit>(w, QStringLiteral("pref_proxy_ssl_port_edit"))->text(), QStringLiteral("6553"));
      Keys({QStringLiteral("Escape")});
    });
    RunPreferences(&again);
  }

  // Back to automatic detection: the proxies come from the environment, as
  // the desktop sets them.
  void SystemProxiesCarryTheNextDownload() {
    const QString folder = VideoFolder();
    DialogDriver driver;
    driver.Then([&](QWidget* w) {
      Click(Named<QRadioButton>(w, QStringLiteral("pref_detect_automatically_button")));
      QTRY_VERIFY(Named<QRadioButton>(w, QStringLiteral("pref_detect_automatically_button"))->isChecked());
      Keys({QStringLiteral("Return")});
    });
    RunPreferences(&driver);
    QCOMPARE(StoredValue(QStringLiteral("proxyAutoDetect")).toBool(), true);
    // The manual values stay as typed, for the next time.
    QCOMPARE(StoredValue(QStringLiteral("proxyHost")).toString(), QStringLiteral("127.0.0.1"));

    qputenv("http_proxy", ("http://127.0.0.1:" + QString::number(service->Port("proxy"))).toUtf8());
    service->ClearLogs();
    Download(QStringLiteral("8"), QStringLiteral("System proxy"));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(QDir(folder).filePath("System proxy.kqn")), 60000);
    QVERIFY(ProxiedDownloads() >= 1);
    qunsetenv("http_proxy");
  }

 private:
  // Opens a pointer file of the video service's movie `docid` in the player.
  void Download(const QString& docid, const QString& title) {
    QVERIFY(service->Post("/_video/movie", QJsonObject{{"docid", docid}, {"path", scratch->filePath("movie.kqn")}}));
    const QString pointer = scratch->filePath(docid + ".kqm");
    QFile f(pointer);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("kqm_version:1\ntitle:" + title.toUtf8() + "\ndocid:" + docid.toUtf8() + "\nurl:" +
            service->Url("http", "/videodownload?docid=" + docid).toUtf8() + "\n");
    f.close();
    Controller()->LoadFile(pointer);
  }
  int ProxiedDownloads() {
    int n = 0;
    for (const auto& value : service->ProxyRequests()) {
      if (value.toObject().value("target").toString().contains("/videodownload")) ++n;
    }
    return n;
  }
};

// Before the player starts: a private settings file, the local services and
// an X server of its own (real key presses go to the focused window).
int main(int argc, char** argv) {
  LocalServiceFixture isolated;
  if (!isolated.Isolate()) return 1;
  const QDir home(isolated.ConfigHome());
  QTemporaryDir files;
  scratch = &files;
  if (!RunFixtureMaker({"make", files.filePath("movie.kqn"), "--seconds", "2", "--size", "160x120"})) {
    std::fprintf(stderr, "the fixture maker failed\n");
    return 1;
  }
  // The Movies folder the player starts with.
  QDir().mkpath(home.filePath("Movies"));
  {
    QFile dirs(home.filePath("user-dirs.dirs"));
    if (!dirs.open(QIODevice::WriteOnly)) return 1;
    dirs.write("XDG_VIDEOS_DIR=\"" + home.filePath("Movies").toUtf8() + "\"\n");
  }
  private_display::StartServer();
  TestServiceClient local;
  service = &local;
  if (!local.StartVideoService()) {
    std::fprintf(stderr, "test service: %s\n", qPrintable(local.error()));
    return 1;
  }
  return RunInMainApp(argv, {}, [&] {
    SettingsDialogTest test;
    return QTest::qExec(&test, argc, argv);
  });
}

#include "test_settings_dialog.moc"
