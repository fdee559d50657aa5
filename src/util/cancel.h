#pragma once
// Cancellation of calls that wait or work long. The engine knows nothing of
// the host: the shell installs a hook that says whether the user asked to
// stop (Ctrl-C); engine code asks it where it waits (a read or write
// interrupted by a signal) and ends its call with cancelled_error(). The shell
// then raises what its hook recorded instead of that text.

#include "util/result.h"

namespace mavel::util {

// True when the installed hook reports a request to stop; false without a hook.
bool cancel_requested();
// Installs `hook` (nullptr removes it).
void set_cancel_hook(bool (*hook)());

// The error a cancelled call returns.
Error cancelled_error();

}  // namespace mavel::util
