// Column tables: construction, column appends and cell reads.

#include "datatypes/data_frame.h"

#include <fmt/format.h>

namespace mavel::values {
namespace {

// Only the specializations below are defined; each maps one cell type to the Value constructor of
// the same kind. The generic lambda in Column::get_value picks one by the element type of the
// active list, so a uint32_t cell from a UniqueId column becomes a UniqueId value, never an Int64.
template <typename T>
Value cell_value(const T& cell);
template <>
Value cell_value(const uint32_t& c) {
  return Value::unique_id(c);
}
template <>
Value cell_value(const int64_t& c) {
  return Value::int64(c);
}
template <>
Value cell_value(const double& c) {
  return Value::float64(c);
}
template <>
Value cell_value(const std::string& c) {
  return Value::string(c);
}
template <>
Value cell_value(const bool& c) {
  return Value::boolean(c);
}
template <>
Value cell_value(const Date& c) {
  return Value::date(c);
}

}  // namespace

// The switch covers every enumerator; the trailing empty string is reached only for a value
// outside the enum.
const char* column_type_name(ColumnType t) {
  switch (t) {
    case ColumnType::UniqueId:
      return "UniqueId";
    case ColumnType::Int64:
      return "Int64";
    case ColumnType::Float64:
      return "Float64";
    case ColumnType::String:
      return "String";
    case ColumnType::Boolean:
      return "Boolean";
    case ColumnType::DateTime:
      return "DateTime";
  }
  return "";
}

// The returned variant's alternative index equals t's position in ColumnType, which is what lets
// type() cast index() straight back. The final return is reached only for a value outside the
// enum.
ColumnData ColumnData::empty(ColumnType t) {
  switch (t) {
    case ColumnType::UniqueId:
      return ColumnData{UniqueIds{}};
    case ColumnType::Int64:
      return ColumnData{Int64s{}};
    case ColumnType::Float64:
      return ColumnData{Float64s{}};
    case ColumnType::String:
      return ColumnData{Strings{}};
    case ColumnType::Boolean:
      return ColumnData{Booleans{}};
    case ColumnType::DateTime:
      return ColumnData{DateTimes{}};
  }
  return ColumnData{UniqueIds{}};
}

// Visits whichever list is active. A row at or past the end and a missing cell both give nullopt.
// For cells {1, nullopt, 3}: row 0 gives UniqueId(1), row 1 gives nullopt, and row 3 (equal to the
// size) gives nullopt.
std::optional<Value> Column::get_value(size_t row) const {
  return std::visit(
      [row](const auto& cells) -> std::optional<Value> {
        if (row >= cells.size() || !cells[row].has_value()) return std::nullopt;
        return cell_value(*cells[row]);
      },
      data.cells);
}

DataFrame DataFrame::new_table(const std::vector<std::pair<std::string, ColumnType>>& spec) {
  DataFrame df;
  df.columns.reserve(spec.size());
  for (const auto& [name, type] : spec) {
    // The index is recorded before the push, so it is the new column's position. A repeated name
    // overwrites the earlier entry: for the spec a, b, a there are three columns, and "a" maps to
    // 2.
    df.column_index[name] = df.columns.size();
    df.columns.push_back(Column{name, type, ColumnData::empty(type)});
  }
  return df;
}

// Both checks run before anything changes, so a failed call leaves columns and column_index
// untouched. The name check comes first, so a duplicate with a mismatched type reports the
// duplicate.
util::Status DataFrame::add_column(std::string name, ColumnType column_type, ColumnData data) {
  if (column_index.contains(name)) {
    return util::make_error(fmt::format("Column {} already exists", name));
  }
  if (data.type() != column_type) {
    return util::make_error(fmt::format("Data type mismatch for column {}", name));
  }
  // columns.size() taken before the push is the position the new column will occupy.
  column_index.emplace(name, columns.size());
  columns.push_back(Column{std::move(name), column_type, std::move(data)});
  return util::Status::Ok();
}

const Column* DataFrame::find_column(std::string_view name) const {
  // This abseil build has its own string_view type for heterogeneous lookup.
  auto it = column_index.find(absl::string_view(name.data(), name.size()));
  // The pointer points into columns; a later add_column may reallocate the vector and leave it
  // dangling.
  return it == column_index.end() ? nullptr : &columns[it->second];
}

util::Result<ColumnType> DataFrame::get_column_type(std::string_view name) const {
  const Column* c = find_column(name);
  // A missing column gives an error rather than a default type.
  if (c == nullptr) return util::make_error(fmt::format("Column {} not found", name));
  return c->column_type;
}

std::optional<Value> DataFrame::get_value(size_t row, std::string_view name) const {
  const Column* c = find_column(name);
  // An unknown name and a missing cell both give nullopt, so callers cannot tell them apart from
  // the result.
  if (c == nullptr) return std::nullopt;
  return c->get_value(row);
}

}  // namespace mavel::values
