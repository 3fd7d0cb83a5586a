// The player's entry with alerts captured on standard output, and a fatal
// warning raised from a worker thread as soon as its event loop runs.
#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <cstdio>

#include "platform/alerts.h"
#include "player/main_app.h"

namespace {

QThread* worker = nullptr;

void RaiseFatalWarningOnceRunning() {
  QTimer::singleShot(0, [] {
    worker = QThread::create([] { GetMainApp()->HandleWarning(kSeverityFatal, QStringLiteral("Fatal test")); });
    worker->start();
  });
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(RaiseFatalWarningOnceRunning)

int main(int argc, char** argv) {
  platform::SetAlertFunction([](platform::AlertKind kind, const QString& title, const QString& message) {
    std::printf("alert kind=%d title=%s message=%s gui=%d\n", static_cast<int>(kind), qPrintable(title),
                qPrintable(message), QThread::currentThread() == qApp->thread() ? 1 : 0);
    std::fflush(stdout);
  });
  const int status = RunPlayer(argc, argv);
  if (worker != nullptr) {
    worker->wait();
    delete worker;
  }
  return status;
}
