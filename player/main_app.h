// The application object: owns the parsed command line and the player window,
// carries the warning channel through which any thread raises an alert, and
// receives the files that a second start of the player hands over.
#pragma once

#include <QApplication>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <atomic>

#include "common/warning_severity.h"

class CommandLineFlags;
class EventController;
class FileDownloader;
class MainWindow;
class QTemporaryFile;
namespace platform {
class DocumentChannel;
}

class MainApp : public QApplication {
  Q_OBJECT

 public:
  // argc and argv must outlive the object. The toolkit takes its own options
  // out of them first; the flags are parsed from what remains.
  MainApp(int& argc, char** argv);
  ~MainApp() override;

  CommandLineFlags* GetCommandLineFlags() const { return command_line_flags_; }
  EventController* GetEventController() const { return event_controller_; }
  MainWindow* GetMainWindow() const { return main_window_; }

  // True when this start handed its files to the player already running; it
  // then built nothing else and the process should end with 0.
  bool HandedOffToRunningPlayer() const { return handed_off_; }

  // The warning channel. Any thread; the alert is shown later, on the main
  // thread, one at a time in the order raised.
  void HandleWarning(int severity, const QString& message);

  // The file most recently asked to be opened (from the command line or the
  // open-documents channel); empty when none.
  const QString& LastLoadRequest() const { return last_load_request_; }

 signals:
  void HandleWarningSignal(int severity, const QString& message);
  // Emitted for every file asked to be opened, in order.
  void LoadFileRequested(const QString& path);

 private slots:
  void HandleWarningSlot(int severity, const QString& message);
  // End of the fetch-on-install download: opens the fetched pointer file, or
  // shows the download's error.
  void AutolaunchDownloadFinished(QString error);

 private:
  // SIGTERM and SIGINT (logout, kill, Ctrl+C) end the player through its
  // event loop, as the Quit command does, so that what it saves at exit is
  // saved.
  void QuitOnTerminationSignals();
  void ShowWarning(int severity, const QString& message);
  // Opens each file in turn; the last one stays open.
  void OpenDocumentsHandler(const QStringList& paths);
  void LoadFile(const QString& path, const QString& type = QString());
  // Takes and removes the URL that the service's web site left in the Flash
  // settings object for the first start, and records that the player is
  // installed. Empty when there is no URL or the object could not be read.
  static QString TakeFetchOnInstallUrl();
  // Downloads the pointer file at `url` into a temporary file and opens it.
  void StartAutolaunchDownload(const QString& url);

  CommandLineFlags* command_line_flags_ = nullptr;
  EventController* event_controller_ = nullptr;
  MainWindow* main_window_ = nullptr;
  platform::DocumentChannel* document_channel_ = nullptr;  // child of this
  // The fetch-on-install download: the temporary file stays until the
  // application goes away; the downloader only while it runs.
  QTemporaryFile* autolaunch_file_ = nullptr;
  FileDownloader* autolaunch_downloader_ = nullptr;
  bool handed_off_ = false;
  QString last_load_request_;
  // Warnings raised while an alert is up wait here. Main thread only.
  bool showing_warning_ = false;
  bool fatal_shown_ = false;
  QList<QPair<int, QString>> pending_warnings_;
};

// The one MainApp, from any thread; null before it is built, after it is
// destroyed and in the installer modes.
MainApp* GetMainApp();

// The player's entry: decides the mode, runs the event loop and returns the
// process's exit status (1 after a fatal warning).
int RunPlayer(int& argc, char** argv);
