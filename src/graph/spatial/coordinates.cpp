#include "graph/spatial/coordinates.h"

#include <span>

namespace mavel::spatial {

std::optional<double> coordinate_value(const values::Value& value) {
  switch (value.kind()) {
    case values::Value::Kind::Float64:
      return value.as_float64();
    case values::Value::Kind::Int64:
      return static_cast<double>(value.as_int64());
    case values::Value::Kind::String: {
      double out = 0;
      if (values::parse_float(value.as_string(), &out)) return out;
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

namespace {

// The number a dense Float column holds for the row, read straight from its
// arrays; false when the row has none.
bool float_at(const schema::Column& column, uint32_t row, double* out) {
  const std::span<const uint64_t> present = column.present();
  const std::span<const double> floats = column.floats();
  if (row >= floats.size() || (row >> 6) >= present.size() ||
      ((present[row >> 6] >> (row & 63)) & 1) == 0) {
    return false;
  }
  *out = floats[row];
  return true;
}

}  // namespace

const CoordinateReader::TypeColumns& CoordinateReader::columns_of(
    const schema::NodeColumns* table) const {
  if (table == last_.table) return last_;
  auto column = [&](interner::Symbol name) -> const schema::Column* {
    const int32_t c = table->column_of(name);
    return c < 0 ? nullptr : &table->column(static_cast<uint32_t>(c));
  };
  const schema::Column* lat = column(*lat_);
  const schema::Column* lon = column(*lon_);
  const bool both_float = lat != nullptr && lon != nullptr &&
                          lat->layout() == schema::Column::Layout::Float &&
                          lon->layout() == schema::Column::Layout::Float;
  last_ = TypeColumns{table, lat, lon, both_float};
  return last_;
}

bool CoordinateReader::read(const schema::DirGraph& graph, uint32_t node, double* lat,
                            double* lon) const {
  if (!lat_ || !lon_) return false;
  const schema::NodeData::Locator* at = graph.locate(node);
  if (at == nullptr) return false;
  const schema::NodeProps props = graph.props(*at);
  if (props.table() == nullptr) return false;
  const TypeColumns& columns = columns_of(props.table());
  if (columns.lat == nullptr || columns.lon == nullptr) return false;
  if (columns.both_float) {
    double y = 0;
    double x = 0;
    if (!float_at(*columns.lat, props.row(), &y) || !float_at(*columns.lon, props.row(), &x)) {
      return false;
    }
    *lat = y;
    *lon = x;
    return true;
  }
  values::Value lat_scratch;
  const values::Value* lat_value = columns.lat->read(props.row(), lat_scratch);
  if (lat_value == nullptr) return false;
  values::Value lon_scratch;
  const values::Value* lon_value = columns.lon->read(props.row(), lon_scratch);
  if (lon_value == nullptr) return false;
  std::optional<double> y = coordinate_value(*lat_value);
  if (!y) return false;
  std::optional<double> x = coordinate_value(*lon_value);
  if (!x) return false;
  *lat = *y;
  *lon = *x;
  return true;
}

}  // namespace mavel::spatial
