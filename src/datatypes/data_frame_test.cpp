// Tests of column tables: construction, column appends with their errors,
// and cell reads.

#include "datatypes/data_frame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace mavel::values {
namespace {

// Builds three columns of three rows each through add_column. Each column has a missing cell;
// "name" holds a 30-character text; "score" has a NaN at row 1 and a missing cell at row 2.
DataFrame sample_table() {
  DataFrame df;
  EXPECT_TRUE(df.add_column("id", ColumnType::UniqueId,
                            ColumnData{ColumnData::UniqueIds{1u, std::nullopt, 3u}})
                  .ok());
  ColumnData::Strings names{"a", std::string(30, 'b'), std::nullopt};
  EXPECT_TRUE(df.add_column("name", ColumnType::String, ColumnData{std::move(names)}).ok());
  EXPECT_TRUE(df.add_column("score", ColumnType::Float64,
                            ColumnData{ColumnData::Float64s{
                                1.5, std::numeric_limits<double>::quiet_NaN(), std::nullopt}})
                  .ok());
  return df;
}

TEST(DataFrameBuild, NewTableMakesEmptyColumnsInOrder) {
  // An empty spec gives a table with no columns.
  const DataFrame empty = DataFrame::new_table({});
  EXPECT_EQ(empty.column_count(), 0u);

  // The name "a" appears twice, so the table keeps three columns while the index holds only two
  // names.
  const DataFrame df = DataFrame::new_table(
      {{"a", ColumnType::Int64}, {"b", ColumnType::DateTime}, {"a", ColumnType::Boolean}});
  ASSERT_EQ(df.columns.size(), 3u);
  // columns[1] is "b", created as an empty DateTime list.
  EXPECT_EQ(df.columns[1].data.type(), ColumnType::DateTime);
  EXPECT_EQ(df.columns[1].data.size(), 0u);
  // A repeated name maps to its last position.
  EXPECT_EQ(df.column_index.at("a"), 2u);
  // The lookup goes through the index, so it reaches the second "a" column (Boolean), not the
  // first (Int64).
  EXPECT_EQ(*df.get_column_type("a"), ColumnType::Boolean);
}

// Each failing add_column must leave the table at three columns and three index entries.
TEST(DataFrameBuild, AddColumnErrorsLeaveTableUnchanged) {
  DataFrame df = sample_table();
  struct Case {
    const char* name;
    ColumnType type;
    ColumnData data;
    const char* error;
  };
  // The first case differs in both name and type, yet only the duplicate is reported. The last two
  // cases pass data whose list type differs from the declared type.
  const std::vector<Case> cases = {
      // The duplicate check comes first, even when the types differ too.
      {"id", ColumnType::Int64, ColumnData{ColumnData::Float64s{}}, "Column id already exists"},
      {"id", ColumnType::UniqueId, ColumnData{ColumnData::UniqueIds{}}, "Column id already exists"},
      {"x", ColumnType::Float64, ColumnData{ColumnData::Int64s{1}},
       "Data type mismatch for column x"},
      {"y", ColumnType::DateTime, ColumnData{ColumnData::Strings{"2020-01-01"}},
       "Data type mismatch for column y"},
  };
  for (const auto& c : cases) {
    // c.data is passed by copy because the cases are const.
    util::Status s = df.add_column(c.name, c.type, c.data);
    ASSERT_FALSE(s.ok()) << c.error;
    EXPECT_EQ(s.error().message, c.error);
    EXPECT_EQ(df.columns.size(), 3u);
    EXPECT_EQ(df.column_index.size(), 3u);
  }
}

TEST(DataFrameRead, CellsBecomeValuesOrAbsent) {
  const DataFrame df = sample_table();
  EXPECT_TRUE(*df.get_value(0, "id") == Value::unique_id(1));
  EXPECT_FALSE(df.get_value(1, "id").has_value());  // missing cell
  // Row 3 equals the column length, so it falls outside. SIZE_MAX is also outside, since the check
  // compares row against the size and never adds to row.
  EXPECT_FALSE(df.get_value(3, "id").has_value());  // row equal to the length
  EXPECT_FALSE(df.get_value(SIZE_MAX, "id").has_value());
  EXPECT_FALSE(df.get_value(0, "nope").has_value());
  // Row 1 of "name" holds the 30-character text.
  EXPECT_EQ(df.get_value(1, "name")->as_string(), std::string(30, 'b'));
  const auto nan = df.get_value(1, "score");
  ASSERT_TRUE(nan.has_value());  // a NaN cell is a Float64, not absent
  EXPECT_EQ(nan->kind(), Value::Kind::Float64);
  EXPECT_TRUE(std::isnan(nan->as_float64()));
  // Row 2 of "score" is a missing cell, so nothing is returned, unlike the NaN at row 1.
  EXPECT_FALSE(df.get_value(2, "score").has_value());
}

// One column per remaining type, each read back through get_value and checked by its Value debug
// text.
TEST(DataFrameRead, EveryColumnTypeGivesItsVariant) {
  DataFrame df;
  Date d;
  ASSERT_TRUE(Date::from_ymd(2020, 1, 2, &d));
  ASSERT_TRUE(df.add_column("i", ColumnType::Int64, ColumnData{ColumnData::Int64s{-4}}).ok());
  ASSERT_TRUE(
      df.add_column("b", ColumnType::Boolean, ColumnData{ColumnData::Booleans{false}}).ok());
  ASSERT_TRUE(df.add_column("d", ColumnType::DateTime, ColumnData{ColumnData::DateTimes{d}}).ok());
  EXPECT_EQ(df.get_value(0, "i")->debug_text(), "Int64(-4)");
  EXPECT_EQ(df.get_value(0, "b")->debug_text(), "Boolean(false)");
  EXPECT_EQ(df.get_value(0, "d")->debug_text(), "DateTime(2020-01-02)");
  // columns[2] is "d", the third column added, read directly through Column::get_value without a
  // name lookup.
  EXPECT_EQ(df.columns[2].get_value(0)->debug_text(), "DateTime(2020-01-02)");
}

// Covers a present and a missing column type, and two of the type names.
TEST(DataFrameRead, ColumnTypeLookup) {
  const DataFrame df = sample_table();
  EXPECT_EQ(*df.get_column_type("name"), ColumnType::String);
  auto missing = df.get_column_type("nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "Column nope not found");
  EXPECT_STREQ(column_type_name(ColumnType::UniqueId), "UniqueId");
  EXPECT_STREQ(column_type_name(ColumnType::DateTime), "DateTime");
}

}  // namespace
}  // namespace mavel::values
