/*
 * Builds the text pieces the writers assemble: decimal and display texts of values, JSON strings
 * and values, JSON objects of properties, and XML and CSV escapes. The JSON and XML escapers share
 * one pattern. scan finds the next byte marked in a stop table, and the plain run before that byte
 * is appended in one piece. The marked byte is then either replaced or, when it is a lead byte
 * that does not start an escaped sequence, stepped over so that it stays in the next run.
 */
#include "graph/export/value_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>

namespace mavel::graph_export {
namespace {

using values::Value;

constexpr char kHex[] = "0123456789abcdef";

void append_u_escape(std::string& out, unsigned code) {
  const char esc[6] = {'\\', 'u', '0', '0', kHex[(code >> 4) & 0xF], kHex[code & 0xF]};
  out.append(esc, 6);
}

// Bytes that end a run of plain text in a JSON string: C0 controls, the
// quote, the backslash, DEL and the lead byte of the C1 controls.
constexpr std::array<bool, 256> kJsonStop = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  // 0xC2 is only a candidate; append_json_string checks the following byte before escaping.
  t['"'] = t['\\'] = t[0x7F] = t[0xC2] = true;
  return t;
}();

// Bytes that end a run of plain text in XML: C0 controls, the five markup
// characters and the lead byte of U+FFFE / U+FFFF.
constexpr std::array<bool, 256> kXmlStop = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  // 0xEF is only a candidate; append_escape_xml checks the next two bytes.
  t['&'] = t['<'] = t['>'] = t['"'] = t['\''] = t[0xEF] = true;
  return t;
}();

// The end of the run of bytes from `p` that `stop` lets through.
const char* scan(const char* p, const char* end, const std::array<bool, 256>& stop) {
  while (p < end && !stop[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

}  // namespace

void append_decimal(std::string& out, int64_t v) {
  // 24 bytes hold any int64; the longest text is the 20 characters of the minimum value.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

void append_value_text(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::UniqueId:
      append_decimal(out, v.as_unique_id());
      break;
    case Value::Kind::Int64:
      append_decimal(out, v.as_int64());
      break;
    case Value::Kind::Float64:
      out += values::float_display_text(v.as_float64());
      break;
    case Value::Kind::String:
      out += v.as_string();
      break;
    case Value::Kind::Boolean:
      out += v.as_bool() ? "true" : "false";
      break;
    case Value::Kind::DateTime:
      out += values::format_date(v.as_date());
      break;
    case Value::Kind::Null:
      break;
  }
}

std::string value_to_string(const Value& v) {
  std::string out;
  append_value_text(out, v);
  return out;
}

void append_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  const char* p = text.data();
  const char* end = p + text.size();
  const char* run = p;
  while ((p = scan(p, end, kJsonStop)) < end) {
    const unsigned char c = static_cast<unsigned char>(*p);
    // C1 controls are the two-byte sequences C2 80 .. C2 9F.
    const bool c1 = c == 0xC2 && p + 1 < end && static_cast<unsigned char>(p[1]) <= 0x9F;
    // Other C2 sequences, such as C2 A9, are ordinary text: step past the lead and keep the
    // current run going.
    if (c == 0xC2 && !c1) {
      ++p;
      continue;
    }
    out.append(run, p);
    if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c1) {
      append_u_escape(out, static_cast<unsigned char>(p[1]));
      ++p;
    } else {
      append_u_escape(out, c);
    }
    run = ++p;
  }
  out.append(run, end);
  out.push_back('"');
}

std::string json_string(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

void append_json_value(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Float64: {
      const double x = v.as_float64();
      // JSON has no literal for NaN or infinity, so these are written as null.
      if (!std::isfinite(x)) {
        out += "null";
      } else {
        append_value_text(out, v);
      }
      break;
    }
    case Value::Kind::String:
      append_json_string(out, v.as_string());
      break;
    case Value::Kind::DateTime:
      out.push_back('"');
      out += values::format_date(v.as_date());
      out.push_back('"');
      break;
    case Value::Kind::Null:
      out += "null";
      break;
    // Unique ids, integers and booleans are already valid JSON tokens as plain text.
    default:
      append_value_text(out, v);
      break;
  }
}

std::string json_value(const Value& v) {
  std::string out;
  append_json_value(out, v);
  return out;
}

namespace {

template <typename Properties>
void append_json_object(std::string& out, const Properties& properties) {
  out.push_back('{');
  bool first = true;
  // A comma goes before every entry but the first, so an empty map gives "{}".
  for (auto [key, value] : properties) {
    if (!first) out.push_back(',');
    first = false;
    append_json_string(out, key);
    out.push_back(':');
    append_json_value(out, value);
  }
  out.push_back('}');
}

}  // namespace

void append_properties_json(std::string& out, const property_map::PropertyMap& properties) {
  append_json_object(out, properties);
}

void append_properties_json(std::string& out, schema::NodeProps properties) {
  // One walk over the type's columns, where the iterator looks for each next name anew.
  out.push_back('{');
  bool first = true;
  properties.for_each([&](interner::Symbol key, const values::Value& value) {
    if (!first) out.push_back(',');
    first = false;
    append_json_string(out, key.view());
    out.push_back(':');
    append_json_value(out, value);
  });
  out.push_back('}');
}

std::string properties_to_json(const property_map::PropertyMap& properties) {
  std::string out;
  append_properties_json(out, properties);
  return out;
}

void append_escape_xml(std::string& out, std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  const char* run = p;
  while ((p = scan(p, end, kXmlStop)) < end) {
    const unsigned char c = static_cast<unsigned char>(*p);
    // U+FFFE and U+FFFF are EF BF BE and EF BF BF.
    const bool non_char = c == 0xEF && end - p >= 3 && static_cast<unsigned char>(p[1]) == 0xBF &&
                          (static_cast<unsigned char>(p[2]) & 0xFE) == 0xBE;
    // Other EF sequences are ordinary characters and stay in the run.
    if (c == 0xEF && !non_char) {
      ++p;
      continue;
    }
    out.append(run, p);
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      case '\t':
        out += "&#9;";
        break;
      case '\n':
        out += "&#10;";
        break;
      case '\r':
        out += "&#13;";
        break;
      default:
        out += "\xEF\xBF\xBD";  // U+FFFD
        // A non-character replaces all three bytes: p moves to the last of them, and the ++p below
        // steps past it.
        if (non_char) p += 2;
        break;
    }
    run = ++p;
  }
  out.append(run, end);
}

std::string escape_xml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_escape_xml(out, text);
  return out;
}

void append_escape_csv(std::string& out, std::string_view text) {
  // A field without a comma, quote, LF or CR is copied unquoted.
  if (text.find_first_of(",\"\n\r") == std::string_view::npos) {
    out += text;
    return;
  }
  out.push_back('"');
  for (char c : text) {
    // Inner quotes are doubled, so a"b becomes "a""b".
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

std::string escape_csv(std::string_view text) {
  std::string out;
  append_escape_csv(out, text);
  return out;
}

}  // namespace mavel::graph_export
