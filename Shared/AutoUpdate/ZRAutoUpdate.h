// The self-update engine: asks the update service whether a newer version of
// the running application exists, downloads the file the service names,
// checks its RSA signature and stores it with a description of the offer in
// the update folder, where the installation finds it.
//
// A check or a download that fails (refused, dropped, or silent for longer
// than the request timeout) ends like a cancelled one (cleanupDownloadProcess),
// so the engine is idle again and can check again. No body is kept beyond
// 200000000 bytes: the download's announced size can only lower that cap, and
// a body that crosses it ends the download. The download is written to a file
// in the update folder and hashed as it arrives, never gathered in memory.
//
// One object per process (sharedAutoUpdate), never freed. Main thread only:
// the public operations are called there and the connections report there
// (ZRModalSafeURLConnection). Nothing is shown to the user: failures end in
// the states below and in log lines (ZRLog levels 5 and 7, the system log for
// signature failures and refused download URLs).
//
// States (updateState; every change emits stateChanged, the
// "ZRAutoUpdateStateChanged" notification):
//   0 idle; 1 checking; 2 check ended without an update; 3 update available;
//   4 downloading; 5 download ended without result; 6 downloaded (stored);
//   7 installing; 8 install failed; 9 installed.
//
// Settings (the update library's own settings file, ZRUserDefaultsFilePath):
//   "UpdateURL"   a replacement check URL (only inside the maker's domain)
//   "UpdateHost"  a replacement host, or "check,download" (maker's domain)
//   "UpdateFromVersion"     a version to report instead of the bundle's
//   "ZRAutoUpdateClientID"  the stored client identifier
//
// The reply of the check is lines of "key: value"; keys are read in lower
// case: "version", "url", "signature" (hex), "launch-target-size" (bytes),
// "launch-action", "description", "about-url". The engine adds
// "_launch-target-size-num_" and, when storing, "launch-target".
#pragma once

#include <QByteArray>
#include <QNetworkRequest>

#include <chrono>
#include <functional>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>

#include <algorithm>
#include <memory>
#include <optional>

#include "Shared/AutoUpdate/ZRBundle.h"

class ZRModalSafeURLConnection;

// The repeating timer of the periodic checks. The engine makes one through
// its timer factory, so that tests can drive the checks by a clock of their
// own. Main thread.
class ZRRepeatingTimer {
 public:
  virtual ~ZRRepeatingTimer() = default;  // stops it
  // Calls `fire` every `period` from now on, the first time one period from
  // now.
  virtual void start(std::chrono::milliseconds period, std::function<void()> fire) = 0;
};
using ZRRepeatingTimerFactory = std::function<std::unique_ptr<ZRRepeatingTimer>()>;

class ZRAutoUpdate : public QObject {
  Q_OBJECT

 public:
  enum State {
    kIdle = 0,
    kChecking = 1,
    kCheckEndedWithoutUpdate = 2,
    kUpdateAvailable = 3,
    kDownloading = 4,
    kDownloadEndedWithoutResult = 5,
    kDownloaded = 6,
    kInstalling = 7,
    kInstallFailed = 8,
    kInstalled = 9,
  };
  // Request types of the host override.
  enum RequestType { kVersionCheckRequest = 0, kDownloadRequest = 1 };

  // The process's one instance, made on first use (main thread).
  static ZRAutoUpdate* sharedAutoUpdate();

  // A separate engine; the player uses sharedAutoUpdate(). The public key
  // starts as the deployment's update key.
  ZRAutoUpdate();
  ~ZRAutoUpdate() override;

  // -1 when a is older than b, 1 when newer, 0 when equal; up to four
  // numbers separated by "." count, the first part that is not a number
  // ends a version, missing parts count 0.
  static int compareVersion(const QString& a, const QString& b);
  // The reply's entries under lower-case keys; none when it has no entry.
  static std::optional<QVariantMap> dictionaryForResponseString(const QString& text);

  // "UpdateFromVersion" when set, else the existing bundle's version.
  QString currentlyRunningAppVersion() const;

