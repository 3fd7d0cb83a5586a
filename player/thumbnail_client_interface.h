// What the thumbnail cache tells the widgets that show its thumbnails (the
// navigation thumbnail panel and the seek preview pane). Called on the GUI
// thread by ThumbnailDict.
#pragma once

class ThumbnailClientInterface {
 public:
  // Forget every cell and image taken from the cache: release the images and
  // cancel the requests. After this the client holds nothing of the cache.
  virtual void DropThumbnails() = 0;
  // An image requested under this context (0 to 3) arrived; repaint.
  virtual void ThumbnailAvailable(int context) = 0;
  virtual ~ThumbnailClientInterface() = default;
};
