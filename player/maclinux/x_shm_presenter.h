// Puts 32-bit pictures into an X window through shared memory. A picture
// goes to the X server without passing down the socket and without the
// toolkit's paint, which asks the server for a reply before every paint and
// copies the picture once more into its backing store.
//
// It speaks to the server over a connection of its own. The toolkit has a
// thread waiting on its connection, which every reply would wake; on this
// one the reply that says the server has read an image waits in the socket
// until the next picture asks for it.
#pragma once

#include <QPoint>
#include <QSize>

#include <cstddef>
#include <cstdint>
#include <memory>

struct xcb_connection_t;

class XShmPresenter {
 public:
  // A presenter for `window` of the toolkit's connection `toolkit`; null
  // when pictures cannot go this way: no second connection reaches the
  // server that has the window, the server has no MIT-SHM, or the window's
  // pixels are not 32-bit words holding 0xRRGGBB in their low 24 bits, in
  // this machine's byte order (depth 24).
  static std::unique_ptr<XShmPresenter> Create(xcb_connection_t* toolkit, std::uint32_t window);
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
  // corner at `at` in the window. Does not wait for the X server, unless the
  // toolkit drew into the window since the last put: then its drawing must
  // reach the server first.
  void Put(QPoint at);

  // To be called before the toolkit draws into the window. The server
  // serves two connections in no set order, so this waits until it has
  // done with every picture put so far, and the next Put waits for the
  // toolkit's drawing: each lands over what was sent before it.
  void BeforeToolkitDraws();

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

  XShmPresenter(xcb_connection_t* toolkit, xcb_connection_t* connection, std::uint32_t window, std::uint32_t gc);
  // Waits until the X server has read `image`.
  void WaitFor(Image& image);
  // Makes `image` at least `bytes` long, attached to the X server. False
  // when that cannot be done.
  bool Reserve(Image& image, std::size_t bytes);
  void Release(Image& image);

  xcb_connection_t* toolkit_;
  xcb_connection_t* connection_;  // the presenter's own
  std::uint32_t window_;
  std::uint32_t gc_;
  Image images_[2];
  int next_ = 0;      // the image NextImage hands out next
  Image* current_ = nullptr;  // the image NextImage handed out last
  QSize current_size_;
  int current_stride_ = 0;  // bytes
  // The toolkit may have drawn since the last put (before the first: it
  // painted the window before there was a presenter).
  bool toolkit_drew_ = true;
};
