// The thumbnailer's one QtGui operation, kept out of player_thumbnailer so
// that the thumbnail thread links QtCore only.
#include <QImage>
#include <QPixmap>

#include "moviefileparser/moviefile.h"
#include "player/thumbnailer.h"

int Thumbnailer::MakePixmap(unsigned time_ms, unsigned* time_out, QPixmap* pixmap_out) {
  *pixmap_out = QPixmap();
  *time_out = time_ms;
  if (!SizeIsValid()) return kNoPicture;
  const char* frame = nullptr;
  const int status = DecodeFrameAt(time_ms, time_out, &frame);
  if (status != kDone || frame == nullptr) return status;
  const QImage picture(reinterpret_cast<const uchar*>(frame), movie_->GetWidth(), movie_->GetHeight(),
                       QImage::Format_RGB32);
  *pixmap_out = QPixmap::fromImage(
      picture.scaled(width_, height_, Qt::IgnoreAspectRatio, Qt::FastTransformation).mirrored(false, true));
  return kDone;
}
