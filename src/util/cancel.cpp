#include "util/cancel.h"

namespace mavel::util {
namespace {
bool (*g_hook)() = nullptr;
}  // namespace

bool cancel_requested() { return g_hook != nullptr && g_hook(); }

void set_cancel_hook(bool (*hook)()) { g_hook = hook; }

Error cancelled_error() { return runtime_error("The call was interrupted"); }

}  // namespace mavel::util
