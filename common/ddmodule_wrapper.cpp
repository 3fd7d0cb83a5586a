/*
 * Loads the decoder module library, keeping one library and its entry table per process in
 * file-scope globals, and wraps each module instance (DDModuleWrapper) and each decoder stream it
 * opens (DDDecoderWrapper) behind DecoderInterface. Load swaps the library only when asked for a
 * different path, then creates a fresh instance; NewInstance makes another instance from the same
 * table. A stream wrapper locks its module wrapper's mutex around each call into the module, so
 * calls on one instance stay serialised as the entry table's contract requires. Stream wrappers
 * belong to their module wrapper and go away through DeleteDecoder or the destructor, both before
 * the instance is destroyed.
 */
#include "common/ddmodule_wrapper.h"

#include <climits>

#include <QLibrary>
#include <QMutexLocker>

#include "platform/app_paths.h"

namespace {

// The entry table that is loaded, and the file it came from (null while none
// is). Used only by the opening thread, one at a time: no lock.
QString loaded_ddmodule_name;
QLibrary* loaded_ddmodule_library = nullptr;
const DDModuleVtab* loaded_ddmodule_vtab = nullptr;

// Bool entries answer in the low byte of their int result.
bool LowByte(int result) { return (static_cast<unsigned>(result) & 0xFFu) != 0; }

// The name and table are cleared as well as the library, so a later Load with the same path cannot
// reuse a table from an unloaded library.
void ReleaseLoadedModule() {
  loaded_ddmodule_name = QString();
  loaded_ddmodule_vtab = nullptr;
  if (loaded_ddmodule_library != nullptr) {
    loaded_ddmodule_library->unload();
    delete loaded_ddmodule_library;
    loaded_ddmodule_library = nullptr;
  }
}

// On success the library is stored in the global while the table is returned for Load to store; on
// any failure the library is unloaded and deleted, and the globals stay as ReleaseLoadedModule
// left them.
const DDModuleVtab* ObtainVtab(const QString& path) {
  auto* library = new QLibrary(path);
  // Resolves every symbol when the library loads, not only when resolve() is called.
  library->setLoadHints(QLibrary::ResolveAllSymbolsHint);
  if (!library->load()) {
    qWarning("Could not load the decoder module %s: %s", qUtf8Printable(path),
             qUtf8Printable(library->errorString()));
    delete library;
    return nullptr;
  }
  auto entry = reinterpret_cast<DDModuleEntryFunction>(library->resolve(DD_MODULE_ENTRY_SYMBOL));
  const DDModuleVtab* vtab = entry != nullptr ? entry() : nullptr;
  if (vtab == nullptr) {
    qWarning("The decoder module %s has no entry table", qUtf8Printable(path));
    library->unload();
    delete library;
    return nullptr;
  }
  loaded_ddmodule_library = library;
  return vtab;
}

}  // namespace

// Holds one stream id of one module instance, with private copies of the entry pointers it calls,
// and shares the instance's mutex with the DDModuleWrapper that made it.
class DDDecoderWrapper : public DecoderInterface {
 public:
  DDDecoderWrapper(int stream, DDInstance instance, QMutex* mutex, const DDModuleVtab& entries)
      : stream_(stream),
        instance_(instance),
        mutex_(mutex),
        set_output_format_(entries.set_output_format),
        initialize_decoder_(entries.initialize_decoder),
        set_option_(entries.set_option),
        decode_(entries.decode),
        get_decoded_frame_(entries.get_decoded_frame),
        get_decoded_frame_size_(entries.get_decoded_frame_size),
        get_status_(entries.get_status),
        get_frame_delay_(entries.get_frame_delay),
        flush_decoder_(entries.flush_decoder) {}

