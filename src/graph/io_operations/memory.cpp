#include "graph/io_operations/memory.h"

#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace mavel::io_operations {
namespace {

constexpr uint64_t kUnknown = UINT64_MAX;

// The value (in kB) of a "Name: value kB" line of /proc/meminfo, or nothing.
bool meminfo_kb(const std::string& text, const char* name, uint64_t* out) {
  size_t at = text.find(name);
  if (at == std::string::npos) return false;
  unsigned long long kb = 0;
  if (std::sscanf(text.c_str() + at + std::strlen(name), ": %llu", &kb) != 1) return false;
  *out = kb;
  return true;
}

uint64_t system_available() {
  std::ifstream in("/proc/meminfo");
  if (!in) return kUnknown;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  uint64_t avail = 0, swap = 0;
  if (!meminfo_kb(text, "MemAvailable", &avail)) return kUnknown;
  meminfo_kb(text, "SwapFree", &swap);
  return (avail + swap) * 1024;
}

// A number read from a one-line file; false for "max", absent or garbage.
bool read_number(const char* path, uint64_t* out) {
  std::ifstream in(path);
  unsigned long long v = 0;
  if (!(in >> v)) return false;
  *out = v;
  return true;
}

uint64_t cgroup_available() {
  uint64_t limit = 0, used = 0;
  if (read_number("/sys/fs/cgroup/memory.max", &limit) &&
      read_number("/sys/fs/cgroup/memory.current", &used)) {
    return limit > used ? limit - used : 0;
  }
  if (read_number("/sys/fs/cgroup/memory/memory.limit_in_bytes", &limit) &&
      read_number("/sys/fs/cgroup/memory/memory.usage_in_bytes", &used)) {
    return limit > used ? limit - used : 0;
  }
  return kUnknown;
}

uint64_t address_space_available() {
  struct rlimit rl;
  if (::getrlimit(RLIMIT_AS, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return kUnknown;
  uint64_t pages = 0;
  if (!read_number("/proc/self/statm", &pages)) return kUnknown;
  const uint64_t used = pages * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  return rl.rlim_cur > used ? rl.rlim_cur - used : 0;
}

}  // namespace

uint64_t memory_available() {
  return std::min({system_available(), cgroup_available(), address_space_available()});
}

std::string GrowthBudget::describe() const {
  return fmt::format(
      "{} bytes of memory; about {} of the {} bytes this process could get when it began are "
      "left",
      used_, left_, start_);
}

bool GrowthBudget::check() {
  next_check_ = used_ > UINT64_MAX - kCheckEvery ? UINT64_MAX : used_ + kCheckEvery;
  if (fixed_ != UINT64_MAX) {
    start_ = fixed_;
    left_ = fixed_ > used_ ? fixed_ - used_ : 0;
  } else {
    left_ = memory_available();
    if (left_ == UINT64_MAX) return true;
    // What there was when the call began: what is left now and what the call has taken
    // (counted, so it may not all be allocated yet: the dicts of a result are made later).
    if (start_ == UINT64_MAX) start_ = left_ > UINT64_MAX - used_ ? UINT64_MAX : left_ + used_;
  }
  return used_ <= start_ - start_ / 4 && left_ >= used_ / 3;
}

}  // namespace mavel::io_operations
