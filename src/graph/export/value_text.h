#pragma once
// The texts every export writer builds its entries from: plain value texts,
// JSON texts, XML and CSV escaping.
//
// Each function comes in two forms: append_* writes onto the end of a string
// (what the writers use, so an entry is built without temporaries) and the
// plain form returns a new string. None of them fails. Input texts are the
// store's, which are valid UTF-8; the escapes keep them so.
//
// Escapes are chosen so that every document re-parses with ordinary readers:
// - JSON: backslash and double quote escaped, line feed as \n, every other
//   control character (U+0000-U+001F, U+007F-U+009F) as \uXXXX.
// - XML: & < > " ' as entities; TAB, LF and CR as character references so that
//   attribute and content normalisation cannot change them; the characters
//   XML 1.0 forbids (other C0 controls, U+FFFE, U+FFFF) become U+FFFD.
// - CSV: a field holding a comma, a double quote, LF or CR is quoted, with
//   inner quotes doubled.

#include <cstdint>
#include <string>
#include <string_view>

#include "datatypes/values/values.h"
#include "graph/schema/node_properties.h"
#include "graph/schema/property_map.h"

namespace mavel::graph_export {

// A decimal integer.
void append_decimal(std::string& out, int64_t v);

// Ids and titles as plain text: decimals, the display float (2, 0.1, -0, NaN,
// inf, -inf), the text itself, true/false, the date as YYYY-MM-DD, "" for Null.
void append_value_text(std::string& out, const values::Value& v);
std::string value_to_string(const values::Value& v);

// A JSON string literal of `text`, quotes included.
void append_json_string(std::string& out, std::string_view text);
std::string json_string(std::string_view text);

// A value as JSON: numbers (NaN and the infinities as null), strings, true /
// false, dates as strings, null.
void append_json_value(std::string& out, const values::Value& v);
std::string json_value(const values::Value& v);

// {"key":value,...} in the map's order, no blanks; "{}" when empty. Connection
// properties come as a map, a node's through the store's view.
void append_properties_json(std::string& out, const property_map::PropertyMap& properties);
void append_properties_json(std::string& out, schema::NodeProps properties);
std::string properties_to_json(const property_map::PropertyMap& properties);

// XML character data / attribute text.
void append_escape_xml(std::string& out, std::string_view text);
std::string escape_xml(std::string_view text);

// One CSV field.
void append_escape_csv(std::string& out, std::string_view text);
std::string escape_csv(std::string_view text);

}  // namespace mavel::graph_export