  bool SetOutputFormat(int pixel_format) override {
    QMutexLocker lock(mutex_);
    return LowByte(set_output_format_(instance_, stream_, pixel_format));
  }
  bool Initialize(int codec_id, int chunk_id, const char* data, int length) override {
    QMutexLocker lock(mutex_);
    return LowByte(initialize_decoder_(instance_, stream_, codec_id, chunk_id, data, length));
  }
  bool SetOption(int option, int value) override {
    QMutexLocker lock(mutex_);
    return LowByte(set_option_(instance_, stream_, option, value));
  }
  bool Decode(int chunk_id, const char* data, int length) override {
    QMutexLocker lock(mutex_);
    return LowByte(decode_(instance_, stream_, chunk_id, data, length));
  }
  const char* GetDecodedFrame() override {
    QMutexLocker lock(mutex_);
    return get_decoded_frame_(instance_, stream_);
  }
  int GetDecodedFrameSize() override {
    QMutexLocker lock(mutex_);
    return get_decoded_frame_size_(instance_, stream_);
  }
  int GetStatus() override {
    // The status entry is optional: a module without it reports 0.
    if (get_status_ == nullptr) return 0;
    QMutexLocker lock(mutex_);
    return get_status_(instance_, stream_);
  }
  int GetFrameDelay() override {
    if (get_frame_delay_ == nullptr) return 0;  // optional
    QMutexLocker lock(mutex_);
    return get_frame_delay_(instance_, stream_);
  }
  bool Flush() override {
    if (flush_decoder_ == nullptr) return false;  // optional
    QMutexLocker lock(mutex_);
    return LowByte(flush_decoder_(instance_, stream_));
  }

  int stream() const { return stream_; }

 private:
  const int stream_;
  const DDInstance instance_;
  QMutex* const mutex_;  // the module's; null: calls are not locked
  int (*const set_output_format_)(DDInstance, int, int);
  int (*const initialize_decoder_)(DDInstance, int, int, int, const char*, int);
  int (*const set_option_)(DDInstance, int, int, int);
  int (*const decode_)(DDInstance, int, int, const char*, int);
  const char* (*const get_decoded_frame_)(DDInstance, int);
  int (*const get_decoded_frame_size_)(DDInstance, int);
  int (*const get_status_)(DDInstance, int);
  int (*const get_frame_delay_)(DDInstance, int);
  int (*const flush_decoder_)(DDInstance, int);
};

// Example: I420 at 1001 x 563 is 563563 luma bytes plus 2 x 501 x 282 = 282564 chroma bytes,
// 846127 in all; 32-bit at 1280 x 720 is 3686400. Unknown formats, sizes of zero or less and
// totals above INT_MAX give 0.
int DDPictureByteSize(int pixel_format, int width, int height) {
  if (width <= 0 || height <= 0) return 0;
  const qint64 luma = qint64{width} * height;
  qint64 bytes = 0;
  if (pixel_format == kPixelFormatI420) {
    bytes = luma + 2 * (qint64{width + 1} / 2) * (qint64{height + 1} / 2);
  } else if (pixel_format == kPixelFormat32Bit) {
    bytes = luma * 4;
  }
  return bytes <= INT_MAX ? static_cast<int>(bytes) : 0;
}

// The size is compared before GetDecodedFrame is called, since that call may convert the picture;
// a picture of the wrong size costs no conversion.
bool DDHoldsPictureOfSize(DecoderInterface* decoder, int pixel_format, int width, int height) {
  const int expected = DDPictureByteSize(pixel_format, width, height);
  if (decoder == nullptr || expected == 0) return false;
  if (decoder->GetDecodedFrameSize() != expected || decoder->GetDecodedFrame() == nullptr)
    return false;
  // The byte size alone would take a 240 x 320 picture for 320 x 240; the
  // status names the dimensions where the module reports them.
  const int status = decoder->GetStatus();
  // A status of 0 is accepted because get_status is optional; otherwise 320 x 240 must read
  // 0x014000F0.
  return status == 0 || status == ((width << 16) | height);
}

DDModuleWrapper* DDModuleWrapper::LoadDefault() { return Load(GetDDModulePath()); }

// A null name means nothing is loaded, so the first call always loads; each call returns a new
// instance that the caller owns.
DDModuleWrapper* DDModuleWrapper::Load(const QString& path) {
  if (loaded_ddmodule_name.isNull() || path != loaded_ddmodule_name) {
    ReleaseLoadedModule();
    const DDModuleVtab* vtab = ObtainVtab(path);
    if (vtab == nullptr) return nullptr;  // nothing remembered: the next call tries again
    loaded_ddmodule_vtab = vtab;
    loaded_ddmodule_name = path;
  }
  auto* module = new DDModuleWrapper(loaded_ddmodule_vtab);
  if (!module->Initialize()) {
    delete module;
    return nullptr;
  }
  return module;
}

