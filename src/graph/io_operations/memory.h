#pragma once
// How much more memory this process can get, for refusing a graph file whose
// declared counts cannot fit before filling memory with it.

#include <cstdint>

namespace mavel::io_operations {

// About how many more bytes this process can allocate and use: the smallest
// of the memory the system has available (MemAvailable plus free swap), the
// room left under the address-space limit (RLIMIT_AS) and the room left under
// the process's control-group memory limit. UINT64_MAX when none of them is
// known.
uint64_t memory_available();

}  // namespace mavel::io_operations
