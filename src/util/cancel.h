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

#include <atomic>
#include <cstdint>

#include "util/result.h"

namespace mavel::util {

// True when the installed hook reports a request to stop; false without a hook.
bool cancel_requested();
// Installs `hook` (nullptr removes it) and forgets a request seen before.
void set_cancel_hook(bool (*hook)());

// True once cancel_requested() reported a request on this thread, until
// set_cancel_seen(false) (the shell's call entry resets it).
bool cancel_seen();
void set_cancel_seen(bool seen);

// The error a cancelled call returns.
Error cancelled_error();

namespace internal {
// Ticks of every poll together: a call that runs many short loops (one
// small search per row, one write per entry) is asked as often as one long
// loop. The engine runs on one thread at a time (the host's lock), so relaxed
// loads and stores are enough and cost what a plain counter does.
inline std::atomic<uint64_t> g_ticks{0};
}  // namespace internal

// Asks the hook once every 4096 ticks of all polls, so a loop can tick per
// iteration. A request seen earlier in the call (cancel_seen) stops every
// poll at its next ask, also one made after the request was seen.
class CancelPoll {
 public:
  // True once a request to stop was seen; it stays true.
  bool tick() { return tick(1); }
  // Adds `n` ticks of work at once and asks when a multiple of 4096 is passed.
  bool tick(uint64_t n) {
    const uint64_t before = internal::g_ticks.load(std::memory_order_relaxed);
    const uint64_t after = before + n;
    internal::g_ticks.store(after, std::memory_order_relaxed);
    if ((before | kMask) == (after | kMask)) return cancelled_;
    if (!cancelled_) cancelled_ = cancel_seen() || cancel_requested();
    return cancelled_;
  }
  bool cancelled() const { return cancelled_; }

 private:
  static constexpr uint64_t kMask = 4095;
  bool cancelled_ = false;
};

}  // namespace mavel::util
