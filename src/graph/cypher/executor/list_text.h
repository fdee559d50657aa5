#pragma once
// Cypher lists travel as list texts: a String value holding "[", the items written by
// format_value_json joined by ", ", and "]". There is no list variant of Value.
//
// One reader, read_list_text, inverts the writer exactly: quoted items come back as the
// texts that were written (commas, quotes and backslashes included), bare items as the
// numbers, booleans, nulls and dates they were written from. A UniqueId item reads back as
// Int64 (the text does not tell them apart). Texts that the writer did not make are read
// leniently: a bare item that is not a number, boolean, null or date is a String.
//
// A list inside a list is written as an escaped text, so each level doubles the escapes of
// the levels below it; nesting is capped at kMaxListNesting so that no query can make a
// list text grow exponentially.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "datatypes/values/values.h"
#include "util/result.h"

namespace mavel::cypher::ast::expr {
struct FunctionCall;
}

namespace mavel::cypher::executor {

using values::Value;

inline constexpr size_t kMaxListNesting = 16;
inline constexpr const char* kListNestedTooDeeply = "List nested too deeply";

// The item form of a value: a String quoted with \\ and \" escaped (nothing else), true,
// false, null, or the compact text of a number or date.
std::string format_value_json(const Value& value);
void append_value_json(std::string& out, const Value& value);

// The list text of `items`, or "List nested too deeply" when an item is a list text
// nested kMaxListNesting deep already, or a MemoryError (check_text_size) when the text
// would not fit.
util::Result<Value> make_list_text(std::span<const Value> items);

// A MemoryError naming the size when a text of `bytes` bytes, built and then copied into a
// value, would not fit the memory this process can get; texts below a megabyte pass
// without looking. Every place where a query can make a text grow (concatenation, list
// texts) asks before it builds.
util::Status check_text_size(uint64_t bytes);

// Counts the items gathered for one list text (a list literal, a comprehension, collect), so
// that the gathering stops with the MemoryError of check_text_size as soon as the list could
// not be written, before the items themselves fill memory. Looks at the memory only each
// time the count has grown by an eighth.
class ListTextSize {
 public:
  util::Status add(const Value& item) {
    bytes_ += (item.is_string() ? item.as_string().size() + 2 : 24) + 2;
    if (bytes_ < next_look_) return util::Status::Ok();
    next_look_ = bytes_ + bytes_ / 8;
    return check_text_size(bytes_);
  }

 private:
  uint64_t bytes_ = 2;
  uint64_t next_look_ = uint64_t{1} << 20;
};

// The letter case a text function maps its one argument's text to: Upper for toUpper and
// toUpperCase, Lower for toLower and toLowerCase, None for any other call (also one of
// another number of arguments or with DISTINCT). Such a call gives null for a value that is
// no text.
enum class TextCase : uint8_t { None, Upper, Lower };
TextCase text_case_of(const ast::expr::FunctionCall& call);

// `text` in letter case `to` (Upper or Lower), written into `out` (its memory reused from call
// to call): an ASCII text byte by byte, any other as unicode_upper / unicode_lower map it, so
// the same text the function gives.
void map_text_case(std::string_view text, TextCase to, std::string& out);

// True when `text` is a list text (begins with '[' and ends with ']'); its items are then
// appended to `items`. No white space is trimmed.
bool read_list_text(std::string_view text, std::vector<Value>* items);

// Nesting depth of a list text (1 for a list of plain items, 0 for a text that is not a
// list text); stops counting past `limit` and returns limit + 1 then.
size_t list_text_depth(std::string_view text, size_t limit = kMaxListNesting);

// The items of a list value for index access and comprehensions: white space around the
// brackets is ignored; anything that is not a list text gives no items.
std::vector<Value> parse_list_value(const Value& value);

// The items UNWIND produces for a value: nullopt when the value is not a list text (it is
// then unwound as one single value).
std::optional<std::vector<Value>> unwind_list_items(const Value& value);

}  // namespace mavel::cypher::executor