DDModuleWrapper::DDModuleWrapper(const DDModuleVtab* vtab) : ddmodule_vtab_(vtab) {}

DDModuleWrapper* DDModuleWrapper::NewInstance() const {
  auto* module = new DDModuleWrapper(ddmodule_vtab_);
  if (!module->Initialize()) {
    delete module;
    return nullptr;
  }
  return module;
}

// Stream wrappers are deleted without close_decoder; destroy frees every stream the instance
// opened.
DDModuleWrapper::~DDModuleWrapper() {
  while (!decoders_.isEmpty()) delete decoders_.takeFirst();  // delete of null is a no-op
  // No thread may use this instance or its decoders any more: no lock.
  if (instance_ != 0) {
    entries_.destroy(instance_);
    instance_ = 0;
  }
}

// The table is copied so this instance keeps its own entries; only create, destroy, open_decoder,
// the six stream calls and the three version getters are required. instance_ is non-zero only
// after create succeeded.
bool DDModuleWrapper::Initialize() {
  Q_ASSERT(ddmodule_vtab_ != nullptr);
  QMutexLocker lock(&mutex_);
  entries_ = *ddmodule_vtab_;
  const DDModuleVtab& e = entries_;
  if (e.create == nullptr || e.destroy == nullptr || e.open_decoder == nullptr ||
      e.set_output_format == nullptr || e.initialize_decoder == nullptr ||
      e.set_option == nullptr || e.decode == nullptr || e.get_decoded_frame == nullptr ||
      e.get_decoded_frame_size == nullptr || e.get_major_version == nullptr ||
      e.get_minor_version == nullptr || e.get_revision == nullptr)
    return false;
  instance_ = e.create();
  return instance_ != 0;
}

// The flag is reset first, so it is true only for DD_OPEN_CODEC_UNSUPPORTED (-2) and false for any
// other negative result or a missing instance.
DecoderInterface* DDModuleWrapper::CreateDecoder(int codec_id, bool* codec_unsupported) {
  if (codec_unsupported != nullptr) *codec_unsupported = false;
  QMutexLocker lock(&mutex_);
  if (instance_ == 0) return nullptr;
  const int stream = entries_.open_decoder(instance_, codec_id);
  if (stream < 0) {
    if (codec_unsupported != nullptr) *codec_unsupported = stream == DD_OPEN_CODEC_UNSUPPORTED;
    return nullptr;
  }
  // The wrapper gets this instance's mutex, so its calls and this object's calls never overlap.
  auto* decoder = new DDDecoderWrapper(stream, instance_, &mutex_, entries_);
  decoders_.append(decoder);
  return decoder;
}

// get_module_id is optional: debug builds assert on its absence, release builds answer 0.
quint64 DDModuleWrapper::GetModuleId() {
  QMutexLocker lock(&mutex_);
  Q_ASSERT(entries_.get_module_id != nullptr);
  if (entries_.get_module_id == nullptr) return 0;
  return entries_.get_module_id();
}

// Only wrappers this module handed out are removed; any other pointer gives false and is left
// alone. Without close_decoder the module keeps the stream until destroy.
bool DDModuleWrapper::DeleteDecoder(DecoderInterface* decoder) {
  QMutexLocker lock(&mutex_);
  for (qsizetype i = 0; i < decoders_.size(); ++i) {
    if (static_cast<DecoderInterface*>(decoders_[i]) != decoder) continue;
    DDDecoderWrapper* wrapper = decoders_.takeAt(i);
    if (entries_.close_decoder != nullptr && instance_ != 0)
      entries_.close_decoder(instance_, wrapper->stream());
    delete wrapper;
    return true;
  }
  return false;
}

int DDModuleWrapper::GetDecoderCount() {
  QMutexLocker lock(&mutex_);
  return static_cast<int>(decoders_.size());
}

QString GetDDModuleFileName() { return QStringLiteral("dd-macosx.x86.zll.4"); }

// The module is looked for beside the executable, under the fixed file name above.
QString GetDDModulePath() { return platform::ExecutableDir() + u'/' + GetDDModuleFileName(); }
