// Names of every key of the player's settings store (the skin colours are in
// player/skin_colors.h). Every reader and writer opens the store with
// QSettings' default constructor at the moment of use (the organisation and
// application names are set at start-up), so the names here are the whole
// contract. Each reader passes its own default, as noted.
#pragma once

#include <QString>

// Player settings.
extern const QString kVolumeKey;          // int, default 100
extern const QString kLoopKey;            // bool, default false
extern const QString kVideoDirectoryKey;  // folder path; used only when it exists

// Proxy settings.
extern const QString kProxyAutoDetectKey;  // bool, default true
extern const QString kProxyHostKey;        // string, default empty
extern const QString kProxyPortKey;        // int, default 0
extern const QString kProxySslHostKey;     // string, default empty
extern const QString kProxySslPortKey;     // int, default 0
extern const QString kProxyAuthKey;        // bool, default false
extern const QString kProxyAuthNameKey;    // string, default empty
// Not a settings value: the account name of the proxy password's secret.
extern const QString kProxyAuthPasswordKey;

extern const QString kOpenGLKey;  // bool, default false

// Thumbnail look; never written by the player.
extern const QString kThumbnailMinHeightPanelKey;         // int, 90
extern const QString kThumbnailMinHeightSeekKey;          // int, 64
extern const QString kThumbnailPanelBackgroundColorKey;   // colour name, "#4D4D4D"
extern const QString kThumbnailBorderWidthKey;            // int, 10
extern const QString kThumbnailBorderHeightKey;           // int, 4
extern const QString kThumbnailFontFamilyKey;             // string, "Arial"
extern const QString kThumbnailFontColorKey;              // colour name, "#AFAFAF"
extern const QString kThumbnailFontSizeKey;               // int, 10
extern const QString kThumbnailPanelTransparencyKey;      // double, 0.8
extern const QString kThumbnailSeekDelayKey;              // int ms, 200
extern const QString kThumbnailUnavailFontFamilyKey;      // string, "Arial"

// Keys written as literals by their users, named here for reference.
extern const QString kMRUListKey;          // array of {"Filename"}
extern const QString kMRUFilenameKey;
extern const QString kSidEmailKey;         // string
extern const QString kSidValueKey;         // removed on sign-out only
