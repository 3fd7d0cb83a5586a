/*
 * Checks a web service for a newer version of the running application, downloads the offered
 * payload, verifies its RSA signature over a SHA-1 digest, and hands it to ZRUpdateInstaller. A
 * check builds a query URL carrying system and client parameters, and the plain-text "key: value"
 * reply is parsed into a map. When that reply offers a newer version, a second connection streams
 * the body through a DownloadSink, which hashes it and writes it to a partial file in the
 * application's update folder. Both connections report through the same four handlers, which tell
 * the check from the download by comparing the sender with the two owned connections. A verified
 * body is renamed into place beside a stored response plist, which installApplicationUpgrade later
 * reads, checking the unpacked payload again before it installs.
 */
#include "Shared/AutoUpdate/ZRAutoUpdate.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSettings>
#include <QStringDecoder>
#include <QUuid>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "Shared/AutoUpdate/ZRPropertyList.h"
#include "Shared/AutoUpdate/ZRUpdateInstaller.h"
#include "Shared/AutoUpdate/ZRUpdateLocations.h"
#include "Shared/Logging/ZRLog.h"
#include "Shared/String/ZRStringPathAdditions.h"
#include "Shared/URLConnection/ZRModalSafeURLConnection.h"
#include "Shared/UnitTesting/UnitTestingUtilities.h"
#include "platform/deployment.h"

namespace {

// The stored reply's file name in the update folder; IsAcceptablePayloadName refuses it, so a
// payload can never overwrite it.
const QString kResponsePlistName = QStringLiteral("response.plist");
// The download's body while it arrives, in the update folder; renamed to the
// payload's name once verified. A new download truncates a file left by a
// process that ended during its download.
const QString kPartialDownloadName = QStringLiteral(".download-in-progress");
// Extra key in the response map holding the size as a number; once present,
// connectionDidReceiveResponse leaves it alone instead of filling it from the announced length.
const QString kSizeNumberKey = QStringLiteral("_launch-target-size-num_");
// Key in the stored plist that names the payload file; it takes the place of "url", so later
// readers find the file by name inside the update folder.
const QString kLaunchTargetKey = QStringLiteral("launch-target");

// Only useAutoClientID writes through this, and it first checks that ZRUserDefaultsFilePath is
// nonempty.
QSettings UserDefaults() { return QSettings(ZRUserDefaultsFilePath(), QSettings::IniFormat); }

// Returns the value only when it is stored as a string; a missing file path, a missing key or a
// value of another type all give an empty string, which the callers here treat as "not set".
QString UserDefaultString(const char* key) {
  const QString file = ZRUserDefaultsFilePath();
  if (file.isEmpty()) return QString();
  const QSettings defaults(file, QSettings::IniFormat);
  const QVariant value = defaults.value(QLatin1String(key));
  return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

// The host lies inside the maker's domain: it ends with "." and the domain.
bool IsInsideMakerDomain(const QUrl& url) {
  const QString domain = platform::GetDeployment().maker_domain;
  if (domain.isEmpty()) return false;
  // The leading dot matters: with domain "example.com", "dl.example.com" passes, but "example.com"
  // itself and "badexample.com" do not.
  return url.host().endsWith(QLatin1Char('.') + domain, Qt::CaseInsensitive);
}

// NSScanner-like reading of a leading integer: blanks, an optional sign,
// digits; saturated. False when no digit follows.
bool ScanInteger(const QString& text, int* pos, qint64* value) {
  // Works on a local copy and writes back only on success, so a failed scan leaves the caller's
  // position untouched.
  int i = *pos;
  while (i < text.size() && (text[i] == QLatin1Char(' ') || text[i] == QLatin1Char('\t'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+'))) {
    negative = text[i] == QLatin1Char('-');
    ++i;
  }
  const int digits_start = i;
  qint64 result = 0;
  while (i < text.size() && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9')) {
    const int digit = text[i].unicode() - '0';
    // Saturation check, worked through: with result 922337203685477580 and digit 8,
    // (LLONG_MAX-8)/10 is 922337203685477579, which is smaller, so the result becomes LLONG_MAX;
    // with digit 7 the bound equals result and 9223372036854775807 is computed exactly.
    result = result > (LLONG_MAX - digit) / 10 ? LLONG_MAX : result * 10 + digit;
    ++i;
  }
  // A sign or blanks with no digit after them, as in "-x", fail and leave *value unchanged.
  if (i == digits_start) return false;
  *value = negative ? -result : result;
  *pos = i;
  return true;
}

// The kernel's release numbers ("6.1.0-18-amd64" gives 6, 1, 0); parts that
// are missing count 0.
void SystemVersion(int* major, int* minor, int* bugfix) {
  *major = *minor = *bugfix = 0;
  struct utsname name;
  // When uname fails, all three parts stay 0.
  if (uname(&name) != 0) return;
  const QString release = QString::fromLatin1(name.release);
  int* parts[] = {major, minor, bugfix};
  int pos = 0;
  // A part is read only after a "."; "6.1.0-18-amd64" stops at the "-" after 0, and "5.15" leaves
  // bugfix at 0.
  for (int* part : parts) {
    qint64 value = 0;
    if (!ScanInteger(release, &pos, &value)) break;
    *part = int(std::clamp<qint64>(value, 0, INT_MAX));
    if (pos >= release.size() || release[pos] != QLatin1Char('.')) break;
    ++pos;
  }
}

// The repeating timer used when no timerFactory_ is set; the connection uses timer_ as its
// context, so destroying this object also disconnects fire.
class QTimerRepeatingTimer : public ZRRepeatingTimer {
 public:
  void start(std::chrono::milliseconds period, std::function<void()> fire) override {
    QObject::connect(&timer_, &QTimer::timeout, &timer_, std::move(fire));
    timer_.start(period);
  }

 private:
  QTimer timer_;
};

// A payload name that can only name a file inside the update folder.
bool IsAcceptablePayloadName(const QString& name) {
  // Rejects empty names, "." and "..", the two file names this code keeps in the folder, either
  // kind of slash and control characters, so folder + "/" + name always names a direct child of
  // the folder.
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
  if (name == kResponsePlistName || name == kPartialDownloadName) return false;
  for (const QChar c : name) {
    if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 || c.unicode() == 0x7f) return false;
  }
  return true;
}

}  // namespace

// The instance is made on the first call, under a mutex, so concurrent first calls share one
// instance; it is never deleted.
ZRAutoUpdate* ZRAutoUpdate::sharedAutoUpdate() {
  static QMutex lock;
  static ZRAutoUpdate* instance = nullptr;  // lives until the process ends
  QMutexLocker locker(&lock);
  if (instance == nullptr) instance = new ZRAutoUpdate;
  return instance;
}

// Streams a download body into a partial file while computing its SHA-1. failed_ records any
// setup, hash or write error and makes commitTo refuse. Unless commitTo succeeded, the destructor
// removes the partial file.
class ZRAutoUpdate::DownloadSink {
 public:
  // Opens (truncating) the partial file in `folder`; without a folder, or
  // when it cannot be opened, the body is only hashed and cannot be stored.
  explicit DownloadSink(const QString& folder) : folder_(folder), digest_(EVP_MD_CTX_new()) {
    // A failed digest setup still lets the file be written, but commitTo will refuse it and
    // finalDigest returns empty.
    if (digest_ == nullptr || EVP_DigestInit_ex(digest_, EVP_sha1(), nullptr) != 1) failed_ = true;
    if (!folder.isEmpty()) {
      file_.setFileName(folder + QLatin1Char('/') + kPartialDownloadName);
      if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate)) failed_ = true;
    } else {
      failed_ = true;
    }
  }
  ~DownloadSink() {
    EVP_MD_CTX_free(digest_);
    if (!committed_) {
      file_.close();
      file_.remove();
    }
  }
  DownloadSink(const DownloadSink&) = delete;
  DownloadSink& operator=(const DownloadSink&) = delete;

