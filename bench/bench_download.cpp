// Download throughput and memory of DownloadThread beside curl.
//
// Fetches 200 MB from the local test service over loopback (HTTP, then HTTPS
// with the test CA) with a DownloadThread whose receiver reads and counts
// every byte as it arrives, and with `curl -o /dev/null` on the same URL in
// the same run. Prints the median wall time of each (9 runs, alternating;
// the range of ours beside it), their ratio (goal: at most 1.1), and the
// peak resident memory of the downloading
// process over its level before the download (goal: flat, a few MB for the
// client's read buffer; a 200 MB body must not be held).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <vector>

#include "common/download_thread.h"
#include "tests/support/test_service_client.h"

namespace {

qint64 kSize = 200LL * 1024 * 1024;  // bytes; 1 for the per-request cost
int kRuns = 9;

class Counter : public DownloaderInterface {
 public:
  void HandleDownloadedPackets(HttpClient* http, const HttpResponseHeader&) override {
    char buffer[64 * 1024];
    qint64 n;
    while ((n = http->read(buffer, sizeof buffer)) > 0) bytes_ += n;
  }
  void HandleDownloadFinished(HttpClient* http, int result) override {
    std::lock_guard lock(mutex_);
    result_ = result;
    error_ = http->errorString();
    done_.notify_all();
  }
  int Wait() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return result_ >= 0; });
    return result_;
  }
  qint64 bytes() const { return bytes_; }  // read after Wait()
  QString error() const { return error_; }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  int result_ = -1;
  qint64 bytes_ = 0;  // download thread only until finished
  QString error_;
};

// kB from a line of /proc/self/status.
long StatusKb(const char* key) {
  QFile file(QStringLiteral("/proc/self/status"));
  if (!file.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : file.readAll().split('\n')) {
    if (line.startsWith(key)) return line.mid(static_cast<int>(qstrlen(key))).trimmed().split(' ').first().toLong();
  }
  return -1;
}

// Starts a new peak: VmHWM becomes the current RSS.
void ResetPeakRss() {
  QFile file(QStringLiteral("/proc/self/clear_refs"));
  if (file.open(QIODevice::WriteOnly)) file.write("5");
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Figures {
  double ours_ms;  // median
  double ours_min_ms;
  double ours_max_ms;
  double curl_ms;  // median
  long peak_growth_kb;
};

bool Measure(const QString& url, const QString& cacert, Figures* figures) {
  std::vector<double> ours, curl;
  long growth = 0;
  for (int run = 0; run < kRuns; ++run) {
    {
      ResetPeakRss();
      const long before = StatusKb("VmRSS:");
      Counter counter;
      QElapsedTimer clock;
      clock.start();
      DownloadThread thread(&counter, url);
      thread.SetTimeout(60000);
      thread.start();
      const int result = counter.Wait();
      ours.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
      if (result != kDownloadOk || counter.bytes() != kSize) {
        std::fprintf(stderr, "download failed: result %d, %lld bytes, %s\n", result,
                     static_cast<long long>(counter.bytes()), qPrintable(counter.error()));
        return false;
      }
      growth = std::max(growth, StatusKb("VmHWM:") - before);
    }
    {
      QProcess process;
      QStringList args{QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-o"),
                       QStringLiteral("/dev/null"), url};
      if (!cacert.isEmpty()) args << QStringLiteral("--cacert") << cacert;
      QElapsedTimer clock;
      clock.start();
      process.start(QStringLiteral("curl"), args);
      if (!process.waitForFinished(120000) || process.exitCode() != 0) {
        std::fprintf(stderr, "curl failed\n");
        return false;
      }
      curl.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    }
  }
  figures->ours_ms = Median(ours);
  figures->ours_min_ms = *std::min_element(ours.begin(), ours.end());
  figures->ours_max_ms = *std::max_element(ours.begin(), ours.end());
  figures->curl_ms = Median(curl);
  figures->peak_growth_kb = growth;
  return true;
}

}  // namespace

// Usage: bench_download [http|https|both] [runs]. One listener alone is
// handy under a profiler.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QByteArray only = argc > 1 ? QByteArray(argv[1]) : QByteArray("both");
  if (argc > 2) kRuns = std::max(1, QByteArray(argv[2]).toInt());
  std::vector<const char*> listeners;
  for (const char* name : {"http", "https"}) {
    if (only == "both" || only == name) listeners.push_back(name);
  }
  for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"}) {
    qunsetenv(name);
  }
  TestServiceClient service;
  if (!service.Start()) {
    std::fprintf(stderr, "test service: %s\n", qPrintable(service.error()));
    return 1;
  }
  qputenv("ZORVAN_RESOURCES_DIR", service.Dir().toUtf8());
  bool ok = true;
  // The fixed cost of one request (thread, client, connection): 1 byte.
  kSize = 1;
  for (const char* listener : listeners) {
    Figures f{};
    const bool https = QByteArray(listener) == "https";
    if (!Measure(service.Url(QLatin1String(listener), QStringLiteral("/bytes/1")),
                 https ? service.Dir() + QStringLiteral("/videocert.pem") : QString(), &f)) {
      ok = false;
      continue;
    }
    std::printf("%-5s  1 byte: ours %6.1f ms, curl %6.1f ms (per-request cost)\n", listener,
                f.ours_ms, f.curl_ms);
  }
  kSize = 200LL * 1024 * 1024;
  const QString path = QStringLiteral("/bytes/%1").arg(kSize);

  std::printf("DownloadThread vs curl: %lld MB over loopback from tools/test_service.py, "
              "median of %d runs each, alternating\n",
              static_cast<long long>(kSize >> 20), kRuns);
  for (const char* listener : listeners) {
    Figures f{};
    const bool https = QByteArray(listener) == "https";
    if (!Measure(service.Url(QLatin1String(listener), path),
                 https ? service.Dir() + QStringLiteral("/videocert.pem") : QString(), &f)) {
      ok = false;
      continue;
    }
    std::printf("%-5s  ours %8.1f ms (%6.1f MB/s, runs %.0f..%.0f)  curl %8.1f ms  "
                "ratio %.2fx (goal <= 1.10)  peak RSS growth %ld kB\n",
                listener, f.ours_ms, (kSize / 1048576.0) / (f.ours_ms / 1000.0), f.ours_min_ms,
                f.ours_max_ms, f.curl_ms, f.ours_ms / f.curl_ms, f.peak_growth_kb);
  }
  return ok ? 0 : 1;
}