  // Settings.
  QUrl versionCheckURL() const { return versionCheckURL_; }
  void setVersionCheckURL(const QUrl& url) { versionCheckURL_ = url; }
  int updateReason() const { return updateReason_; }
  void setUpdateReason(int reason) { updateReason_ = reason; }
  bool shouldLaunchNewApp() const { return shouldLaunchNewApp_; }
  void setShouldLaunchNewApp(bool launch) { shouldLaunchNewApp_ = launch; }
  bool isDebugModeRequest() const { return isDebugModeRequest_; }
  void setDebugModeRequest(bool debug) { isDebugModeRequest_ = debug; }
  QString requestAppSignature() const { return appSignature_; }
  void setRequestAppSignature(const QString& signature) { appSignature_ = signature; }
  QString requestAdditionalQueryParameters() const { return additionalQueryParameters_; }
  void setRequestAdditionalQueryParameters(const QString& parameters) { additionalQueryParameters_ = parameters; }
  QString clientID() const { return clientID_; }
  void setClientID(const QString& id) { clientID_ = id; }
  QString userAgent() const { return userAgent_; }
  void setUserAgent(const QString& agent) { userAgent_ = agent; }
  // DER SubjectPublicKeyInfo of an RSA key. Without one every download fails
  // its signature check.
  QByteArray publicKey() const { return publicKey_; }
  void setPublicKey(const QByteArray& key) { publicKey_ = key; }
  void setShouldWaitForUserToDownload(bool wait) { shouldWaitForUserToDownload_ = wait; }
  void setShouldDeferInstallation(bool defer) { shouldDeferInstallation_ = defer; }
  ZRBundle existingBundle() const;
  void setExistingBundle(const ZRBundle& bundle) { existingBundle_ = bundle; }

  // State.
  int updateState() const { return updateState_; }
  bool hasDownloadedUpgrade() const { return hasDownloadedUpgrade_; }
  QVariantMap serverResponse() const { return responseDict_.value_or(QVariantMap()); }
  QVariantMap responseDictionary() const { return serverResponse(); }
  bool isReadyToDownloadUpdate() const { return responseDict_.has_value(); }
  bool isBusy() const;
  QString availableVersion() const;
  QString availableVersionDescription() const;
  QString availableVersionInfoURLString() const;
  qint64 downloadedBytes() const;  // bytes of the current body received so far

  // Operations.
  // Gives the engine a client identifier: the stored one, else a new UUID,
  // stored.
  void useAutoClientID();
  // Starts one check (anything in progress ends first).
  void startUpdateCheckWithVersionCheckURL(const QUrl& url, int reason);
  // A check now and then every `period` seconds; 0 checks once and stops
  // the timer, below 0 only stops it.
  void startUpdateCheckWithVersionCheckURLPeriod(const QUrl& url, double period);
  // Starts the download of an available update (state 3).
  void startDownload();
  void cancelDownload();

  // The stored update.
  QString appUpdateDirectoryPathCreatingIfMissing(bool create) const;
  std::optional<QVariantMap> downloadedApplicationResponseDictionary() const;
  QString downloadedApplicationVersion() const;
  bool isApplicationUpgradeDownloaded();
  // Deletes the stored update (cleanupInstallProcess): ends a check or
  // download in progress, deletes the update folder, and the "Zorvan Software
  // Update" folder too when that is then empty.
  void removeDownloadedApplicationUpgrade();
  // Installs the stored update (ZRUpdateInstaller): state 7, then 9 or 8.
  // The signature is checked again; the stored update is deleted whether
  // or not it installs. With shouldLaunchNewApp the new version is started
  // and the process ends with status 0.
  bool installApplicationUpgrade();

  // Steps of the check, public for their tests.
  QString upgradeHostStringForRequestType(int type) const;
  QUrl URLWithFixedHost(const QUrl& url, int type) const;
  QNetworkRequest requestForURL(const QUrl& url) const;
  // The download request for the kept reply, or for the reply given.
  std::optional<QNetworkRequest> requestFromResponse();
  std::optional<QNetworkRequest> requestFromResponse(const QVariantMap& response);

  // The signature.
  std::optional<QByteArray> signatureForResponse(const QVariantMap& response) const;
  static QByteArray dataForHexString(const QString& hex);
  static QByteArray reversedData(const QByteArray& data);
  static bool verifySignature(const QByteArray& signature, const QByteArray& file_data, const QByteArray& public_key);
  // The same check for data whose SHA-1 digest (20 bytes) is given.
  static bool verifySignatureForDigest(const QByteArray& signature, const QByteArray& sha1_digest,
                                       const QByteArray& public_key);
  // The DER form of a PEM public key file; empty when unreadable.
  static QByteArray publicKeyFromPEMFile(const QString& path);