  void append(const QByteArray& data) {
    bytes_ += data.size();
    // bytes_ counts every chunk even after a failure, because the body cap in
    // connectionDidReceiveData depends on it.
    if (digest_ != nullptr && EVP_DigestUpdate(digest_, data.constData(), size_t(data.size())) != 1) failed_ = true;
    if (file_.isOpen() && file_.write(data) != data.size()) failed_ = true;
  }
  qint64 bytes() const { return bytes_; }
  // The SHA-1 digest of everything appended; empty when it could not be made.
  QByteArray finalDigest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The digest is finalized once per sink, in handleDownloadComplete.
    if (digest_ == nullptr || EVP_DigestFinal_ex(digest_, digest, &length) != 1) return QByteArray();
    return QByteArray(reinterpret_cast<const char*>(digest), int(length));
  }
  // Puts the whole body on disk under `path`, replacing what was there in one
  // step. False when any write failed.
  bool commitTo(const QString& path) {
    // Flushing Qt's buffer and calling fsync before the rename ensures the file that appears under
    // the final name holds the whole body on disk.
    if (failed_ || !file_.isOpen() || !file_.flush() || ::fsync(file_.handle()) != 0) return false;
    file_.close();
    // Both names lie in one folder (handleDownloadComplete checks this), so the POSIX rename
    // replaces any older file of that name in a single step.
    if (std::rename(QFile::encodeName(file_.fileName()).constData(), QFile::encodeName(path).constData()) != 0) {
      return false;
    }
    // Keeps the destructor from closing and removing a file that now lives under its final name.
    committed_ = true;
    return true;
  }
  QString folder() const { return folder_; }

 private:
  const QString folder_;
  QFile file_;
  EVP_MD_CTX* digest_;
  qint64 bytes_ = 0;
  bool failed_ = false;
  bool committed_ = false;
};

void ZRAutoUpdate::DownloadSinkRelease::operator()(DownloadSink* sink) const {
  // The folder is read before the sink is deleted, because it cannot be read afterwards.
  const QString folder = sink->folder();
  delete sink;
  // The folders made for a download that stored nothing go again (rmdir
  // removes only empty ones).
  if (!folder.isEmpty()) {
    // First the per-application folder, then its parent; each goes only when empty.
    QDir().rmdir(folder);
    QDir().rmdir(QFileInfo(folder).path());
  }
}

// publicKey_ holds the key in DER form; when the PEM file cannot be read it is empty, and then no
// download or install is ever verified.
ZRAutoUpdate::ZRAutoUpdate()
    : publicKey_(publicKeyFromPEMFile(platform::GetDeployment().update_public_key_file)) {
  // A download still running when the application quits ends here, so that
  // its partial file does not stay behind.
  if (QCoreApplication* app = QCoreApplication::instance()) {
    connect(app, &QCoreApplication::aboutToQuit, this, [this] {
      // Uses this as the context, so the handler goes away along with this object.
      if (downloadConnection_) cleanupDownloadProcess();
    });
  }
}

ZRAutoUpdate::~ZRAutoUpdate() = default;

