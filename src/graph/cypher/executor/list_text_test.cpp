#include "graph/cypher/executor/list_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace mavel::cypher::executor {
namespace {

Value S(std::string_view s) { return Value::string(s); }
Value I(int64_t v) { return Value::int64(v); }
Value F(double v) { return Value::float64(v); }

std::string list_of(std::initializer_list<Value> items) {
  std::vector<Value> v(items);
  auto r = make_list_text(v);
  EXPECT_TRUE(r.ok());
  return std::string(r->as_string());
}

TEST(ListText, WritesItemForms) {
  EXPECT_EQ(list_of({}), "[]");
  EXPECT_EQ(list_of({I(1), F(2.0), S("a\"b\\c"), Value::boolean(false), Value::null()}),
            R"([1, 2.0, "a\"b\\c", false, null])");
  EXPECT_EQ(
      list_of({I(std::numeric_limits<int64_t>::min()), I(std::numeric_limits<int64_t>::max()), I(0),
               I(-1), Value::unique_id(std::numeric_limits<uint32_t>::max()), Value::unique_id(0)}),
      "[-9223372036854775808, 9223372036854775807, 0, -1, 4294967295, 0]");
}

// Whatever the writer makes, the reader gives back (UniqueId aside, which reads as Int64).
TEST(ListText, ReaderInvertsWriter) {
  const std::vector<Value> items = {
      I(-7),
      F(0.5),
      F(std::numeric_limits<double>::infinity()),
      S("a, b"),
      S("'q'"),
      S("\"quoted\""),
      S("back\\"),
      S(""),
      S("line\nbreak"),
      Value::boolean(true),
      Value::null(),
      S("[1, 2]"),
      S("true"),
      S("12"),
      Value::date(
          values::Date::from_sys_days(std::chrono::sys_days(std::chrono::year(2020) / 1 / 2))),
  };
  auto text = make_list_text(items);
  ASSERT_TRUE(text.ok());
  std::vector<Value> back;
  ASSERT_TRUE(read_list_text(text->as_string(), &back));
  ASSERT_EQ(back.size(), items.size());
  for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(back[i], items[i]) << i;
  // Nested lists come back as their own list texts, ready to be read again.
  auto outer = make_list_text(std::vector<Value>{*text, I(1)});
  ASSERT_TRUE(outer.ok());
  auto inner = parse_list_value(*outer);
  ASSERT_EQ(inner.size(), 2u);
  EXPECT_EQ(inner[0], *text);
}

TEST(ListText, ReadsLenientlyWhatItDidNotWrite) {
  EXPECT_EQ(parse_list_value(S("  [1,2]  ")), (std::vector<Value>{I(1), I(2)}));
  EXPECT_EQ(parse_list_value(S("[a,,b]")), (std::vector<Value>{S("a"), S(""), S("b")}));
  EXPECT_EQ(parse_list_value(S("[ ]")), (std::vector<Value>{S("")}));
  EXPECT_EQ(parse_list_value(S("['x', 'y']")), (std::vector<Value>{S("x"), S("y")}));
  EXPECT_TRUE(parse_list_value(I(5)).empty());
  EXPECT_TRUE(parse_list_value(S("not a list")).empty());
  EXPECT_FALSE(unwind_list_items(S(" [1]")).has_value());
  EXPECT_EQ(unwind_list_items(S("[]"))->size(), 0u);
  EXPECT_EQ(*unwind_list_items(S("[1, ]")), (std::vector<Value>{I(1), S("")}));
  EXPECT_EQ(parse_list_value(S("[\"unclosed, 2]")).size(), 1u);
}

TEST(ListText, NestingIsCappedBeforeTheTextGrows) {
  Value v = I(1);
  size_t depth = 0;
  for (;; ++depth) {
    auto next = make_list_text(std::vector<Value>{v});
    if (!next.ok()) {
      EXPECT_EQ(next.error().message, kListNestedTooDeeply);
      break;
    }
    v = *next;
    ASSERT_LT(depth, 100u);
  }
  EXPECT_EQ(depth, kMaxListNesting);
  EXPECT_LT(v.as_string().size(), size_t{1} << 20);
  EXPECT_EQ(list_text_depth(v.as_string()), kMaxListNesting);
  EXPECT_EQ(list_text_depth("plain"), 0u);
}

// The case mapping into a reused buffer gives the texts the functions give: ASCII byte by byte
// (only letters change), any other text through the full mapping (a letter that grows, one
// that keeps a dot, a final sigma), also after a longer text left the buffer larger.
TEST(TextCase, MapsAsTheFunctionsMap) {
  std::string out = "a longer text left in the buffer";
  for (std::string_view t :
       {"", "abc XYZ 09 @[`{~",
        "stra\xc3\x9f"
        "e",
        "\xc4\xb0stanbul", "\xce\xa3\xce\xaf\xcf\x83\xcf\x85\xcf\x86\xce\xbf\xcf\x82",
        "caf\xc3\xa9 CAF\xc3\x89", "\xef\xac\x81", "a"}) {
    map_text_case(t, TextCase::Upper, out);
    EXPECT_EQ(out, values::unicode_upper(t)) << t;
    map_text_case(t, TextCase::Lower, out);
    EXPECT_EQ(out, values::unicode_lower(t)) << t;
  }
  map_text_case(
      "stra\xc3\x9f"
      "e",
      TextCase::Upper, out);
  EXPECT_EQ(out, "STRASSE");
  map_text_case("Ab1-z", TextCase::Lower, out);
  EXPECT_EQ(out, "ab1-z");
}

}  // namespace
}  // namespace mavel::cypher::executor
