/*
 * Checks the text helpers shared by the export writers. It covers the plain and JSON forms of each
 * value kind, and JSON, XML and CSV escaping of strings. It also covers the JSON object of a
 * property map and how format names and path endings map to formats and CSV file pairs. Each test
 * walks a table of inputs and expected outputs.
 */
#include "graph/export/value_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "graph/export/export_file.h"

namespace mavel::graph_export {
namespace {

using values::Value;

// Builds a date value through from_ymd. If the date is rejected, the test fails through
// EXPECT_TRUE, but the default-constructed date is still returned.
Value date(int y, unsigned m, unsigned d) {
  values::Date out;
  EXPECT_TRUE(values::Date::from_ymd(y, m, d, &out));
  return Value::date(out);
}

// One value with the text expected from value_to_string and from json_value.
struct ValueCase {
  Value value;
  std::string plain;
  std::string json;
};

TEST(ExportValueText, PlainAndJsonForms) {
  const double inf = std::numeric_limits<double>::infinity();
  // The rows pin these rules. Non-finite doubles have plain names but turn into JSON null. 1e21 is
  // written in full digits, not exponent form, and -0 keeps its sign. Strings and dates are quoted
  // only in JSON. Null is empty plain text.
  const std::vector<ValueCase> cases = {
      {Value::unique_id(4294967295u), "4294967295", "4294967295"},
      {Value::int64(-42), "-42", "-42"},
      {Value::float64(2.0), "2", "2"},
      {Value::float64(0.1), "0.1", "0.1"},
      {Value::float64(-0.0), "-0", "-0"},
      {Value::float64(1e21), "1000000000000000000000", "1000000000000000000000"},
      {Value::float64(std::nan("")), "NaN", "null"},
      {Value::float64(inf), "inf", "null"},
      {Value::float64(-inf), "-inf", "null"},
      {Value::string("a\"b"), "a\"b", "\"a\\\"b\""},
      {Value::boolean(true), "true", "true"},
      {date(2020, 1, 2), "2020-01-02", "\"2020-01-02\""},
      {Value::null(), "", "null"},
  };
  for (const auto& c : cases) {
    // The plain form is streamed as the failure message so a failing row can be told apart.
    EXPECT_EQ(value_to_string(c.value), c.plain) << c.plain;
    EXPECT_EQ(json_value(c.value), c.json) << c.plain;
  }
}

struct TextCase {
  std::string in;
  std::string out;
};

TEST(ExportValueText, JsonStringEscapesEveryControlCharacter) {
  const std::vector<TextCase> cases = {
      {"plain é 😀", "\"plain é 😀\""},
      {"back\\slash \"q\"", "\"back\\\\slash \\\"q\\\"\""},
      {"line\nfeed", "\"line\\nfeed\""},
      {"tab\tcr\r", "\"tab\\u0009cr\\u000d\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
      {"del\x7f", "\"del\\u007f\""},
      {"c1\xc2\x85 nbsp\xc2\xa0", "\"c1\\u0085 nbsp\xc2\xa0\""},
  };
  for (const auto& c : cases) EXPECT_EQ(json_string(c.in), c.out) << c.out;
}

TEST(ExportValueText, XmlEscapesEntitiesAndKeepsDocumentsWellFormed) {
  // An existing entity is escaped again, so "&amp;" grows to "&amp;amp;". Tab, LF and CR become
  // numeric references. Other C0 controls and the two sequences of the sixth row are replaced by
  // one three-byte sequence each.
  const std::vector<TextCase> cases = {
      {"Tom & Jerry <3>", "Tom &amp; Jerry &lt;3&gt;"},
      {"it's \"q\"", "it&apos;s &quot;q&quot;"},
      {"&amp;", "&amp;amp;"},
      {"a\tb\nc\rd", "a&#9;b&#10;c&#13;d"},
      {std::string("x\0y\x1f", 4), "x\xEF\xBF\xBDy\xEF\xBF\xBD"},
      {"\xEF\xBF\xBE\xEF\xBF\xBF\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xEF\xBC\xA1 😀", "\xEF\xBC\xA1 😀"},  // U+FF21 and a non-BMP character pass
  };
  for (const auto& c : cases) EXPECT_EQ(escape_xml(c.in), c.out) << c.out;
}

TEST(ExportValueText, CsvQuotesOnlyWhenNeeded) {
  // A field is quoted only when it holds a comma, quote, LF or CR. Inner quotes are doubled. The
  // empty string stays unquoted.
  const std::vector<TextCase> cases = {
      {"plain", "plain"},
      {"Big, Inc.", "\"Big, Inc.\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\ronly", "\"cr\ronly\""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_csv(c.in), c.out) << c.out;
}

TEST(ExportValueText, PropertiesJsonInMapOrder) {
  // Keys come out in the order they were set, compact with no spaces. A NaN value becomes null, as
  // in json_value.
  property_map::PropertyMap props;
  EXPECT_EQ(properties_to_json(props), "{}");
  props.set("age", Value::int64(30));
  props.set("name", Value::string("Ann"));
  props.set("x", Value::float64(std::nan("")));
  EXPECT_EQ(properties_to_json(props), "{\"age\":30,\"name\":\"Ann\",\"x\":null}");
}

// Name lookups are case-sensitive, so "GraphML" is rejected. "json" names the D3 format. The
// string formats stop at json and reject csv with a Value error. format_from_path matches endings
// case-sensitively and falls back to GraphML for anything it does not know.
TEST(ExportFormats, NamesAndPathEndings) {
  EXPECT_EQ(*file_format_named("csv"), Format::Csv);
  EXPECT_EQ(*file_format_named("json"), Format::D3Json);
  EXPECT_EQ(file_format_named("GraphML").error().message,
            "Unknown export format: 'GraphML'. Supported: graphml, gexf, d3, json, csv");
  EXPECT_EQ(string_format_named("csv").error().message,
            "Unknown export format: 'csv'. Supported: graphml, gexf, d3, json");
  EXPECT_EQ(string_format_named("csv").error().kind, util::ErrorKind::Value);
  EXPECT_EQ(format_from_path("a.gexf"), Format::Gexf);
  EXPECT_EQ(format_from_path("a.json"), Format::D3Json);
  EXPECT_EQ(format_from_path("a.JSON"), Format::GraphML);
  EXPECT_EQ(format_from_path("a.txt"), Format::GraphML);
  EXPECT_EQ(format_from_path("a.csv"), Format::Csv);
}

// Only a final ".csv" on the file-name part is dropped before the suffixes. So the directory
// "d.csv" is untouched, "a.csv.csv" keeps one ".csv", and other endings stay whole.
TEST(ExportFormats, CsvFileNamesNeverCollide) {
  using Names = std::pair<std::string, std::string>;
  EXPECT_EQ(csv_file_names("out.csv"), (Names{"out_nodes.csv", "out_edges.csv"}));
  EXPECT_EQ(csv_file_names("d.csv/out.csv"), (Names{"d.csv/out_nodes.csv", "d.csv/out_edges.csv"}));
  EXPECT_EQ(csv_file_names("a.csv.csv"), (Names{"a.csv_nodes.csv", "a.csv_edges.csv"}));
  EXPECT_EQ(csv_file_names("out"), (Names{"out_nodes.csv", "out_edges.csv"}));
  EXPECT_EQ(csv_file_names("out.txt"), (Names{"out.txt_nodes.csv", "out.txt_edges.csv"}));
}

}  // namespace
}  // namespace mavel::graph_export