void ZRAutoUpdate::ConnectionRelease::operator()(ZRModalSafeURLConnection* connection) const {
  // Cancelling first stops further signals. deleteLater defers the deletion to the event loop, so
  // a reset made inside one of this connection's own signal handlers does not destroy it while it
  // is still emitting.
  connection->cancel();
  connection->deleteLater();
}

int ZRAutoUpdate::compareVersion(const QString& a, const QString& b) {
  auto parts = [](const QString& version) {
    std::array<qint64, 4> numbers{0, 0, 0, 0};
    int pos = 0;
    for (qint64& number : numbers) {
      if (!ScanInteger(version, &pos, &number)) break;
      if (pos < version.size() && version[pos] == QLatin1Char('.')) ++pos;
    }
    return numbers;
  };
  const auto pa = parts(a);
  const auto pb = parts(b);
  for (int i = 0; i < 4; ++i) {
    if (pa[i] < pb[i]) return -1;
    if (pa[i] > pb[i]) return 1;
  }
  return 0;
}

// Each entry is "key: value". The key runs to the next colon, even across a line break, and is
// lowercased but not trimmed at its end; the value runs to the end of its line. Parsing stops at
// the first empty key or value and keeps the entries read so far, and a repeated key keeps its
// last value. For example, "Version: 2.1\nURL: app.run\n" gives {"version": "2.1", "url":
// "app.run"}. A reply that yields no entries gives nullopt.
std::optional<QVariantMap> ZRAutoUpdate::dictionaryForResponseString(const QString& text) {
  auto is_space = [](QChar c) { return c.isSpace(); };
  QVariantMap dictionary;
  int pos = 0;
  const int n = int(text.size());
  for (;;) {
    while (pos < n && is_space(text[pos])) ++pos;
    int colon = int(text.indexOf(QLatin1Char(':'), pos));
    if (colon < 0) colon = n;
    const QString key = text.mid(pos, colon - pos);
    if (key.isEmpty()) break;
    // Without a colon the rest of the text becomes the key, pos moves to the end, the value is
    // empty, and the loop ends.
    pos = colon < n ? colon + 1 : n;
    while (pos < n && is_space(text[pos])) ++pos;
    int end = pos;
    while (end < n && text[end] != QLatin1Char('\r') && text[end] != QLatin1Char('\n')) ++end;
    const QString value = text.mid(pos, end - pos);
    if (value.isEmpty()) break;
    pos = end;
    dictionary.insert(key.toLower(), value);
  }
  if (dictionary.isEmpty()) return std::nullopt;
  return dictionary;
}

QString ZRAutoUpdate::currentlyRunningAppVersion() const {
  // A stored "UpdateFromVersion" takes the place of the bundle's version both in requests and in
  // comparisons.
  const QString from = UserDefaultString("UpdateFromVersion");
  if (!from.isEmpty()) return from;
  return existingBundle().shortVersionString;
}

ZRBundle ZRAutoUpdate::existingBundle() const {
  return existingBundle_ ? *existingBundle_ : ZRBundle::mainBundle();
}

// Busy while a check connection is held, a download is running or an install is under way.
bool ZRAutoUpdate::isBusy() const { return upgradeRequestConnection_ || downloadConnection_ || isInstalling_; }

QString ZRAutoUpdate::availableVersion() const { return serverResponse().value(QStringLiteral("version")).toString(); }

QString ZRAutoUpdate::availableVersionDescription() const {
  return serverResponse().value(QStringLiteral("description")).toString();
}

QString ZRAutoUpdate::availableVersionInfoURLString() const {
  return serverResponse().value(QStringLiteral("about-url")).toString();
}

void ZRAutoUpdate::useAutoClientID() {
  // An ID set earlier is kept. Otherwise a stored ID is reused; failing that, a new upper-case
  // UUID is made and stored, but only when a defaults file exists.
  if (!clientID_.isEmpty()) return;
  const QString stored = UserDefaultString("ZRAutoUpdateClientID");
  if (!stored.isEmpty()) {
    clientID_ = stored;
    return;
  }
  clientID_ = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
  if (!ZRUserDefaultsFilePath().isEmpty()) UserDefaults().setValue(QStringLiteral("ZRAutoUpdateClientID"), clientID_);
}

QString ZRAutoUpdate::upgradeHostStringForRequestType(int type) const {
  const QString hosts = UserDefaultString("UpdateHost");
  if (hosts.isEmpty()) return QString();
  const QStringList parts = hosts.split(QLatin1Char(','));
  // "a" serves both kinds of request; "a,b" sends checks to a and downloads to b; three or more
  // names give no override.
  if (parts.size() == 1) return parts[0];
  if (parts.size() == 2) return type == kVersionCheckRequest ? parts[0] : parts[1];
  return QString();
}

// Replaces the host text wherever it occurs in the encoded URL. The result must parse strictly and
// lie inside the maker's domain; otherwise the original URL is kept and the rejection is logged.
QUrl ZRAutoUpdate::URLWithFixedHost(const QUrl& url, int type) const {
  const QString host = upgradeHostStringForRequestType(type);
  if (host.isEmpty() || url.host().isEmpty()) return url;
  QString text = url.toString(QUrl::FullyEncoded);
  text.replace(url.host(QUrl::FullyEncoded), host);
  const QUrl fixed(text, QUrl::StrictMode);
  if (fixed.isValid() && IsInsideMakerDomain(fixed)) return fixed;
  ZRLog(7, "ZRAutoUpdate: fixed URL %@ isn't inside %@", fixed.toString(), platform::GetDeployment().maker_domain);
  return url;
}

