/*
 * Defines the settings key strings declared in the header. Each text is the exact name under which
 * QSettings stores the value, so changing a string leaves values saved under the old name unread.
 */
#include "player/settings_keys.h"

// These are namespace-scope QString objects built at dynamic initialisation, so reading them from
// another file's static initialiser depends on initialisation order.
const QString kVolumeKey = QStringLiteral("volume");
const QString kLoopKey = QStringLiteral("loop");
const QString kVideoDirectoryKey = QStringLiteral("videoDirectory");

const QString kProxyAutoDetectKey = QStringLiteral("proxyAutoDetect");
const QString kProxyHostKey = QStringLiteral("proxyHost");
const QString kProxyPortKey = QStringLiteral("proxyPort");
const QString kProxySslHostKey = QStringLiteral("proxySslHost");
const QString kProxySslPortKey = QStringLiteral("proxySslPort");
const QString kProxyAuthKey = QStringLiteral("proxyAuth");
const QString kProxyAuthNameKey = QStringLiteral("proxyAuthName");
// The text doubles as the keyring account name for the proxy password.
const QString kProxyAuthPasswordKey = QStringLiteral("proxyAuthPassword");

const QString kOpenGLKey = QStringLiteral("openGL");

// The slash puts these keys in QSettings' "thumbnail" group, so a reader can also reach them as
// plain names inside beginGroup("thumbnail").
const QString kThumbnailMinHeightPanelKey = QStringLiteral("thumbnail/minHeightPanel");
const QString kThumbnailMinHeightSeekKey = QStringLiteral("thumbnail/minHeightSeek");
const QString kThumbnailPanelBackgroundColorKey = QStringLiteral("thumbnail/panelBackgroundColor");
const QString kThumbnailBorderWidthKey = QStringLiteral("thumbnail/borderWidth");
const QString kThumbnailBorderHeightKey = QStringLiteral("thumbnail/borderHeight");
const QString kThumbnailFontFamilyKey = QStringLiteral("thumbnail/fontFamily");
const QString kThumbnailFontColorKey = QStringLiteral("thumbnail/fontColor");
const QString kThumbnailFontSizeKey = QStringLiteral("thumbnail/fontSize");
const QString kThumbnailPanelTransparencyKey = QStringLiteral("thumbnail/panelTransparency");
const QString kThumbnailSeekDelayKey = QStringLiteral("thumbnail/seekDelay");
const QString kThumbnailUnavailFontFamilyKey = QStringLiteral("thumbnail/unavailFontFamily");

// The array name and the per-entry key used with QSettings' array calls for the recent-files list.
const QString kMRUListKey = QStringLiteral("MRUList");
const QString kMRUFilenameKey = QStringLiteral("Filename");
// The stored e-mail also names the keyring account that holds the session id.
const QString kSidEmailKey = QStringLiteral("sidEmail");
const QString kSidValueKey = QStringLiteral("sidValue");
