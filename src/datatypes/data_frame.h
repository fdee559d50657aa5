#pragma once
// DataFrame: the column-oriented table the intake builds from a pandas
// DataFrame and the loaders read. Every column has one type for all its
// cells; each cell is present or missing (a missing cell stands for a null or
// unconvertible input cell, never for a Null value).

#include <absl/container/flat_hash_map.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "datatypes/values/values.h"
#include "util/result.h"
#include "util/safe_growth.h"

namespace mavel::values {

// The type of a column; the names are those recorded in type metadata.
enum class ColumnType : uint8_t { UniqueId, Int64, Float64, String, Boolean, DateTime };

// "UniqueId", "Int64", "Float64", "String", "Boolean" or "DateTime".
const char* column_type_name(ColumnType t);

// The cells of one column: one list of optional cells per ColumnType, the
// variant index equal to the ColumnType's position.
struct ColumnData {
  using UniqueIds = std::vector<std::optional<uint32_t>>;
  using Int64s = std::vector<std::optional<int64_t>>;
  using Float64s = std::vector<std::optional<double>>;
  using Strings = std::vector<std::optional<std::string>>;
  using Booleans = std::vector<std::optional<bool>>;
  using DateTimes = std::vector<std::optional<Date>>;
  using Cells = std::variant<UniqueIds, Int64s, Float64s, Strings, Booleans, DateTimes>;

  Cells cells;

  // An empty cell list of the given type.
  static ColumnData empty(ColumnType t);
  ColumnType type() const { return static_cast<ColumnType>(cells.index()); }
  size_t size() const {
    return std::visit([](const auto& v) { return v.size(); }, cells);
  }
};

// One column: its name, its type and its cells; data.type() == column_type.
struct Column {
  std::string name;
  ColumnType column_type;
  ColumnData data;

  // The cell at `row` as a Value of the column's kind; absent past the end
  // and for a missing cell (never Null; a NaN float cell gives Float64 NaN).
  std::optional<Value> get_value(size_t row) const;
};

// Columns in the order added, and each name's position among them.
struct DataFrame {
  std::vector<Column> columns;
  util::SafeHashMap<std::string, size_t> column_index;

  // One empty column per entry, in order; a repeated name maps to its last
  // position (no duplicate check).
  static DataFrame new_table(const std::vector<std::pair<std::string, ColumnType>>& spec);

  // Appends a column, or fails with "Column {} already exists" (checked
  // first) or "Data type mismatch for column {}"; on failure nothing changes.
  util::Status add_column(std::string name, ColumnType column_type, ColumnData data);

  // The type of a named column; a name that is not a column (a programming
  // error) gives "Column {} not found".
  util::Result<ColumnType> get_column_type(std::string_view name) const;

  // The named column's cell at `row`; absent when no column has the name.
  std::optional<Value> get_value(size_t row, std::string_view name) const;

  // The named column, or nullptr.
  const Column* find_column(std::string_view name) const;

  size_t column_count() const { return columns.size(); }
};

}  // namespace mavel::values