  // The most bytes any body may have (bytes).
  static constexpr qint64 kMaximumBodySize = 200000000;
  // Tests: a lower cap than kMaximumBodySize for every body (never a higher
  // one).
  void setMaximumBodySize(qint64 bytes) { maximumBodySize_ = std::min(bytes, kMaximumBodySize); }
  // The transfer timeout of the check and download requests: a request that
  // receives nothing for this long fails. 60 s unless a test sets another.
  void setRequestTimeout(std::chrono::milliseconds timeout) { requestTimeout_ = timeout; }
  std::chrono::milliseconds requestTimeout() const { return requestTimeout_; }
  // Tests: the timers of periodic checks come from `factory` (null: QTimer).
  void setTimerFactory(ZRRepeatingTimerFactory factory) { timerFactory_ = std::move(factory); }

 signals:
  // "ZRAutoUpdateProcessWillStartNotification": a check opens its connection.
  void processWillStart();
  // "ZRAutoUpdateStateChanged": every state change.
  void stateChanged(int state);
  // "ZRAutoUpdateDownloadDataReceived": each piece of the download's body.
  void downloadDataReceived();
  // "ZRAutoUpdateProcessDidFinishNotification": a check or download that was
  // not idle has been cleaned up.
  void processDidFinish();

 private:
  void timerFired();
  void initiateRequest(const QNetworkRequest& request);
  void handleRequestComplete();
  void cleanupRequestProcess();
  bool downloadUpdate();
  void handleDownloadComplete();
  void cleanupDownloadProcess();
  void cleanupInstallProcess();
  void setUpdateState(int state);
  // The cap of the body of `connection` (bytes).
  qint64 bodyCap(const ZRModalSafeURLConnection* connection) const;
  QNetworkRequest makeRequest(const QUrl& url) const;
  std::unique_ptr<ZRModalSafeURLConnection> Open(const QNetworkRequest& request);

  // Connection news (main thread).
  void connectionDidReceiveResponse(ZRModalSafeURLConnection* connection, int status, qint64 expected_length);
  void connectionDidReceiveData(ZRModalSafeURLConnection* connection, const QByteArray& data);
  void connectionDidFinishLoading(ZRModalSafeURLConnection* connection);
  void connectionDidFailWithError(ZRModalSafeURLConnection* connection);

  // A connection is let go of with deleteLater: its own news may be on the
  // stack.
  struct ConnectionRelease {
    void operator()(ZRModalSafeURLConnection* connection) const;
  };
  using Connection = std::unique_ptr<ZRModalSafeURLConnection, ConnectionRelease>;

  // The download's body as it arrives: a file in the update folder and its
  // SHA-1 digest so far.
  class DownloadSink;
  struct DownloadSinkRelease {
    void operator()(DownloadSink* sink) const;
  };

  QUrl versionCheckURL_;
  bool isDebugModeRequest_ = false;
  QString appSignature_;
  QString additionalQueryParameters_;
  QString userAgent_;
  QString clientID_;
  int updateReason_ = 0;
  int updateState_ = kIdle;
  Connection upgradeRequestConnection_;
  Connection downloadConnection_;
  QByteArray downloadedData_;  // the check's body; the download's goes to downloadSink_
  std::unique_ptr<DownloadSink, DownloadSinkRelease> downloadSink_;
  int downloadResponseStatus_ = 0;
  bool isInstalling_ = false;
  std::optional<QVariantMap> responseDict_;
  QByteArray publicKey_;
  qint64 launchTargetSize_ = 0;  // bytes
  bool hasDownloadedUpgrade_ = false;
  bool shouldWaitForUserToDownload_ = false;
  bool shouldDeferInstallation_ = false;
  bool shouldLaunchNewApp_ = true;
  std::unique_ptr<ZRRepeatingTimer> updateCheckTimer_;
  ZRRepeatingTimerFactory timerFactory_;
  std::optional<ZRBundle> existingBundle_;
  qint64 maximumBodySize_ = kMaximumBodySize;  // bytes
  std::chrono::milliseconds requestTimeout_{60000};
};
