/*
 * Converts between values and list text. make_list_text checks the items' nesting and total size,
 * then writes each item with append_value_json, quoting Strings and escaping only backslash and
 * double quote. read_list_text splits a bracketed text at top-level commas. It turns closed quoted
 * items into Strings and hands the rest to read_bare_item, which tries booleans, null, integers,
 * floats, dates and single-quoted text in that order. list_text_depth reuses read_list_text level
 * by level, and map_text_case flips ASCII letters, handing non-ASCII text to the Unicode mappers.
 */
#include "graph/cypher/executor/list_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "graph/io_operations/memory.h"
#include "graph/value_operations/value_operations.h"

namespace mavel::cypher::executor {
namespace {

using Kind = Value::Kind;

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool looks_like_list(std::string_view s) {
  return s.size() >= 2 && s.front() == '[' && s.back() == ']';
}

// A bare (unquoted) item: the forms the writer leaves unquoted, else a String.
Value read_bare_item(std::string_view token) {
  token = values::trim_ascii_space(token);
  if (token == "true") return Value::boolean(true);
  if (token == "false") return Value::boolean(false);
  if (token == "null") return Value::null();
  int64_t n = 0;
  if (values::parse_int(token, &n)) return Value::int64(n);
  double x = 0;
  if (values::parse_float(token, &x)) return Value::float64(x);
  // Integers and floats are tried first; a date is attempted only for tokens of at least ten
  // characters that start with a sign or digit.
  if (token.size() >= 10 &&
      (token[0] == '+' || token[0] == '-' || (token[0] >= '0' && token[0] <= '9'))) {
    auto date = values::parse_date(token);
    if (date.ok()) return Value::date(*date);
  }
  // Single quotes are only stripped; nothing inside them is unescaped.
  if (token.size() >= 2 && token.front() == '\'' && token.back() == '\'') {
    return Value::string(token.substr(1, token.size() - 2));
  }
  return Value::string(token);
}

// Reads a quoted item starting at body[i] == '"'. On success stores the text, moves `i`
// past the closing quote and returns true; false when the quote is never closed.
bool read_quoted(std::string_view body, size_t& i, std::string* text) {
  text->clear();
  for (size_t j = i + 1; j < body.size(); ++j) {
    const char c = body[j];
    if (c == '\\' && j + 1 < body.size() && (body[j + 1] == '\\' || body[j + 1] == '"')) {
      text->push_back(body[j + 1]);
      ++j;
    } else if (c == '"') {
      i = j + 1;
      return true;
    } else {
      text->push_back(c);
    }
  }
  return false;
}

// The end of a bare item starting at `i`: the next comma outside brackets and quotes.
size_t bare_item_end(std::string_view body, size_t i) {
  size_t depth = 0;
  bool quoted = false;
  for (; i < body.size(); ++i) {
    const char c = body[i];
    if (quoted) {
      // A backslash inside quotes skips the next character, so an escaped quote does not end the
      // quoted part.
      if (c == '\\')
        ++i;
      else if (c == '"')
        quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '[') {
      ++depth;
    } else if (c == ']') {
      // A stray ']' leaves the depth at zero, so later commas still split items.
      if (depth > 0) --depth;
    } else if (c == ',' && depth == 0) {
      return i;
    }
  }
  return body.size();
}

}  // namespace

void append_value_json(std::string& out, const Value& value) {
  switch (value.kind()) {
    case Kind::String: {
      out.push_back('"');
      for (char c : value.as_string()) {
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
      }
      out.push_back('"');
      return;
    }
    case Kind::Boolean:
      out += value.as_bool() ? "true" : "false";
      return;
    case Kind::Null:
      out += "null";
      return;
    case Kind::Int64:
    case Kind::UniqueId: {
      // The compact text of an integer, written without going through a format string.
      char digits[24];
      const auto written =
          value.kind() == Kind::Int64
              ? std::to_chars(digits, digits + sizeof digits, value.as_int64())
              : std::to_chars(digits, digits + sizeof digits, value.as_unique_id());
      out.append(digits, written.ptr);
      return;
    }
    default:
      value_operations::format_value_compact_into(out, value);
      return;
  }
}

std::string format_value_json(const Value& value) {
  std::string out;
  append_value_json(out, value);
  return out;
}

util::Status check_text_size(uint64_t bytes) {
  constexpr uint64_t kLookFrom = uint64_t{1} << 20;
  // Texts under 1 MiB are never checked against available memory.
  if (bytes < kLookFrom) return util::Status::Ok();
  const uint64_t left = io_operations::memory_available();
  // As for growing rows, a quarter of what is left is kept back.
  if (left == UINT64_MAX || bytes <= (left - left / 4) / 2) return util::Status::Ok();
  return util::memory_error(
      fmt::format("A Cypher text needs {} bytes of memory twice over, and this process can get "
                  "about {} more",
                  bytes, left));
}

util::Result<Value> make_list_text(std::span<const Value> items) {
  // Two bytes for the brackets, then per item its text plus two quotes (24 for non-Strings) and
  // two for ", ": "ab" and 5 give 2 + 6 + 26 = 34.
  uint64_t bytes = 2;
  for (const Value& item : items) {
    // Wrapping an item in a list adds a level, so an item already at the limit is refused before
    // anything is written.
    if (item.kind() == Kind::String && list_text_depth(item.as_string()) >= kMaxListNesting) {
      return util::runtime_error(kListNestedTooDeeply);
    }
    // Escapes are left out: the count only has to see a text that cannot fit.
    bytes += (item.is_string() ? item.as_string().size() + 2 : 24) + 2;
  }
  MG_RETURN_IF_ERROR(check_text_size(bytes));
  std::string out;
  out.reserve(bytes);
  out.push_back('[');
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    append_value_json(out, items[i]);
  }
  out.push_back(']');
  return Value::string(out);
}