void ZRAutoUpdate::startUpdateCheckWithVersionCheckURL(const QUrl& url, int reason) {
  // Any earlier check or download ends first, emitting processDidFinish if one was running, before
  // processWillStart is emitted for this one.
  cleanupDownloadProcess();
  QUrl check_url = url;
  const QString replacement = UserDefaultString("UpdateURL");
  if (!replacement.isEmpty()) {
    const QUrl parsed(replacement, QUrl::StrictMode);
    // A stored "UpdateURL" replaces the given URL only when it is valid and lies inside the
    // maker's domain.
    if (parsed.isValid() && IsInsideMakerDomain(parsed)) check_url = parsed;
  }
  // Kept after the host fix; timerFired repeats checks with it, and relative download URLs resolve
  // against it.
  versionCheckURL_ = URLWithFixedHost(check_url, kVersionCheckRequest);
  updateReason_ = reason;
  initiateRequest(requestForURL(versionCheckURL_));
}

void ZRAutoUpdate::startUpdateCheckWithVersionCheckURLPeriod(const QUrl& url, double period) {
  // NaN or a period of 0 or less stops the timer. A negative or NaN period returns without a
  // check. A period of 0 runs one check with no timer, and a positive period runs a check and then
  // repeats it; for example, 3600 gives a 3600000 ms timer.
  if (period <= 0 || std::isnan(period)) updateCheckTimer_.reset();
  if (!(period >= 0)) return;
  startUpdateCheckWithVersionCheckURL(url, 1);
  if (period > 0) {
    // s to ms, at least 1 ms (0 would fire without pause) and at most what a
    // timer can hold (about 24.8 days).
    const double ms = std::clamp(std::round(period * 1000.0), 1.0, double(INT_MAX));
    // Assigning here destroys any previous timer, so only one timer fires at a time.
    updateCheckTimer_ = timerFactory_ ? timerFactory_() : std::make_unique<QTimerRepeatingTimer>();
    updateCheckTimer_->start(std::chrono::milliseconds(qint64(ms)), [this] { timerFired(); });
  }
}

void ZRAutoUpdate::timerFired() {
  if (isBusy()) {
    ZRLog(5, "ZRAutoUpdate: could not run periodic check because upgrade system is busy");
    return;
  }
  // Repeats with the stored URL, which passes through the "UpdateURL" and host override once more.
  startUpdateCheckWithVersionCheckURL(versionCheckURL_, 1);
}

QNetworkRequest ZRAutoUpdate::requestForURL(const QUrl& url) const {
  // Each parameter as key=value, strings percent-escaped in UTF-8; the first
  // joins with "&" when the URL has a query already, with "?" otherwise.
  QString text = url.toString(QUrl::FullyEncoded);
  // Tracks whether the next parameter still needs the "?" that opens a query.
  bool first = true;
  auto append = [&](const char* key, const auto& value) {
    text += first && !url.hasQuery() ? QLatin1Char('?') : QLatin1Char('&');
    first = false;
    text += QLatin1String(key) + QLatin1Char('=');
    // Chosen at compile time: strings are percent-encoded as UTF-8, and integers are written in
    // decimal.
    if constexpr (std::is_same_v<std::decay_t<decltype(value)>, QString>) {
      text += QString::fromLatin1(QUrl::toPercentEncoding(value));
    } else {
      text += QString::number(value);
    }
  };
  append("auv", QStringLiteral("1"));
  append("r", qint64(updateReason_));
  append("p", QStringLiteral("m"));
  int major = 0, minor = 0, bugfix = 0;
  SystemVersion(&major, &minor, &bugfix);
  append("ma", qint64(major));
  append("mi", qint64(minor));
  append("b", qint64(bugfix));
  append("sp", qint64(0));
  if (isDebugModeRequest_) append("d", QStringLiteral("1"));
  if (!appSignature_.isEmpty()) append("as", appSignature_);
  if (!clientID_.isEmpty()) append("id", clientID_);
  const QString version = currentlyRunningAppVersion();
  if (!version.isEmpty()) append("pv", version);
  // Fixed parameters always come before it, so "&" is the right joiner; the text is inserted as it
  // stands, taken as already encoded.
  if (!additionalQueryParameters_.isEmpty()) text += QLatin1Char('&') + additionalQueryParameters_;

  // The text is already percent-encoded, so fromEncoded keeps the escapes as they are.
  QNetworkRequest request = makeRequest(QUrl::fromEncoded(text.toUtf8()));
  if (!userAgent_.isEmpty()) request.setHeader(QNetworkRequest::UserAgentHeader, userAgent_);
  return request;
}

QNetworkRequest ZRAutoUpdate::makeRequest(const QUrl& url) const {
  QNetworkRequest request(url);
  // Always goes to the network, so every check and download sees the service's current reply.
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  // The timeout is clamped to 1..INT_MAX ms; in Qt a timeout of 0 would disable the timeout.
  request.setTransferTimeout(int(std::clamp<qint64>(requestTimeout_.count(), 1, INT_MAX)));
  return request;
}

// The raw pointer captured in each lambda lets the handlers compare the sender with the owned
// connections. Ownership passes to the caller, and nullptr means the connection could not be made.
std::unique_ptr<ZRModalSafeURLConnection> ZRAutoUpdate::Open(const QNetworkRequest& request) {
  auto connection = ZRModalSafeURLConnection::connectionWithRequest(request);
  if (!connection) return nullptr;
  ZRModalSafeURLConnection* c = connection.get();
  connect(c, &ZRModalSafeURLConnection::didReceiveResponse, this,
          [this, c](int status, qint64 length) { connectionDidReceiveResponse(c, status, length); });
  connect(c, &ZRModalSafeURLConnection::didReceiveData, this,
          [this, c](const QByteArray& data) { connectionDidReceiveData(c, data); });
  connect(c, &ZRModalSafeURLConnection::didFinishLoading, this, [this, c] { connectionDidFinishLoading(c); });
  connect(c, &ZRModalSafeURLConnection::didFailWithError, this, [this, c] { connectionDidFailWithError(c); });
  return connection;
}

