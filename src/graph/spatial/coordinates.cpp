#include "graph/spatial/coordinates.h"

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

bool CoordinateReader::read(const schema::DirGraph& graph, uint32_t node, double* lat,
                            double* lon) const {
  const schema::PropRef lat_value = lat_.read(graph, node);
  if (!lat_value) return false;
  const schema::PropRef lon_value = lon_.read(graph, node);
  if (!lon_value) return false;
  std::optional<double> y = coordinate_value(*lat_value);
  if (!y) return false;
  std::optional<double> x = coordinate_value(*lon_value);
  if (!x) return false;
  *lat = *y;
  *lon = *x;
  return true;
}

}  // namespace mavel::spatial