bool read_list_text(std::string_view text, std::vector<Value>* items) {
  if (!looks_like_list(text)) return false;
  const std::string_view body = text.substr(1, text.size() - 2);
  if (values::trim_ascii_space(body).empty() && body.empty()) return true;
  std::string quoted;
  size_t i = 0;
  while (true) {
    while (i < body.size() && is_space(body[i])) ++i;
    size_t after = i;
    // A quoted item counts only when spaces then a comma or the end follow it; "a"b falls through
    // and is reread whole as a bare String.
    if (i < body.size() && body[i] == '"' && read_quoted(body, after, &quoted)) {
      size_t k = after;
      while (k < body.size() && is_space(body[k])) ++k;
      if (k == body.size() || body[k] == ',') {
        items->push_back(Value::string(quoted));
        if (k == body.size()) return true;
        i = k + 1;
        continue;
      }
    }
    const size_t end = bare_item_end(body, i);
    items->push_back(read_bare_item(body.substr(i, end - i)));
    // A trailing comma, as in [1,], adds one more item read from an empty token.
    if (end >= body.size()) return true;
    i = end + 1;
  }
}

size_t list_text_depth(std::string_view text, size_t limit) {
  // Depth is found level by level; each level only looks at the String items of the one
  // above, and the walk stops as soon as it passes `limit`.
  std::vector<std::string> level;
  if (!looks_like_list(text)) return 0;
  level.emplace_back(text);
  size_t depth = 0;
  std::vector<Value> items;
  while (!level.empty()) {
    ++depth;
    // Returning limit + 1 tells the caller the text is deeper than the limit, without walking
    // further levels.
    if (depth > limit) return limit + 1;
    std::vector<std::string> next;
    for (const std::string& t : level) {
      items.clear();
      read_list_text(t, &items);
      for (const Value& item : items) {
        if (item.kind() == Kind::String && looks_like_list(item.as_string())) {
          next.emplace_back(item.as_string());
        }
      }
    }
    level = std::move(next);
  }
  return depth;
}

std::vector<Value> parse_list_value(const Value& value) {
  std::vector<Value> items;
  if (value.kind() != Kind::String) return items;
  // Unlike unwind_list_items, surrounding space is trimmed first, and a non-list gives an empty
  // vector instead of nullopt.
  read_list_text(values::trim_ascii_space(value.as_string()), &items);
  return items;
}

std::optional<std::vector<Value>> unwind_list_items(const Value& value) {
  if (value.kind() != Kind::String) return std::nullopt;
  std::vector<Value> items;
  if (!read_list_text(value.as_string(), &items)) return std::nullopt;
  return items;
}

void map_text_case(std::string_view text, TextCase to, std::string& out) {
  out.resize(text.size());
  // For Upper, 'a' - 'a' is 0, so the letter is flipped by XOR 0x20; 'A' - 'a' wraps to 224 as
  // unsigned char and is kept.
  const char shift = to == TextCase::Upper ? 'a' : 'A';
  for (size_t k = 0; k < text.size(); ++k) {
    const char c = text[k];
    // One byte of 0x80 or above discards the partial result and maps the whole text with the
    // Unicode functions.
    if (static_cast<unsigned char>(c) >= 0x80) {
      out = to == TextCase::Upper ? values::unicode_upper(text) : values::unicode_lower(text);
      return;
    }
    out[k] = static_cast<unsigned char>(c - shift) < 26 ? static_cast<char>(c ^ 0x20) : c;
  }
}

}  // namespace mavel::cypher::executor