void ZRAutoUpdate::initiateRequest(const QNetworkRequest& request) {
  emit processWillStart();
  // Moves ownership into a Connection, whose deleter cancels the connection and defers its
  // deletion.
  upgradeRequestConnection_ = Connection(Open(request).release());
  if (upgradeRequestConnection_) {
    setUpdateState(kChecking);
  } else {
    setUpdateState(kCheckEndedWithoutUpdate);
    cleanupRequestProcess();
  }
}

void ZRAutoUpdate::handleRequestComplete() {
  // The buffer is copied and cleared first. Text that is not valid UTF-8 is treated as no update.
  const QByteArray bytes = downloadedData_;
  downloadedData_.clear();
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = utf8.decode(bytes);
  if (!utf8.hasError()) {
    responseDict_ = dictionaryForResponseString(text);
    // Reset for every reply. "launch-target-size: 1048576" gives 1048576, while an unreadable size
    // gives 0 yet still adds kSizeNumberKey, so the announced length will not fill it later.
    launchTargetSize_ = 0;
    if (responseDict_ && responseDict_->contains(QStringLiteral("launch-target-size"))) {
      int pos = 0;
      qint64 size = 0;
      if (ScanInteger(responseDict_->value(QStringLiteral("launch-target-size")).toString(), &pos, &size)) {
        launchTargetSize_ = size;
      }
      responseDict_->insert(kSizeNumberKey, launchTargetSize_);
    }
    // Serves only as a test that a download request can be built from this reply.
    if (!requestFromResponse()) {
      ZRLog(7, "ZRAutoUpdate: Could not determine download info from server response, response status %d",
            downloadResponseStatus_);
    } else {
      const QString offered = responseDict_->value(QStringLiteral("version")).toString();
      // Only a strictly newer version counts; an equal or older version is logged and ends the
      // check.
      if (compareVersion(currentlyRunningAppVersion(), offered) == -1) {
        setUpdateState(kUpdateAvailable);
        // Returns with responseDict_ kept, so that startDownload or the download started here can
        // use it and the available version can be read.
        if (!shouldWaitForUserToDownload_ && !downloadUpdate()) cleanupRequestProcess();
        return;
      }
      ZRLog(7, "ZRAutoUpdate: response version (%@) not older than current (%@)", offered,
            currentlyRunningAppVersion());
    }
  }
  // Every path without an update ends here.
  responseDict_.reset();
  setUpdateState(kCheckEndedWithoutUpdate);
  cleanupRequestProcess();
}

void ZRAutoUpdate::cleanupRequestProcess() {
  // Only a check still running becomes "ended without update"; any other state stays as it is.
  if (updateState_ == kChecking) setUpdateState(kCheckEndedWithoutUpdate);
  upgradeRequestConnection_.reset();
}

std::optional<QNetworkRequest> ZRAutoUpdate::requestFromResponse() {
  if (!responseDict_) return std::nullopt;
  return requestFromResponse(*responseDict_);
}

std::optional<QNetworkRequest> ZRAutoUpdate::requestFromResponse(const QVariantMap& response) {
  const QString text = response.value(QStringLiteral("url")).toString();
  if (text.isEmpty()) return std::nullopt;
  const bool unit_tested = UnitTestingUtilities::areWeBeingUnitTested();
  // A URL with a scheme is taken as it is (through the host override); one
  // without is relative to the check URL's folder.
  QUrl url(text, QUrl::StrictMode);
  if (!url.scheme().isEmpty()) {
    url = URLWithFixedHost(url, kDownloadRequest);
  } else {
    QString path = versionCheckURL_.path(QUrl::FullyEncoded);
    // For example, a check path of "/updates/check.txt" with the url "app-2.1.run" gives
    // "/updates/app-2.1.run"; the check URL's query and fragment are dropped.
    path = path.left(path.lastIndexOf(QLatin1Char('/')) + 1);
    url = versionCheckURL_.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment);
    url.setPath(path + text, QUrl::TolerantMode);
  }
  const QString scheme = url.scheme().toLower();
  const bool http = scheme == QLatin1String("https") || scheme == QLatin1String("http");
  // Static, so the message is logged at most once per process.
  static bool logged_other_scheme = false;
  if (!http && !publicKey_.isEmpty() && !logged_other_scheme) {
    logged_other_scheme = true;
    ZRLog(7, "ZRAutoUpdate: Allowing http download url without public key for debug build only");
  }
  // Under test the host may lie outside the maker's domain (the local
  // service); the scheme is checked all the same.
  if (url.isValid() && http && (IsInsideMakerDomain(url) || unit_tested)) {
    return makeRequest(url);
  }
  ZRSystemLog(QStringLiteral("ZRAutoUpdate: cannot make request for url %1").arg(url.toString()));
  return std::nullopt;
}

bool ZRAutoUpdate::downloadUpdate() {
  const auto request = requestFromResponse();
  if (request) downloadConnection_ = Connection(Open(*request).release());
  // The state reports the result: kDownloading when a connection opened,
  // kDownloadEndedWithoutResult when no request could be built or opened.
  setUpdateState(downloadConnection_ ? kDownloading : kDownloadEndedWithoutResult);
  return bool(downloadConnection_);
}

