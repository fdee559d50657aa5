/*
 * Turns two node properties into a latitude and longitude pair of doubles. coordinate_value
 * converts one property value: Float64 as is, Int64 by cast, a String by parsing, and nothing for
 * any other kind. CoordinateReader::read finds the node's property table and gets its two columns
 * from columns_of, which caches the last table seen in last_, so a run of nodes of one type skips
 * the lookups by name. When both columns expose float arrays, rows are read from those arrays
 * directly; otherwise each cell is read as a Value and converted.
 */
#include "graph/spatial/coordinates.h"

namespace mavel::spatial {

std::optional<double> coordinate_value(const values::Value& value) {
  switch (value.kind()) {
    case values::Value::Kind::Float64:
      return value.as_float64();
    case values::Value::Kind::Int64:
      // Int64 values above 2^53 in magnitude lose precision in this cast.
      return static_cast<double>(value.as_int64());
    case values::Value::Kind::String: {
      double out = 0;
      // For example, "12.5" gives 12.5, while "abc" fails the parse and gives nothing.
      if (values::parse_float(value.as_string(), &out)) return out;
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

const CoordinateReader::TypeColumns& CoordinateReader::columns_of(
    const schema::NodeColumns* table) const {
  // A hit needs the same table pointer as the last call; the first call always misses because
  // last_.table starts as nullptr and read never passes a null table.
  if (table == last_.table) return last_;
  auto column = [&](interner::Symbol name) -> const schema::Column* {
    // column_of returns a negative index when the type lacks the name, which becomes nullptr here.
    const int32_t c = table->column_of(name);
    return c < 0 ? nullptr : &table->column(static_cast<uint32_t>(c));
  };
  const schema::Column* lat = column(*lat_);
  const schema::Column* lon = column(*lon_);
  // The cache is replaced even when a column is missing, so later nodes of that type fail the
  // check in read without another lookup.
  last_ = TypeColumns{table, lat, lon, false, {}, {}};
  if (lat != nullptr && lon != nullptr) {
    last_.lat_numbers = lat->numbers();
    last_.lon_numbers = lon->numbers();
    // If only one column holds floats, the fast path is off and both columns go through Value
    // conversion.
    last_.both_float = last_.lat_numbers.floats != nullptr && last_.lon_numbers.floats != nullptr;
  }
  return last_;
}

bool CoordinateReader::read(const schema::DirGraph& graph, uint32_t node, double* lat,
                            double* lon) const {
  // A field name that was never interned cannot be held by any node.
  if (!lat_ || !lon_) return false;
  const schema::NodeData::Locator* at = graph.locate(node);
  if (at == nullptr) return false;
  const schema::NodeProps props = graph.props(*at);
  if (props.table() == nullptr) return false;
  const TypeColumns& columns = columns_of(props.table());
  if (columns.lat == nullptr || columns.lon == nullptr) return false;
  if (columns.both_float) {
    const uint32_t row = props.row();
    // A row that has no number in either array means the node has no coordinates.
    if (!columns.lat_numbers.has(row) || !columns.lon_numbers.has(row)) return false;
    *lat = columns.lat_numbers.floats[row];
    *lon = columns.lon_numbers.floats[row];
    return true;
  }
  values::Value lat_scratch;
  const values::Value* lat_value = columns.lat->read(props.row(), lat_scratch);
  if (lat_value == nullptr) return false;
  values::Value lon_scratch;
  const values::Value* lon_value = columns.lon->read(props.row(), lon_scratch);
  if (lon_value == nullptr) return false;
  // The outputs are written only after both conversions succeed, so a false return leaves *lat and
  // *lon unchanged.
  std::optional<double> y = coordinate_value(*lat_value);
  if (!y) return false;
  std::optional<double> x = coordinate_value(*lon_value);
  if (!x) return false;
  *lat = *y;
  *lon = *x;
  return true;
}

}  // namespace mavel::spatial
