/*
 * Defines the shared skin colours declared in skin_colors.h, some from RGB components and some
 * from hex strings; each is a namespace-scope constant built once.
 */
#include "player/skin_colors.h"

const QColor kWindowBackgroundColor(236, 236, 236);
const QColor kVolumeSliderColor(QStringLiteral("#CFCFCF"));
const QColor kSeekBarDownloadedColor(QStringLiteral("#A3A3A3"));
const QColor kSeekBarBackgroundColor(Qt::white);
const QColor kThumbPaneColor(180, 180, 180);
const QColor kThumbnailFrameColor(QStringLiteral("#E6E5E1"));
const QColor kThumbnailHighlightColor(QStringLiteral("#00CCFF"));
const QColor kThumbnailCellColor(236, 236, 236);