void ZRAutoUpdate::startDownload() {
  // Acts only after a check found an update and while no download is running.
  if (updateState_ != kUpdateAvailable || downloadConnection_) return;
  if (!downloadUpdate()) cleanupDownloadProcess();
}

void ZRAutoUpdate::cancelDownload() { cleanupDownloadProcess(); }

qint64 ZRAutoUpdate::bodyCap(const ZRModalSafeURLConnection* connection) const {
  // The reply of the check is unsigned: its announced size may lower the
  // download's cap, never raise it.
  if (connection == downloadConnection_.get() && launchTargetSize_ > 0) {
    // For example, a reply size of 5000000 under a cap of 200000000 gives a cap of 5000000.
    return std::min(launchTargetSize_, maximumBodySize_);
  }
  return maximumBodySize_;
}

qint64 ZRAutoUpdate::downloadedBytes() const {
  // Counts the sink's bytes during a download and the buffer's bytes during a check, matching what
  // bodyCap limits.
  return downloadSink_ ? downloadSink_->bytes() : qint64(downloadedData_.size());
}

void ZRAutoUpdate::connectionDidReceiveResponse(ZRModalSafeURLConnection* connection, int status,
                                                qint64 expected_length) {
  // Signals from a connection this object no longer owns are ignored.
  if (connection != downloadConnection_.get() && connection != upgradeRequestConnection_.get()) return;
  const bool download = connection == downloadConnection_.get();
  // The announced length fills the size only when the reply gave none.
  if (download && responseDict_ && !responseDict_->contains(kSizeNumberKey)) {
    responseDict_->insert(kSizeNumberKey, expected_length);
  }
  // Each response starts a fresh body: bytes already buffered and any partial file are discarded.
  downloadedData_.clear();
  downloadSink_.reset();
  downloadResponseStatus_ = status;
  // A body announced larger than the cap is refused before it arrives.
  if (expected_length > bodyCap(connection)) {
    cleanupDownloadProcess();
    return;
  }
  // When the folder cannot be made, the sink gets an empty folder, so it can hash the body but
  // never commit it.
  if (download) downloadSink_.reset(new DownloadSink(appUpdateDirectoryPathCreatingIfMissing(true)));
}

void ZRAutoUpdate::connectionDidReceiveData(ZRModalSafeURLConnection* connection, const QByteArray& data) {
  if (connection != downloadConnection_.get() && connection != upgradeRequestConnection_.get()) return;
  if (downloadedBytes() + data.size() > bodyCap(connection)) {
    // More than announced or allowed: the process ends here, nothing kept.
    cleanupDownloadProcess();
    return;
  }
  if (connection == upgradeRequestConnection_.get()) {
    downloadedData_.append(data);
    return;
  }
  // Covers data that arrives with no sink made by a response signal.
  if (!downloadSink_) downloadSink_.reset(new DownloadSink(appUpdateDirectoryPathCreatingIfMissing(true)));
  downloadSink_->append(data);
  emit downloadDataReceived();
}

void ZRAutoUpdate::connectionDidFinishLoading(ZRModalSafeURLConnection* connection) {
  if (connection == upgradeRequestConnection_.get()) {
    handleRequestComplete();
  } else if (connection == downloadConnection_.get()) {
    // Signals from any other connection fall through and are ignored.
    handleDownloadComplete();
  }
}

void ZRAutoUpdate::connectionDidFailWithError(ZRModalSafeURLConnection* connection) {
  if (connection != downloadConnection_.get() && connection != upgradeRequestConnection_.get()) return;
  // Any failure ends both the check and the download.
  cleanupDownloadProcess();
}

void ZRAutoUpdate::handleDownloadComplete() {
  // Released first, so later signals from it are ignored; the deleter defers the deletion, so this
  // is safe inside its own signal.
  downloadConnection_.reset();
  // An empty body brought no data news: its sink is made here.
  if (!downloadSink_) downloadSink_.reset(new DownloadSink(appUpdateDirectoryPathCreatingIfMissing(true)));
  // When responseDict_ was already cleared, the empty map has no signature, so verification fails.
  const QVariantMap response = responseDict_.value_or(QVariantMap());
  const std::optional<QByteArray> signature = signatureForResponse(response);
  // A download is stored only when it carries a signature that the update
  // key accepts; without a key nothing passes.
  const QByteArray digest = downloadSink_->finalDigest();
  const bool verified = !publicKey_.isEmpty() && signature && !digest.isEmpty() &&
                        verifySignatureForDigest(*signature, digest, publicKey_);
  if (!verified) {
    ZRSystemLog(QStringLiteral("ZRAutoUpdate: download signature VERIFICATION FAILED"));
    if (!signature) ZRSystemLog(QStringLiteral("ZRAutoUpdate: download signature missing"));
    cleanupDownloadProcess();
    return;
  }
  const QString url_path = QUrl(response.value(QStringLiteral("url")).toString()).path(QUrl::FullyDecoded);
  const QString name = url_path.endsWith(QLatin1Char('/')) ? QString() : QFileInfo(url_path).fileName();
  if (!IsAcceptablePayloadName(name)) {
    cleanupDownloadProcess();
    return;
  }
  // Recomputed here so it can be compared with the sink's folder, which keeps the rename inside
  // one folder.
  const QString folder = appUpdateDirectoryPathCreatingIfMissing(true);
  if (folder.isEmpty()) {
    cleanupDownloadProcess();
    return;
  }
  // The stored copy drops "url" and records the payload's file name under kLaunchTargetKey
  // instead.
  QVariantMap stored = response;
  stored.remove(QStringLiteral("url"));
  stored.insert(kLaunchTargetKey, name);
  // The body went to the partial file in this folder as it arrived.
  if (downloadSink_->folder() != folder || !downloadSink_->commitTo(folder + QLatin1Char('/') + name) ||
      !ZRPropertyList::writeToFile(stored, folder + QLatin1Char('/') + kResponsePlistName)) {
    cleanupDownloadProcess();
    return;
  }
  hasDownloadedUpgrade_ = true;
  setUpdateState(kDownloaded);
  // Installs at once unless deferral was asked for; a deferred install starts later through
  // installApplicationUpgrade.
  if (!shouldDeferInstallation_) installApplicationUpgrade();
  cleanupDownloadProcess();
}

