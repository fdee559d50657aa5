#include "graph/schema/interner.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "util/safe_growth.h"

namespace mavel::interner {
namespace {

// Texts live in fixed-size chunks that never move, so view() reads them
// without a lock while intern() may be appending elsewhere.
constexpr size_t kChunkBits = 12;
constexpr size_t kChunkSize = size_t{1} << kChunkBits;
constexpr size_t kMaxChunks = size_t{1} << 20;
// Chunk pointers the first array has room for (a quarter of a million names).
constexpr size_t kFirstChunkSlots = 64;

using ChunkSlot = std::atomic<std::string_view*>;

struct Table {
  std::mutex mu;
  absl::flat_hash_map<std::string_view, uint32_t> ids;
  // The chunk pointers. A full array is replaced by one twice as long holding the same
  // pointers; the old one is kept, since a reader may still be reading it, so every array
  // ever published stays valid and every chunk is found in each array published after it.
  std::atomic<ChunkSlot*> chunks{new ChunkSlot[kFirstChunkSlots]()};
  size_t chunk_slots = kFirstChunkSlots;
  // The arrays replaced so far, held for the life of the process.
  std::vector<std::unique_ptr<ChunkSlot[]>> replaced;
  uint32_t count = 0;

  Table() { add_locked(std::string_view()); }

  // The chunk array with a slot for chunk `chunk`, grown when it has none.
  ChunkSlot* chunks_for(size_t chunk) {
    ChunkSlot* c = chunks.load(std::memory_order_relaxed);
    if (chunk < chunk_slots) return c;
    // 4 billion distinct names: out of memory long before.
    if (chunk >= kMaxChunks) throw std::bad_alloc();
    const size_t slots = std::min(kMaxChunks, chunk_slots * 2);
    replaced.reserve(replaced.size() + 1);
    auto grown_block = std::make_unique<ChunkSlot[]>(slots);
    ChunkSlot* grown = grown_block.get();
    for (size_t i = 0; i < chunk_slots; ++i) {
      grown[i].store(c[i].load(std::memory_order_relaxed), std::memory_order_relaxed);
    }
    replaced.emplace_back(c);
    chunks.store(grown_block.release(), std::memory_order_release);
    chunk_slots = slots;
    return grown;
  }

  uint32_t add_locked(std::string_view text) {
    // The table's room comes first: a failed allocation below leaves no trace
    // but an unused chunk or text.
    util::room_for_one_more(ids);
    uint32_t id = count;
    size_t chunk = id >> kChunkBits;
    ChunkSlot* slots = chunks_for(chunk);
    std::string_view* block = slots[chunk].load(std::memory_order_acquire);
    if (block == nullptr) {
      block = new std::string_view[kChunkSize];
      slots[chunk].store(block, std::memory_order_release);
    }
    // The copy is owned by the table for the life of the process.
    char* copy = new char[text.size() + 1];
    if (!text.empty()) std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    std::string_view stored(copy, text.size());
    block[id & (kChunkSize - 1)] = stored;
    ids.emplace(stored, id);
    ++count;
    return id;
  }
};

Table& table() {
  // Never destroyed: Symbols may be read during static destruction.
  static Table* t = new Table();
  return *t;
}

}  // namespace

Symbol::Symbol(std::string_view text) {
  if (text.empty()) return;
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  auto it = t.ids.find(text);
  id_ = it != t.ids.end() ? it->second : t.add_locked(text);
}

std::optional<Symbol> Symbol::find(std::string_view text) {
  if (text.empty()) return Symbol();
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  auto it = t.ids.find(text);
  if (it == t.ids.end()) return std::nullopt;
  Symbol s;
  s.id_ = it->second;
  return s;
}

std::string_view Symbol::view() const {
  const ChunkSlot* chunks = table().chunks.load(std::memory_order_acquire);
  const std::string_view* block = chunks[id_ >> kChunkBits].load(std::memory_order_acquire);
  return block[id_ & (kChunkSize - 1)];
}

size_t interned_count() {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  return t.count;
}

}  // namespace mavel::interner
