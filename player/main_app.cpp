#include "player/main_app.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTemporaryFile>
#include <QTimer>

#include <csignal>
#include <cstdio>

#include <sys/socket.h>
#include <unistd.h>

#include "Shared/AutoUpdate/ZRAutoUpdate.h"
#include "common/file_downloader.h"
#include "common/proxy_provider_interface.h"
#include "common/thread_reaper.h"
#include "common/warning_channel.h"
#include "platform/deployment.h"
#include "platform/document_channel.h"
#include "player/command_line_flags.h"
#include "player/event_controller.h"
#include "player/flash_shared_object.h"
#include "player/maclinux/mac_uninstaller/install_uninstaller.h"
#include "player/maclinux/update_glue.h"
#include "player/mainwindow.h"
#include "player/moviemanagerthread.h"
#include "player/proxy_settings.h"
#include "player/url_launcher.h"

namespace {

// How long the end of the program waits for threads that were let go
// without a wait (thumbnails, openings) to end.
constexpr int kQuitWaitForThreadsMs = 2000;  // ms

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

// The longest the installer modes wait for their update check, from its
// start. The request's own timeout restarts with every byte, so a service
// that trickles its answer would otherwise hold an installer for ever.
constexpr int kInstallerUpdateCheckWaitMs = 15000;  // ms

// Waits until the update check that StartUpdateCheck started has its answer
// or `deadline` passes, for a mode that runs no event loop of its own. A
// check still running then is given up; a download that the answer started
// is cancelled too: it is left for a later start of the player.
void FinishUpdateCheckWithoutEventLoop(const QDeadlineTimer& deadline) {
  ZRAutoUpdate* updater = ZRAutoUpdate::sharedAutoUpdate();
  if (updater->updateState() == ZRAutoUpdate::kChecking && !deadline.hasExpired()) {
    QEventLoop loop;
    QObject::connect(updater, &ZRAutoUpdate::stateChanged, &loop, [&loop](int state) {
      if (state != ZRAutoUpdate::kChecking) loop.quit();
    });
    QTimer::singleShot(int(deadline.remainingTime()), &loop, &QEventLoop::quit);
    loop.exec();
  }
  updater->cancelDownload();
}

// "-install" and "-uninstall" record the installation state and end. They run
// from installers, often without any display, so they build no GUI at all.
// Like a start with a window they make the update check once, through the
// proxy of the player's settings, and wait for it a bounded time.
int RunInstallerMode(int& argc, char** argv) {
  QCoreApplication app(argc, argv);
  SetProxyProvider(ProxySettings::DownloadProxyProvider());
  InstallUninstaller();
  SetApplicationNames();
  const CommandLineFlags flags(argc, argv);
  const QDeadlineTimer update_check_deadline(kInstallerUpdateCheckWaitMs);
  StartUpdateCheck();
  {
    // The service's web site reads whether the player is installed from its
    // Flash settings object. "-uninstall" wins when both are given. Going out
    // of scope writes the object back.
    FlashSharedObject settings;
    settings.Load();
    if (flags.uninstall()) {
      settings.remove(QStringLiteral("isInstalled"));
    } else {
      settings[QStringLiteral("isInstalled")] = QStringLiteral("true");
    }
  }
  FinishUpdateCheckWithoutEventLoop(update_check_deadline);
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
  // The update check runs once per launch; a newer version downloads while
  // the player runs and is installed when it quits (RunPlayer). With a window
  // it starts once the movie is opening.
  const bool installer_mode = command_line_flags_->install() || command_line_flags_->uninstall();
  if (installer_mode) {
    StartUpdateCheck();
    return;
  }

  // A player already running for this user takes the files of a second start
  // (the desktop starts the player once per opened file set).
  if (!command_line_flags_->file_paths().isEmpty()) {
    QStringList paths;
    for (const QString& path : command_line_flags_->file_paths()) {
      paths.append(QFileInfo(path).absoluteFilePath());  // the other player has another cwd
    }
    // The running player opens them as it opens a desktop's open-documents
    // event, and it has made its own update check: this start ends at once,
    // whatever the update service does.
    if (platform::HandDocumentsToRunningInstance(paths)) {
      handed_off_ = true;
      return;
    }
  }
  QuitOnTerminationSignals();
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

  // The movie on the command line starts opening (on its own thread) before
  // the settings writes and the update check, which need not come first.
  const QString file_path = command_line_flags_->file_path();
  if (!file_path.isEmpty()) LoadFile(file_path);
  // Taken even when a file on the command line wins over it: a URL left for
  // the first start is used at most once.
  const QString fetch_on_install_url = TakeFetchOnInstallUrl();
  if (file_path.isEmpty() && !fetch_on_install_url.isEmpty()) StartAutolaunchDownload(fetch_on_install_url);
  StartUpdateCheck();
}

MainApp::~MainApp() {
  // The window goes first: it still reaches the rest of the application while
  // it closes.
  delete main_window_;
  main_window_ = nullptr;
  delete event_controller_;
  event_controller_ = nullptr;
  // A download still running is stopped off this thread (stopping it waits
  // for its thread); the temporary file it writes goes after it.
  if (autolaunch_downloader_ != nullptr || autolaunch_file_ != nullptr) {
    if (autolaunch_downloader_ != nullptr) disconnect(autolaunch_downloader_, nullptr, this, nullptr);
    FileDownloader* downloader = autolaunch_downloader_;
    QTemporaryFile* file = autolaunch_file_;  // removed as it is deleted
    ThreadReaper::Instance()->Dispose([downloader, file] {
      delete downloader;
      delete file;
    });
    autolaunch_downloader_ = nullptr;
    autolaunch_file_ = nullptr;
  }
  delete document_channel_;
  document_channel_ = nullptr;
  // The threads let go without a wait get a moment to end; what they used is
  // freed after each. One that does not end in time (held by a debugger,
  // starved of the CPU) keeps what it uses, and RunPlayer ends the process
  // without running the static destructors under it.
  if (!ThreadReaper::Instance()->Drain(QDeadlineTimer(kQuitWaitForThreadsMs))) {
    std::fprintf(stderr, "Zorvan Video Player: %d worker thread(s) did not end within %d ms; quitting without them\n",
                 ThreadReaper::Instance()->retired_count(), kQuitWaitForThreadsMs);
  }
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

void MainApp::LoadFile(const QString& path, const QString& type) {
  last_load_request_ = path;
  emit LoadFileRequested(path);
  if (event_controller_ != nullptr) event_controller_->LoadFile(path, type);
}

QString MainApp::TakeFetchOnInstallUrl() {
  QString url;
  FlashSharedObject settings;
  if (settings.Load()) {
    url = settings.value(QStringLiteral("fetchOnInstallUrl")).toString();
    settings.remove(QStringLiteral("fetchOnInstallUrl"));
  }
  settings[QStringLiteral("isInstalled")] = QStringLiteral("true");
  return url;  // the object is written back as it goes out of scope
}

void MainApp::StartAutolaunchDownload(const QString& url) {
  // Any program of this user can write the Flash settings object: the URL
  // must name the video service as a pointer file's movie URL must.
  if (!MovieManagerThread::IsServiceUrl(url, platform::GetDeployment().service_domain)) {
    HandleWarning(kSeverityCaution,
                  tr("The movie left for the player by the web site is not on the video service, "
                     "so it was not downloaded."));
    return;
  }
  autolaunch_file_ = new QTemporaryFile(QDir::tempPath() + QStringLiteral("/kqXXXXXX"));
  autolaunch_file_->open();  // creates it under a unique name
  autolaunch_downloader_ = new FileDownloader(url, autolaunch_file_->fileName());
  // The signal comes from the download's own thread, so the slot runs queued
  // here; a file that cannot be written is reported from inside Start.
  connect(autolaunch_downloader_, &FileDownloader::DownloadFinished, this,
          &MainApp::AutolaunchDownloadFinished);
  autolaunch_downloader_->Start();  // the slot may have deleted it already
}

void MainApp::AutolaunchDownloadFinished(QString error) {
  // Its thread has reported for the last time and only idles: deleting the
  // downloader ends it at once (this slot may run inside the downloader's
  // own Start, so it is deleted here and nowhere else).
  delete autolaunch_downloader_;
  autolaunch_downloader_ = nullptr;
  if (error.isEmpty()) {
    // Opened as a pointer file whatever its name.
    LoadFile(autolaunch_file_->fileName(), QStringLiteral("kqm"));
  } else {
    HandleWarning(kSeverityCaution, error);
  }
}

namespace {

// The signal handler's end of a socket pair whose other end the event loop
// watches: a handler may only write.
int termination_signal_fds[2] = {-1, -1};

void HandleTerminationSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(termination_signal_fds[1], &byte, 1);
}

}  // namespace

void MainApp::QuitOnTerminationSignals() {
  if (termination_signal_fds[0] != -1) return;  // one application object per process
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, termination_signal_fds) != 0) return;
  auto* notifier = new QSocketNotifier(termination_signal_fds[0], QSocketNotifier::Read, this);
  connect(notifier, &QSocketNotifier::activated, this, [this] {
    char bytes[16];
    while (::read(termination_signal_fds[0], bytes, sizeof bytes) > 0) {
    }
    // As the Quit command: the window closes (and keeps the recent files),
    // the loop ends, and the objects save the rest as they are deleted.
    if (main_window_ != nullptr) main_window_->close();
    quit();
  });
  struct sigaction action {};
  action.sa_handler = HandleTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
}

int RunPlayer(int& argc, char** argv) {
  {
    // Decided on the raw arguments, before anything needs a display.
    const CommandLineFlags flags(argc, argv);
    if (flags.install() || flags.uninstall()) return RunInstallerMode(argc, argv);
  }
  int status = 0;
  {
    MainApp app(argc, argv);
    if (app.HandedOffToRunningPlayer()) return 0;
    // The event loop's result is the process's status: 0 after the window
    // closed, 1 after a fatal warning.
    status = app.exec();
    InstallDownloadedUpdate();
  }
  if (ThreadReaper::Instance()->retired_count() > 0) {
    // A thread still runs on what is left allocated for it: the process
    // ends here, without the exit handlers and static destructors.
    std::fflush(nullptr);
    ::_exit(status);
  }
  return status;
}