void ZRAutoUpdate::cleanupDownloadProcess() {
  // The state is saved before the cleanups change it; processDidFinish is emitted only when
  // something other than idle was going on.
  const int state = updateState_;
  cleanupRequestProcess();
  if (updateState_ == kDownloading) setUpdateState(kDownloadEndedWithoutResult);
  downloadConnection_.reset();
  downloadedData_.clear();
  downloadSink_.reset();  // removes a partial file
  responseDict_.reset();
  if (state != kIdle) emit processDidFinish();
}

void ZRAutoUpdate::setUpdateState(int state) {
  // Emits stateChanged even when the state is unchanged.
  updateState_ = state;
  emit stateChanged(state);
}

std::optional<QByteArray> ZRAutoUpdate::signatureForResponse(const QVariantMap& response) const {
  if (!response.contains(QStringLiteral("signature"))) return std::nullopt;
  // A present but odd-length signature gives an empty array rather than nullopt, and verification
  // then fails.
  return dataForHexString(response.value(QStringLiteral("signature")).toString());
}

// For example, "0aFf" gives the bytes 0x0a 0xff, and "zz" gives 0x00.
QByteArray ZRAutoUpdate::dataForHexString(const QString& hex) {
  if (hex.size() % 2 != 0) {
    ZRSystemLog(QStringLiteral("ZRAutoUpdate: hex string has odd number of characters"));
    return QByteArray();
  }
  // A character that is not a hexadecimal digit counts as 0.
  auto nibble = [](QChar c) -> int {
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9') return u - '0';
    if (u >= 'a' && u <= 'f') return u - 'a' + 10;
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    return 0;
  };
  QByteArray data(hex.size() / 2, '\0');
  for (qsizetype i = 0; i < data.size(); ++i) {
    data[i] = char(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
  }
  return data;
}

QByteArray ZRAutoUpdate::reversedData(const QByteArray& data) {
  QByteArray reversed(data.size(), '\0');
  // Used to try the signature in both byte orders.
  std::reverse_copy(data.begin(), data.end(), reversed.begin());
  return reversed;
}

// Hashes the whole data with SHA-1 and checks it through verifySignatureForDigest; the installer
// uses it on the unpacked payload.
bool ZRAutoUpdate::verifySignature(const QByteArray& signature, const QByteArray& file_data,
                                   const QByteArray& public_key) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  unsigned int digest_length = 0;
  if (EVP_Digest(file_data.constData(), size_t(file_data.size()), digest, &digest_length, EVP_sha1(), nullptr) != 1) {
    return false;
  }
  return verifySignatureForDigest(signature, QByteArray(reinterpret_cast<const char*>(digest), int(digest_length)),
                                  public_key);
}

bool ZRAutoUpdate::verifySignatureForDigest(const QByteArray& signature, const QByteArray& sha1_digest,
                                            const QByteArray& public_key) {
  // Only a 20-byte SHA-1 digest is accepted.
  if (sha1_digest.size() != SHA_DIGEST_LENGTH) return false;
  const auto* key_bytes = reinterpret_cast<const unsigned char*>(public_key.constData());
  // The key must be a DER SubjectPublicKeyInfo, the form that publicKeyFromPEMFile produces.
  EVP_PKEY* key = d2i_PUBKEY(nullptr, &key_bytes, long(public_key.size()));
  if (key == nullptr) return false;
  bool verified = false;
  const auto* digest = reinterpret_cast<const unsigned char*>(sha1_digest.constData());
  const size_t digest_length = size_t(sha1_digest.size());
  EVP_PKEY_CTX* context = nullptr;
  // Only RSA keys pass, with PKCS#1 v1.5 padding over a SHA-1 digest. When a step fails, context
  // may still be null, and EVP_PKEY_CTX_free accepts null.
  if (EVP_PKEY_base_id(key) == EVP_PKEY_RSA && (context = EVP_PKEY_CTX_new(key, nullptr)) != nullptr &&
      EVP_PKEY_verify_init(context) == 1 &&
      EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) == 1 &&
      EVP_PKEY_CTX_set_signature_md(context, EVP_sha1()) == 1) {
    auto verify = [&](const QByteArray& bytes) {
      return EVP_PKEY_verify(context, reinterpret_cast<const unsigned char*>(bytes.constData()),
                             size_t(bytes.size()), digest, digest_length) == 1;
    };
    // The service may store the signature's bytes least significant first.
    verified = verify(signature) || verify(reversedData(signature));
  }
  EVP_PKEY_CTX_free(context);
  EVP_PKEY_free(key);
  return verified;
}

