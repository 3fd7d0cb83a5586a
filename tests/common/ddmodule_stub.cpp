/*
 * Implements each entry of a decoder module against one process-wide control block. Each entry
 * counts its calls or keeps its arguments there, and the decoder calls hold an Inside guard that
 * measures how many calls overlap. The entry function hands out the block's own table, which tests
 * may edit. dd_stub_reset restores that table from kTable and sets the counters back. The reset
 * also runs as the library loads, so the table is filled before the host fetches it.
 */
#include "tests/common/ddmodule_stub.h"

#include <thread>

namespace {

// Static storage, so its atomics start from their member initialisers before the load-time reset
// fills the table.
DDStubControl control;

// Marks a call as running inside the module for a moment, so that calls the
// host failed to serialise overlap and are counted.
struct Inside {
  Inside() {
    // With two unserialised calls, the first raises inside to 1 and the second to 2.
    const int now = ++control.inside;
    int most = control.most_inside.load();
    // On failure compare_exchange_weak reloads most, so the loop ends once most is at least now:
    // most_inside only ever grows.
    while (now > most && !control.most_inside.compare_exchange_weak(most, now)) {
    }
    // The yields widen the window in which a second, unserialised call can enter and be counted.
    for (int i = 0; i < 20; ++i) std::this_thread::yield();
  }
  ~Inside() { --control.inside; }
};

DDInstance Create() {
  Inside in;
  ++control.creates;
  // A failing create still counts in creates and hands back the null instance 0.
  if (control.create_fails) return 0;
  // The handle follows the count: the first create gives 0x1001 and the second 0x1002, with no
  // reset between them.
  return static_cast<DDInstance>(0x1000 + control.creates.load());
}
void Destroy(DDInstance instance) {
  ++control.destroys;
  control.last_destroyed = instance;
}
void CloseDecoder(DDInstance, int stream) {
  Inside in;
  ++control.closed;
  control.last_closed = stream;
}
int OpenDecoder(DDInstance, int codec) {
  Inside in;
  // A refusal returns before opened is incremented, so it takes no stream id. Accepted opens
  // number their streams 0, 1, 2 in order.
  if (codec == control.refused_codec) return control.refusal;
  return control.opened++;
}
// Shared by the three setter entries, whose result is whatever int bool_result holds, not only 0
// or 1.
int BoolEntry() {
  Inside in;
  return control.bool_result;
}
int SetOutputFormat(DDInstance, int, int) { return BoolEntry(); }
int InitializeDecoder(DDInstance, int, int, int, const char*, int) { return BoolEntry(); }
int SetOption(DDInstance, int, int, int) { return BoolEntry(); }
int Decode(DDInstance instance, int stream, int chunk, const char* data, int length) {
  Inside in;
  control.last_instance = instance;
  control.last_stream = stream;
  control.last_chunk = chunk;
  control.last_data = data;
  control.last_length = length;
  return control.bool_result;
}
const char* GetDecodedFrame(DDInstance, int) {
  Inside in;
  return nullptr;
}
int GetDecodedFrameSize(DDInstance, int) {
  Inside in;
  return 0;
}
int GetStatus(DDInstance, int stream) {
  Inside in;
  ++control.status_calls;
  // The result carries the stream, so stream 1 answers 101.
  return 100 + stream;
}
uint64_t GetModuleId() { return 0x1234567890ULL; }
int GetVersion() { return 1; }

// The untouched table: the reset copies it over control.table, undoing any entries a test nulled.
constexpr DDModuleVtab kTable = {
    .create = Create,
    .destroy = Destroy,
    .open_decoder = OpenDecoder,
    .set_output_format = SetOutputFormat,
    .initialize_decoder = InitializeDecoder,
    .set_option = SetOption,
    .decode = Decode,
    .get_decoded_frame = GetDecodedFrame,
    .get_decoded_frame_size = GetDecodedFrameSize,
    .get_status = GetStatus,
    .get_module_id = GetModuleId,
    .get_major_version = GetVersion,
    .get_minor_version = GetVersion,
    .get_revision = GetVersion,
    // A module of the first interface: without the frame delay and flush.
    .get_frame_delay = nullptr,
    .flush_decoder = nullptr,
    .close_decoder = CloseDecoder,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const DDModuleVtab* zorvan_dd_module_vtab(void) {
  // Returns the editable copy rather than kTable, so entries a test nulled before the host loads
  // are seen as missing.
  ++control.table_fetches;
  return &control.table;
}

extern "C" __attribute__((visibility("default"))) DDStubControl* dd_stub_control(void) {
  return &control;
}

// Restores the whole table and the defaults; counters start again at 0.
extern "C" __attribute__((visibility("default"))) void dd_stub_reset(void) {
  control.table = kTable;
  control.table_fetches = 0;
  control.creates = 0;
  control.destroys = 0;
  control.last_destroyed = 0;
  control.opened = 0;
  control.closed = 0;
  control.last_closed = -1;
  control.create_fails = false;
  control.refused_codec = -1;
  control.refusal = -1;
  control.bool_result = 1;
  control.status_calls = 0;
  control.last_instance = 0;
  control.last_stream = -1;
  control.last_chunk = 0;
  control.last_data = nullptr;
  control.last_length = 0;
  control.inside = 0;
  control.most_inside = 0;
}

namespace {
// The table is valid from the moment the library is loaded.
const bool kResetAtLoad = (dd_stub_reset(), true);
}  // namespace
