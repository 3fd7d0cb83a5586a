// The skin colours that several widgets of the player window share. Kept
// apart from the settings key names so that code which only reads or writes
// settings (sign-in, the proxy) needs no QtGui.
#pragma once

#include <QColor>

extern const QColor kWindowBackgroundColor;
extern const QColor kVolumeSliderColor;
extern const QColor kSeekBarDownloadedColor;
extern const QColor kSeekBarBackgroundColor;
extern const QColor kThumbPaneColor;
extern const QColor kThumbnailFrameColor;
extern const QColor kThumbnailHighlightColor;
extern const QColor kThumbnailCellColor;
