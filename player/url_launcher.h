// Opening service pages in the default browser without blocking the GUI, and
// the platform's standard alert.
#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QThread>

#include <string>

// One URL opened by running xdg-open on a short-lived thread. Has no parent;
// whoever starts it deletes it once it has finished.
class UrlThread : public QThread {
  Q_OBJECT

 public:
  explicit UrlThread(const std::string& url);

  // Builds the command when it is not yet built and tells whether it is empty,
  // that is whether there is no way to open the URL here (no xdg-open).
  bool IsCommandEmpty();
  // Builds command_ once.
  void BuildCommand();

 protected:
  // Runs the command, when there is one, and waits for it to end.
  void run() override;

 private:
  std::string url_;      // the URL as Latin-1 text
  std::string command_;  // path of xdg-open, which gets url_ as its one argument; empty when missing
  bool command_built_ = false;
};

// The process's one launcher of URL threads; made on first use, never deleted.
// GUI thread only.
class UrlLauncher : public QObject {
  Q_OBJECT

 public:
  // Opens url in the default browser in the background. Without a way to open
  // it, raises the caution "Unable to open browser" through the warning channel.
  static void OpenUrl(const QString& url);

  // Threads started and not yet finished.
  static int RunningThreadCount();

 private slots:
  void HandleThreadFinished();

 private:
  UrlLauncher() = default;
  static UrlLauncher* Instance();

  QSet<UrlThread*> threads_;
};

// Asks the desktop to open url on the calling thread, without waiting for the
// browser. Reports nothing when that fails.
void OpenUrlInDefaultBrowser(const QString& url);

// The standard modal alert: alert_type 0 stop, 1 note, 2 caution, 3 plain;
// title is the main text, message the informative text; one "OK" button.
// Returns when dismissed. GUI thread. Texts are shown as given.
void ShowStandardAlert(int alert_type, const QString& title, const QString& message);
