#include "player/maclinux/x_shm_presenter.h"

#include <QtGlobal>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace {

// The visual of `id` on any screen of the connection, or null.
const xcb_visualtype_t* FindVisual(const xcb_setup_t* setup, xcb_visualid_t id) {
  for (xcb_screen_iterator_t screen = xcb_setup_roots_iterator(setup); screen.rem != 0; xcb_screen_next(&screen)) {
    for (xcb_depth_iterator_t depth = xcb_screen_allowed_depths_iterator(screen.data); depth.rem != 0;
         xcb_depth_next(&depth)) {
      for (xcb_visualtype_iterator_t visual = xcb_depth_visuals_iterator(depth.data); visual.rem != 0;
           xcb_visualtype_next(&visual)) {
        if (visual.data->visual_id == id) return visual.data;
      }
    }
  }
  return nullptr;
}

// Whether `window` takes images of depth 24 as 32-bit words holding
// 0xRRGGBB in their low 24 bits, in this machine's byte order: what the
// colour converter writes.
bool TakesOurPixels(xcb_connection_t* connection, xcb_window_t window) {
  const xcb_setup_t* setup = xcb_get_setup(connection);
  const bool little_endian = Q_BYTE_ORDER == Q_LITTLE_ENDIAN;
  if ((setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST) != little_endian) return false;
  bool words = false;
  for (xcb_format_iterator_t format = xcb_setup_pixmap_formats_iterator(setup); format.rem != 0;
       xcb_format_next(&format)) {
    if (format.data->depth == 24) words = format.data->bits_per_pixel == 32 && format.data->scanline_pad == 32;
  }
  if (!words) return false;

  xcb_get_geometry_reply_t* geometry =
      xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
  xcb_get_window_attributes_reply_t* attributes =
      xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr);
  bool ours = false;
  if (geometry != nullptr && attributes != nullptr && geometry->depth == 24) {
    const xcb_visualtype_t* visual = FindVisual(setup, attributes->visual);
    ours = visual != nullptr && visual->_class == XCB_VISUAL_CLASS_TRUE_COLOR && visual->red_mask == 0xff0000 &&
           visual->green_mask == 0x00ff00 && visual->blue_mask == 0x0000ff;
  }
  std::free(geometry);
  std::free(attributes);
  return ours;
}

// The root window of `window` on `connection`, or 0 when it has no such
// window.
xcb_window_t RootOf(xcb_connection_t* connection, xcb_window_t window) {
  xcb_get_geometry_reply_t* geometry =
      xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
  const xcb_window_t root = geometry != nullptr ? geometry->root : 0;
  std::free(geometry);
  return root;
}

}  // namespace

std::unique_ptr<XShmPresenter> XShmPresenter::Create(xcb_connection_t* toolkit, std::uint32_t window) {
  if (toolkit == nullptr || window == 0 || xcb_connection_has_error(toolkit) != 0) return nullptr;
  // The toolkit connects to the display DISPLAY names; the window, seen
  // from both connections under the same root, shows it is one server.
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  const xcb_window_t root = RootOf(toolkit, window);
  if (xcb_connection_has_error(connection) != 0 || root == 0 || RootOf(connection, window) != root) {
    xcb_disconnect(connection);
    return nullptr;
  }
  const xcb_query_extension_reply_t* shm = xcb_get_extension_data(connection, &xcb_shm_id);
  if (shm == nullptr || shm->present == 0 || !TakesOurPixels(connection, window)) {
    xcb_disconnect(connection);
    return nullptr;
  }
  const xcb_gcontext_t gc = xcb_generate_id(connection);
  // No exposure events for the puts: the toolkit repaints what is exposed.
  const std::uint32_t no_exposures = 0;
  xcb_create_gc(connection, gc, window, XCB_GC_GRAPHICS_EXPOSURES, &no_exposures);
  return std::unique_ptr<XShmPresenter>(new XShmPresenter(toolkit, connection, window, gc));
}

XShmPresenter::XShmPresenter(xcb_connection_t* toolkit, xcb_connection_t* connection, std::uint32_t window,
                             std::uint32_t gc)
    : toolkit_(toolkit), connection_(connection), window_(window), gc_(gc) {}

