// A decoder module for testing the host: it records what the host calls and
// lets a test null entries or choose results. Built as a shared library the
// host loads like the real module; the test opens it too, to reach the control
// block (and to keep its state while the host unloads and reloads it).
#pragma once

#include <atomic>
#include <cstdint>

#include "common/ddmodule_vtab.h"

struct DDStubControl {
  DDModuleVtab table;                  // what the entry function hands out; tests may null entries
  std::atomic<int> table_fetches{0};   // calls of the entry function
  std::atomic<int> creates{0};
  std::atomic<int> destroys{0};
  std::atomic<intptr_t> last_destroyed{0};
  std::atomic<int> opened{0};          // streams opened by open_decoder
  std::atomic<int> closed{0};          // streams closed by close_decoder
  std::atomic<int> last_closed{-1};
  std::atomic<bool> create_fails{false};
  std::atomic<int> refused_codec{-1};  // open_decoder refuses this codec id
  std::atomic<int> refusal{-1};        // with this result
  std::atomic<int> bool_result{1};     // result of every bool entry
  std::atomic<int> status_calls{0};
  // The last decode's arguments.
  std::atomic<intptr_t> last_instance{0};
  std::atomic<int> last_stream{-1};
  std::atomic<int> last_chunk{0};
  std::atomic<const char*> last_data{nullptr};
  std::atomic<int> last_length{0};
  // Calls running inside the module at once, and the most seen.
  std::atomic<int> inside{0};
  std::atomic<int> most_inside{0};
};

#define DD_STUB_CONTROL_SYMBOL "dd_stub_control"
#define DD_STUB_RESET_SYMBOL "dd_stub_reset"
typedef DDStubControl* (*DDStubControlFunction)(void);
typedef void (*DDStubResetFunction)(void);
