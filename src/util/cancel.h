#pragma once
// Cancellation of long calls. The engine knows nothing of the host: the
// shell installs a hook that says whether the user asked to stop (Ctrl-C),
// and long loops ask it every few thousand iterations through CancelPoll.
// A loop that sees a request ends its call with cancelled_error(), or, where
// the function returns no error, stops early with an incomplete result that
// its caller must drop (cancel_seen() tells); the shell then raises what its
// hook recorded instead.
//
// The hook runs on the calling thread, from inside engine calls only.

#include <cstdint>

#include "util/result.h"

namespace mavel::util {

// True when the installed hook reports a request to stop; false without a hook.
bool cancel_requested();
// Installs `hook` (nullptr removes it).
void set_cancel_hook(bool (*hook)());

// True once cancel_requested() reported a request on this thread, until
// set_cancel_seen(false) (the shell's call entry resets it).
bool cancel_seen();
void set_cancel_seen(bool seen);

// The error a cancelled call returns.
Error cancelled_error();

// Asks the hook once every 4096 ticks, so a loop can tick per iteration.
class CancelPoll {
 public:
  // True once a request to stop was seen; it stays true.
  bool tick() {
    if ((++ticks_ & kMask) != 0) return cancelled_;
    if (!cancelled_) cancelled_ = cancel_requested();
    return cancelled_;
  }
  // Adds `n` ticks of work at once and asks when a multiple of 4096 is passed.
  bool tick(uint64_t n) {
    uint64_t before = ticks_;
    ticks_ += n;
    if ((before | kMask) == (ticks_ | kMask)) return cancelled_;
    if (!cancelled_) cancelled_ = cancel_requested();
    return cancelled_;
  }
  bool cancelled() const { return cancelled_; }

 private:
  static constexpr uint64_t kMask = 4095;
  uint64_t ticks_ = 0;
  bool cancelled_ = false;
};

}  // namespace mavel::util
