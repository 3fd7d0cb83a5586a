#include "player/url_launcher.h"

#include <QDebug>

#include "common/thread_reaper.h"
#include "common/warning_channel.h"
#include "platform/alerts.h"
#include "platform/browser.h"

UrlThread::UrlThread(const std::string& url) : url_(url) {}

bool UrlThread::IsCommandEmpty() {
  BuildCommand();
  return command_.empty();
}

void UrlThread::BuildCommand() {
  if (command_built_) return;
  command_built_ = true;
  command_ = platform::FindBrowserLauncher().toStdString();
}

void UrlThread::run() {
  if (command_.empty()) return;
  // The URL is one element of the argument list, so whatever characters it
  // holds reach xdg-open unchanged and no shell interprets them.
  platform::RunBrowserLauncher(QString::fromStdString(command_), QString::fromLatin1(url_));
}

UrlLauncher* UrlLauncher::Instance() {
  static UrlLauncher* instance = new UrlLauncher;  // never deleted
  return instance;
}

void UrlLauncher::OpenUrl(const QString& url) {
  UrlLauncher* launcher = Instance();
  // Characters outside Latin-1 become "?".
  auto* thread = new UrlThread(url.toLatin1().toStdString());
  if (thread->IsCommandEmpty()) {
    delete thread;
    RaiseWarning(kSeverityCaution, tr("Unable to open browser"));
    return;
  }
  connect(thread, &QThread::finished, launcher, &UrlLauncher::HandleThreadFinished);
  launcher->threads_.insert(thread);
  thread->start(QThread::InheritPriority);
}

int UrlLauncher::RunningThreadCount() { return static_cast<int>(Instance()->threads_.size()); }

void UrlLauncher::HandleThreadFinished() {
  auto* thread = qobject_cast<UrlThread*>(sender());
  if (thread == nullptr || !threads_.remove(thread)) return;
  qDebug("deleting thread");
  // finished() is emitted from the thread itself a moment before it ends; the
  // reaper deletes it once it has, without a wait here.
  ThreadReaper::Instance()->Retire(thread);
}

void OpenUrlInDefaultBrowser(const QString& url) { platform::StartBrowserLauncherDetached(url); }

void ShowStandardAlert(int alert_type, const QString& title, const QString& message) {
  platform::AlertKind kind = platform::AlertKind::kPlain;
  switch (alert_type) {
    case 0:
      kind = platform::AlertKind::kStop;
      break;
    case 1:
      kind = platform::AlertKind::kNote;
      break;
    case 2:
      kind = platform::AlertKind::kCaution;
      break;
    default:
      break;
  }
  platform::ShowAlert(kind, title, message);
}
