// A finished thumbnail as the thumbnail thread hands it to the cache: the
// picture and the request it answers, one value passed through a queued
// signal. Copies share one pixel buffer, freed with the last copy, so a
// result dropped on the way (an event never delivered, a cache that stops)
// frees its pixels too. QtCore only: the cache draws its QImage over the
// buffer on the GUI side.
#pragma once

#include <QMetaType>
#include <QtGlobal>

#include <memory>

struct ThumbnailPixels {
  // width x height 32-bit pixels (0xAARRGGBB, opaque), rows top-down, no
  // padding between rows; null when there is no picture.
  std::shared_ptr<quint32[]> pixels;
  int width = 0;   // px
  int height = 0;  // px
  qint64 time = 0;  // ms: the movie time requested, not the shown frame's own
  bool restrict_to_key_frame = false;  // as requested
  int contexts = 0;  // the request's context mask

  // Bytes from one row to the next.
  int bytes_per_line() const { return width * static_cast<int>(sizeof(quint32)); }
};

Q_DECLARE_METATYPE(ThumbnailPixels)
