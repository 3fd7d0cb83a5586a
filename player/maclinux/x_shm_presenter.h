// Puts 32-bit pictures into an X window through shared memory. A picture
// goes to the X server without passing down the socket and without the
// toolkit's paint, which asks the server for a reply before every paint and
// copies the picture once more into its backing store.
#pragma once

#include <QPoint>
#include <QSize>

#include <cstddef>
#include <cstdint>
#include <memory>

struct xcb_connection_t;

class XShmPresenter {
 public:
  // A presenter for `window` on `connection`; null when pictures cannot go
  // this way: the X server has no MIT-SHM, or the window's pixels are not
  // 32-bit words holding 0xRRGGBB in their low 24 bits, in this machine's
  // byte order (depth 24).
  static std::unique_ptr<XShmPresenter> Create(xcb_connection_t* connection, std::uint32_t window);
  ~XShmPresenter();

  XShmPresenter(const XShmPresenter&) = delete;
  XShmPresenter& operator=(const XShmPresenter&) = delete;

  std::uint32_t window() const { return window_; }

  // The pixels to write the next picture of `size` into, rows of
  // `*bytes_per_line` bytes, which the X server no longer reads. Null when
  // no shared memory can be had for it: the X server cannot attach it (it
  // runs on another machine) or the system has none to give.
  std::uint8_t* NextImage(QSize size, int* bytes_per_line);

  // Sends the pixels NextImage returned last to the window, their top-left
  // corner at `at` in the window. Does not wait for the X server.
  void Put(QPoint at);

 private:
  // One shared-memory image; two take turns, so that the X server reads one
  // while the next picture is written into the other.
  struct Image {
    std::uint8_t* pixels = nullptr;
    std::size_t capacity = 0;  // bytes
    std::uint32_t segment = 0;  // the X server's name for it; 0 while not attached
    // The sequence number of a request sent after the last put of this
    // image: once its reply is in, the server has read the image.
    unsigned int fence = 0;
    bool fenced = false;
  };

  XShmPresenter(xcb_connection_t* connection, std::uint32_t window, std::uint32_t gc);
  // Waits until the X server has read `image`.
  void WaitFor(Image& image);
  // Makes `image` at least `bytes` long, attached to the X server. False
  // when that cannot be done.
  bool Reserve(Image& image, std::size_t bytes);
  void Release(Image& image);

  xcb_connection_t* connection_;
  std::uint32_t window_;
  std::uint32_t gc_;
  Image images_[2];
  int next_ = 0;      // the image NextImage hands out next
  Image* current_ = nullptr;  // the image NextImage handed out last
  QSize current_size_;
  int current_stride_ = 0;  // bytes
};
