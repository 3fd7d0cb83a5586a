// Memory of the update engine's download against a hostile update service.
//
// The check reply of the local update service announces a download of
// 999999999999999 bytes and names an endless chunked body. The engine must
// stop at its cap of 200000000 bytes, with the body written to a file as it
// arrives, so that the process's memory stays flat. Prints the bytes received
// when the download ended, the state it ended in, the wall time, and the
// growth of VmRSS and of the peak VmHWM (from /proc/self/status) over their
// level before the check (goal: < 50 MB). Beside it, in the same run, curl
// writes the same 200000000 bytes of the same service to a file: the speed
// reference for writing the body to disk.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

#include "Shared/AutoUpdate/ZRAutoUpdate.h"
#include "tests/support/test_service_client.h"

namespace {

// kB from a line of /proc/self/status.
long StatusKb(const char* key) {
  QFile file(QStringLiteral("/proc/self/status"));
  if (!file.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : file.readAll().split('\n')) {
    if (line.startsWith(key)) return line.mid(int(qstrlen(key))).trimmed().split(' ').first().toLong();
  }
  return -1;
}

// Starts a new peak: VmHWM becomes the current RSS.
void ResetPeakRss() {
  QFile file(QStringLiteral("/proc/self/clear_refs"));
  if (file.open(QIODevice::WriteOnly)) file.write("5");
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"}) qunsetenv(name);
  // The partial download goes to the update folder under this data home.
  QTemporaryDir home;
  if (!home.isValid()) return 1;
  qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));

  TestServiceClient service;
  if (!service.StartUpdateService()) {
    std::fprintf(stderr, "test service: %s\n", qPrintable(service.error()));
    return 1;
  }
  const QString endless =
      service.Url(QStringLiteral("http"), QStringLiteral("/bytes/999999999999999?chunked=1&chunk=65536"));
  if (!service.Post(QStringLiteral("/_update/check"),
                    {{"body", QStringLiteral("version: 999.0\nurl: %1\nlaunch-target-size: 999999999999999\n"
                                             "signature: 00\n")
                                  .arg(endless)}})) {
    std::fprintf(stderr, "could not script the update service\n");
    return 1;
  }

  ZRAutoUpdate* engine = ZRAutoUpdate::sharedAutoUpdate();
  engine->setShouldDeferInstallation(true);
  qint64 most_received = 0;  // bytes
  QObject::connect(engine, &ZRAutoUpdate::downloadDataReceived, engine,
                   [&] { most_received = std::max(most_received, engine->downloadedBytes()); });
  int final_state = -1;
  QObject::connect(engine, &ZRAutoUpdate::processDidFinish, &app, [&] {
    final_state = engine->updateState();
    app.quit();
  });

  ResetPeakRss();
  const long rss_before = StatusKb("VmRSS:");
  QElapsedTimer clock;
  clock.start();
  engine->startUpdateCheckWithVersionCheckURL(QUrl(service.Url(QStringLiteral("http"), QStringLiteral("/updatecheck_mac"))),
                                              1);
  app.exec();
  const double ours_ms = double(clock.nsecsElapsed()) / 1e6;
  const long peak_growth = StatusKb("VmHWM:") - rss_before;
  const long rss_growth = StatusKb("VmRSS:") - rss_before;

  // The reference: curl writes as many bytes of the same service to a file.
  const QString curl_file = home.filePath(QStringLiteral("curl.out"));
  QProcess curl;
  clock.restart();
  curl.start(QStringLiteral("curl"),
             {QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-o"), curl_file,
              service.Url(QStringLiteral("http"),
                          QStringLiteral("/bytes/%1?chunked=1&chunk=65536").arg(ZRAutoUpdate::kMaximumBodySize))});
  const bool curl_ok = curl.waitForFinished(300000) && curl.exitCode() == 0;
  const double curl_ms = double(clock.nsecsElapsed()) / 1e6;
  QFile::remove(curl_file);

  std::printf("update download, announced 999999999999999 bytes, endless chunked body over loopback:\n");
  std::printf("  ended in state %d after %lld bytes (cap %lld), %.0f ms; curl, %lld bytes to a file: %.0f ms "
              "(ratio %.2fx)\n",
              final_state, static_cast<long long>(most_received), static_cast<long long>(ZRAutoUpdate::kMaximumBodySize),
              ours_ms, static_cast<long long>(ZRAutoUpdate::kMaximumBodySize), curl_ok ? curl_ms : -1.0,
              curl_ok ? ours_ms / curl_ms : 0.0);
  std::printf("  memory growth: peak (VmHWM) %.1f MB, resident after (VmRSS) %.1f MB (goal < 50 MB; the body "
              "held in memory would be %.1f MB)\n",
              peak_growth / 1024.0, rss_growth / 1024.0, ZRAutoUpdate::kMaximumBodySize / 1048576.0);
  const bool ok = final_state == ZRAutoUpdate::kDownloadEndedWithoutResult &&
                  most_received <= ZRAutoUpdate::kMaximumBodySize && peak_growth < 50 * 1024;
  return ok ? 0 : 1;
}
