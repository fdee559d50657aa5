#pragma once
// Pauses Python's cyclic garbage collector while a large result is built. The dicts and
// lists the converters make hold no cycles, and collections triggered by their allocation
// would rescan the growing result again and again. The previous state is restored on
// every way out.

#include <Python.h>

namespace mavel::py_out {

class GcPause {
 public:
  GcPause() : was_enabled_(PyGC_Disable() != 0) {}
  ~GcPause() {
    if (was_enabled_) PyGC_Enable();
  }
  GcPause(const GcPause&) = delete;
  GcPause& operator=(const GcPause&) = delete;

 private:
  bool was_enabled_;
};

}  // namespace mavel::py_out
