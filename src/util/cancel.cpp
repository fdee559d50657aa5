#include "util/cancel.h"

namespace mavel::util {
namespace {
bool (*g_hook)() = nullptr;
// Read and reset on every call of the module: the initial-exec model makes that a plain load
// instead of a call into the dynamic loader (a flag this small always fits the static TLS
// room the loader keeps for modules opened later).
[[gnu::tls_model("initial-exec")]] thread_local bool t_seen = false;
}  // namespace

bool cancel_requested() {
  if (g_hook == nullptr || !g_hook()) return false;
  t_seen = true;
  return true;
}

bool cancel_seen() { return t_seen; }
void set_cancel_seen(bool seen) { t_seen = seen; }

void set_cancel_hook(bool (*hook)()) {
  // A new hook starts afresh: what the old one reported is not this one's.
  g_hook = hook;
  t_seen = false;
}

Error cancelled_error() { return runtime_error("The call was interrupted"); }

}  // namespace mavel::util