XShmPresenter::~XShmPresenter() {
  for (Image& image : images_) Release(image);
  // Frees the GC and whatever else the server holds for this connection.
  xcb_disconnect(connection_);
}

void XShmPresenter::WaitFor(Image& image) {
  if (!image.fenced) return;
  xcb_get_input_focus_cookie_t cookie;
  cookie.sequence = image.fence;
  std::free(xcb_get_input_focus_reply(connection_, cookie, nullptr));
  image.fenced = false;
  // Nothing here asks for events; what came is an error of a put into a
  // window the toolkit has since destroyed.
  while (xcb_generic_event_t* event = xcb_poll_for_queued_event(connection_)) std::free(event);
}

void XShmPresenter::BeforeToolkitDraws() {
  for (Image& image : images_) WaitFor(image);
  toolkit_drew_ = true;
}

void XShmPresenter::Release(Image& image) {
  WaitFor(image);
  if (image.segment != 0) xcb_shm_detach(connection_, image.segment);
  if (image.pixels != nullptr) shmdt(image.pixels);
  image = Image();
}

bool XShmPresenter::Reserve(Image& image, std::size_t bytes) {
  if (image.capacity >= bytes) return true;
  Release(image);
  // Readable and writable by this user only; the X server, which runs as
  // this user or as root, attaches it by its id.
  const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (id < 0) return false;
  void* pixels = shmat(id, nullptr, 0);
  if (pixels == reinterpret_cast<void*>(-1)) {
    shmctl(id, IPC_RMID, nullptr);
    return false;
  }
  const std::uint32_t segment = xcb_generate_id(connection_);
  xcb_generic_error_t* error =
      xcb_request_check(connection_, xcb_shm_attach_checked(connection_, segment, static_cast<std::uint32_t>(id), 0));
  // Attached or not, the segment goes once the last process detaches it.
  shmctl(id, IPC_RMID, nullptr);
  if (error != nullptr) {
    std::free(error);
    shmdt(pixels);
    return false;
  }
  image.pixels = static_cast<std::uint8_t*>(pixels);
  image.capacity = bytes;
  image.segment = segment;
  // Touched now, so that writing a picture into it later does not fault in
  // its pages one by one: at full screen that takes tens of milliseconds.
  std::memset(image.pixels, 0, bytes);
  return true;
}

std::uint8_t* XShmPresenter::NextImage(QSize size, int* bytes_per_line) {
  current_ = nullptr;
  if (size.isEmpty() || size.width() > 32767 || size.height() > 32767) return nullptr;
  const int stride = size.width() * 4;
  const std::size_t bytes = static_cast<std::size_t>(stride) * static_cast<std::size_t>(size.height());
  // Both grow together, on this picture rather than one on the next.
  for (Image& each : images_) {
    if (!Reserve(each, bytes)) return nullptr;
  }
  Image& image = images_[next_];
  WaitFor(image);
  next_ = 1 - next_;
  current_ = &image;
  current_size_ = size;
  current_stride_ = stride;
  *bytes_per_line = stride;
  return image.pixels;
}

void XShmPresenter::Put(QPoint at) {
  if (current_ == nullptr) return;
  if (toolkit_drew_) {
    std::free(xcb_get_input_focus_reply(toolkit_, xcb_get_input_focus(toolkit_), nullptr));
    toolkit_drew_ = false;
  }
  const auto width = static_cast<std::uint16_t>(current_size_.width());
  const auto height = static_cast<std::uint16_t>(current_size_.height());
  xcb_shm_put_image(connection_, window_, gc_, static_cast<std::uint16_t>(current_stride_ / 4), height, 0, 0, width,
                    height, static_cast<std::int16_t>(at.x()), static_cast<std::int16_t>(at.y()), 24,
                    XCB_IMAGE_FORMAT_Z_PIXMAP, 0, current_->segment, 0);
  current_->fence = xcb_get_input_focus(connection_).sequence;
  current_->fenced = true;
  current_ = nullptr;
  xcb_flush(connection_);
}
