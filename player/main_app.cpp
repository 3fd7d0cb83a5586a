#include "player/main_app.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>

#include "common/proxy_provider_interface.h"
#include "common/warning_channel.h"
#include "platform/deployment.h"
#include "platform/document_channel.h"
#include "player/command_line_flags.h"
#include "player/event_controller.h"
#include "player/maclinux/mac_uninstaller/install_uninstaller.h"
#include "player/mainwindow.h"
#include "player/proxy_settings.h"
#include "player/url_launcher.h"

namespace {

// Written by the MainApp constructor before any other thread exists, cleared
// by its destructor.
std::atomic<MainApp*> main_app{nullptr};

// What the layers below raise through RaiseWarning reaches HandleWarning.
class AppWarningChannel : public WarningChannelInterface {
 public:
  void HandleWarning(int severity, const QString& message) override {
    if (MainApp* app = GetMainApp()) app->HandleWarning(severity, message);
  }
};
AppWarningChannel app_warning_channel;

void SetApplicationNames() {
  QCoreApplication::setOrganizationName(QStringLiteral("Zorvan"));
  QCoreApplication::setOrganizationDomain(platform::GetDeployment().organization_domain);
  QCoreApplication::setApplicationName(QStringLiteral("Zorvan Video Player"));
}

// "-install" and "-uninstall" record the installation state and end. They run
// from installers, often without any display, so they build no GUI at all.
int RunInstallerMode(int& argc, char** argv) {
  QCoreApplication app(argc, argv);
  InstallUninstaller();
  SetApplicationNames();
  const CommandLineFlags flags(argc, argv);
  // "-uninstall" wins when both are given. Recording the state in the Flash
  // settings object and the update check join here.
  (void)flags;
  return 0;
}

}  // namespace

MainApp* GetMainApp() { return main_app.load(std::memory_order_acquire); }

MainApp::MainApp(int& argc, char** argv) : QApplication(argc, argv) {
  main_app.store(this, std::memory_order_release);
  // Every download of this process (fetch-on-install, movies, sign-in, the
  // update check) takes its proxy from the player's settings.
  SetProxyProvider(ProxySettings::DownloadProxyProvider());
  SetWarningChannel(&app_warning_channel);
  InstallUninstaller();
  command_line_flags_ = new CommandLineFlags(argc, argv);
  SetApplicationNames();
  const bool installer_mode = command_line_flags_->install() || command_line_flags_->uninstall();
  if (installer_mode) return;

  // A player already running for this user takes the files of a second start
  // (the desktop starts the player once per opened file set).
  if (!command_line_flags_->file_paths().isEmpty()) {
    QStringList paths;
    for (const QString& path : command_line_flags_->file_paths()) {
      paths.append(QFileInfo(path).absoluteFilePath());  // the other player has another cwd
    }
    if (platform::HandDocumentsToRunningInstance(paths)) {
      handed_off_ = true;
      return;
    }
  }
  document_channel_ = new platform::DocumentChannel(this);
  connect(document_channel_, &platform::DocumentChannel::DocumentsReceived, this,
          &MainApp::OpenDocumentsHandler);
  if (!document_channel_->Listen()) {
    std::fprintf(stderr, "Another player already receives opened files; this one will not.\n");
  }

  event_controller_ = new EventController;
  main_window_ = new MainWindow(event_controller_);
  event_controller_->SetMainWindow(main_window_);

  connect(this, &MainApp::HandleWarningSignal, this, &MainApp::HandleWarningSlot,
          Qt::QueuedConnection);
  main_window_->show();

  if (!command_line_flags_->file_path().isEmpty()) LoadFile(command_line_flags_->file_path());
}

MainApp::~MainApp() {
  // The window goes first: it still reaches the rest of the application while
  // it closes.
  delete main_window_;
  main_window_ = nullptr;
  delete event_controller_;
  event_controller_ = nullptr;
  delete document_channel_;
  document_channel_ = nullptr;
  SetWarningChannel(nullptr);
  main_app.store(nullptr, std::memory_order_release);
  delete command_line_flags_;
  command_line_flags_ = nullptr;
}

void MainApp::HandleWarning(int severity, const QString& message) {
  emit HandleWarningSignal(severity, message);
}

void MainApp::HandleWarningSlot(int severity, const QString& message) {
  if (severity > kSeverityFatal) qFatal("HandleWarningSlot: severity %d out of range", severity);
  // An alert runs a modal event loop, which would deliver the next queued
  // warning on top of it; keep them one at a time, in order.
  if (showing_warning_) {
    pending_warnings_.append({severity, message});
    return;
  }
  showing_warning_ = true;
  ShowWarning(severity, message);
  while (!pending_warnings_.isEmpty() && !fatal_shown_) {
    const QPair<int, QString> next = pending_warnings_.takeFirst();
    ShowWarning(next.first, next.second);
  }
  showing_warning_ = false;
}

void MainApp::ShowWarning(int severity, const QString& message) {
  if (fatal_shown_ || severity <= kSeverityNone) return;
  const int alert_type = severity == kSeverityNote ? 1 : severity == kSeverityCaution ? 2 : 0;
  ShowStandardAlert(alert_type, QStringLiteral("Zorvan Video Player"), message);
  if (severity == kSeverityFatal) {
    fatal_shown_ = true;
    QCoreApplication::exit(1);
  }
}

void MainApp::OpenDocumentsHandler(const QStringList& paths) {
  for (const QString& path : paths) LoadFile(path);
  if (main_window_ != nullptr) {
    main_window_->raise();
    main_window_->activateWindow();
  }
}

void MainApp::LoadFile(const QString& path) {
  last_load_request_ = path;
  emit LoadFileRequested(path);
  if (event_controller_ != nullptr) event_controller_->LoadFile(path);
}

int RunPlayer(int& argc, char** argv) {
  {
    // Decided on the raw arguments, before anything needs a display.
    const CommandLineFlags flags(argc, argv);
    if (flags.install() || flags.uninstall()) return RunInstallerMode(argc, argv);
  }
  MainApp app(argc, argv);
  if (app.HandedOffToRunningPlayer()) return 0;
  // The event loop's result is the process's status: 0 after the window
  // closed, 1 after a fatal warning.
  return app.exec();
}