// Reads at most 64 KiB of PEM and returns the key in DER form; any failure gives an empty key, and
// with it no signature is ever accepted.
QByteArray ZRAutoUpdate::publicKeyFromPEMFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QByteArray();
  const QByteArray pem = file.read(64 * 1024);
  BIO* bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
  if (bio == nullptr) return QByteArray();
  EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (key == nullptr) return QByteArray();
  unsigned char* der = nullptr;
  const int length = i2d_PUBKEY(key, &der);
  QByteArray result;
  if (length > 0) result = QByteArray(reinterpret_cast<const char*>(der), length);
  OPENSSL_free(der);
  EVP_PKEY_free(key);
  return result;
}

// Builds <support>/<kZRUpdateFolderName>/<bundle identifier> one level at a time. Without create,
// a missing level gives an empty path; with it, each missing level is made, and a failed mkdir
// gives an empty path.
QString ZRAutoUpdate::appUpdateDirectoryPathCreatingIfMissing(bool create) const {
  const QString support =
      ZRStringPathAdditions::stringWithPathForFolder(kApplicationSupportFolderType, kUserDomain, create);
  if (support.isEmpty()) return QString();
  QString path = support;
  for (const QString& part : {QString::fromLatin1(kZRUpdateFolderName), existingBundle().bundleIdentifier}) {
    path += QLatin1Char('/') + part;
    if (ZRStringPathAdditions::directoryPathExists(path)) continue;
    if (!create || !QDir().mkdir(path)) return QString();
  }
  return path;
}

std::optional<QVariantMap> ZRAutoUpdate::downloadedApplicationResponseDictionary() const {
  // The folder is not created just to look for a stored reply.
  const QString folder = appUpdateDirectoryPathCreatingIfMissing(false);
  if (folder.isEmpty()) return std::nullopt;
  return ZRPropertyList::dictionaryWithContentsOfFile(folder + QLatin1Char('/') + kResponsePlistName);
}

QString ZRAutoUpdate::downloadedApplicationVersion() const {
  const auto stored = downloadedApplicationResponseDictionary();
  return stored ? stored->value(QStringLiteral("version")).toString() : QString();
}

bool ZRAutoUpdate::isApplicationUpgradeDownloaded() {
  const auto stored = downloadedApplicationResponseDictionary();
  if (!stored) return false;
  // True only when the stored version is newer than the running one, its payload name is
  // acceptable and the file exists. A stored update that is not newer, such as one already
  // installed, is removed.
  if (compareVersion(currentlyRunningAppVersion(), stored->value(QStringLiteral("version")).toString()) == -1) {
    const QString target = stored->value(kLaunchTargetKey).toString();
    // An unacceptable name returns false but leaves the folder in place.
    if (!IsAcceptablePayloadName(target)) return false;
    return ZRStringPathAdditions::filePathExists(appUpdateDirectoryPathCreatingIfMissing(false) +
                                                 QLatin1Char('/') + target);
  }
  removeDownloadedApplicationUpgrade();
  return false;
}

void ZRAutoUpdate::removeDownloadedApplicationUpgrade() { cleanupInstallProcess(); }

void ZRAutoUpdate::cleanupInstallProcess() {
  // Running processes end first; then the application's whole update folder goes, and the shared
  // parent goes only when empty.
  cleanupDownloadProcess();
  const QString folder = appUpdateDirectoryPathCreatingIfMissing(false);
  if (!folder.isEmpty()) QDir(folder).removeRecursively();
  // rmdir removes "Zorvan Software Update" only when nothing else is left in
  // it (the updates of other applications).
  const QString support =
      ZRStringPathAdditions::stringWithPathForFolder(kApplicationSupportFolderType, kUserDomain, false);
  if (!support.isEmpty()) QDir(support).rmdir(QString::fromLatin1(kZRUpdateFolderName));
  hasDownloadedUpgrade_ = false;
}

bool ZRAutoUpdate::installApplicationUpgrade() {
  // isInstalling_ keeps isBusy true while the installer runs, so timerFired skips its checks
  // meanwhile.
  setUpdateState(kInstalling);
  bool installed = false;
  const QString folder = appUpdateDirectoryPathCreatingIfMissing(false);
  const std::optional<QVariantMap> stored = downloadedApplicationResponseDictionary();
  if (!folder.isEmpty() && stored) {
    isInstalling_ = true;
    const ZRBundle bundle = existingBundle();
    ZRUpdateInstaller installer;
    // The resources folder is <application folder>/share/zorvan-video-player.
    installer.applicationPath = QDir::cleanPath(bundle.resourcesPath + QStringLiteral("/../.."));
    installer.bundleIdentifier = bundle.bundleIdentifier;
    installer.shouldLaunchNewApp = shouldLaunchNewApp_;
    installer.compareVersion = &ZRAutoUpdate::compareVersion;
    // Checked again on the copy that is unpacked. As for the download,
    // nothing passes without a key: an unchecked image is never run.
    const std::optional<QByteArray> signature = signatureForResponse(*stored);
    const QByteArray key = publicKey_;
    // Captures locals by reference; they stay valid only while the installer runs within this
    // block.
    installer.verifyPayload = [&](const QByteArray& payload) {
      return !key.isEmpty() && signature && verifySignature(*signature, payload, key);
    };
    installed = installer.installFromUpdateDirectory(folder, *stored);
  }
  setUpdateState(installed ? kInstalled : kInstallFailed);
  // Every attempt consumes the stored update.
  cleanupInstallProcess();
  if (installed && shouldLaunchNewApp_) {
    // The new version has been started: this one ends here.
    std::fflush(nullptr);
    std::exit(0);
  }
  // Reached only when the process goes on running; when no folder or stored reply was found, the
  // flag was never set.
  isInstalling_ = false;
  return installed;
}
