// The display the video widget shows decoded pictures on.
#pragma once

#include <QString>

class VideoDisplayInterface {
 public:
  // GUI thread, only while no render thread is running. The size of the
  // pictures DisplayFrame will get, in pixels; 0 x 0 blanks the display.
  virtual void SetVideoSize(int width, int height) = 0;
  // GUI thread. The text shown over the picture, replacing the previous one;
  // an empty text shows none.
  virtual void SetText(const QString& text) = 0;
  // Render thread. One decoded picture in the display's pixel format and at
  // the size last set. The display copies what it needs before it returns and
  // never waits for the GUI thread.
  virtual void DisplayFrame(const unsigned char* picture) = 0;
  // Render thread. Writes the pixel format the display wants (see
  // player/pixel_formats.h) and returns true; false leaves `format` untouched.
  virtual bool GetPreferredPixelFormat(int* format) {
    (void)format;
    return false;
  }
  virtual ~VideoDisplayInterface() {}
};
