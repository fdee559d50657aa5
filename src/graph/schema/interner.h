#pragma once
// Process-wide interning of the short texts the store repeats on every node
// and connection: node types, connection types and property names.
//
// A Symbol is a 4-byte handle to one immutable text. Interned texts are never
// freed, so a Symbol and the string_view it yields stay valid for the life of
// the process and can be copied between stores freely. Two Symbols are equal
// exactly when their texts are equal byte for byte.
//
// Why never freeing is safe: only names that become part of a store are interned: node
// and connection types and property names written by loads, updates, stored results,
// mutations and graph files. Those names live as long as some store holds them, and a
// process works with a bounded vocabulary of them (a column name, a type name), not one per
// row. Names that are only read (filters, sorts, pattern and query texts, expressions)
// are looked up with Symbol::find, which never adds to the table, so no stream of queries
// can grow it. A file's names are interned while it loads; its size bounds them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mavel::interner {

class Symbol {
 public:
  // The empty text.
  Symbol() = default;
  // Interns `text` (adds it to the process-wide table on first use).
  explicit Symbol(std::string_view text);

  // The Symbol of `text` when it was interned before; never adds to the table.
  // Lookups of user-supplied names use this, so that a query for an unknown
  // name does not grow the table.
  static std::optional<Symbol> find(std::string_view text);

  // The interned text; valid for the life of the process.
  std::string_view view() const;
  std::string str() const { return std::string(view()); }
  uint32_t id() const { return id_; }
  bool empty() const { return id_ == 0; }

  friend bool operator==(Symbol a, Symbol b) { return a.id_ == b.id_; }
  friend bool operator!=(Symbol a, Symbol b) { return a.id_ != b.id_; }
  friend bool operator==(Symbol a, std::string_view b) { return a.view() == b; }
  friend bool operator!=(Symbol a, std::string_view b) { return a.view() != b; }
  // Orders by text (unsigned bytes), not by interning order.
  static bool text_less(Symbol a, Symbol b) { return a.view() < b.view(); }

  // Hashes the handle: equal texts share one handle, so this agrees with ==.
  template <typename H>
  friend H AbslHashValue(H h, Symbol s) {
    return H::combine(std::move(h), s.id_);
  }

 private:
  uint32_t id_ = 0;
};

// Number of texts interned so far (the empty text included); for tests.
size_t interned_count();

}  // namespace mavel::interner
