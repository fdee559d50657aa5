#pragma once
// Latitude and longitude of a node, read from two of its properties, and the
// great-circle distance between two positions.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

#include "graph/spatial/node_set.h"

namespace mavel::spatial {

inline constexpr const char* kDefaultLatitudeField = "latitude";
inline constexpr const char* kDefaultLongitudeField = "longitude";

// A coordinate from a property value: Float64 as is, Int64 to the nearest
// double, a String whose whole text is a decimal float (inf and nan words
// included; no blanks, separators or hexadecimal). Nothing for other kinds.
std::optional<double> coordinate_value(const values::Value& value);

// Reads (latitude, longitude) pairs by property name. The names are looked
// up in the interner once; a name never interned is held by no node.
class CoordinateReader {
 public:
  CoordinateReader(std::string_view lat_field, std::string_view lon_field)
      : lat_(interner::Symbol::find(lat_field)), lon_(interner::Symbol::find(lon_field)) {}

  // True with both coordinates set when the node is live and both
  // properties exist and read as numbers; false means "no coordinates".
  // The id and title fields are never consulted.
  bool read(const schema::DirGraph& graph, uint32_t node, double* lat, double* lon) const;

 private:
  // The two columns of the node type read last (nullptr for a name the type
  // lacks): nodes of one type come in runs, and finding both columns by name
  // for every node costs more than reading them. The store does not change
  // while a reader is in use.
  struct TypeColumns {
    const schema::NodeColumns* table = nullptr;
    const schema::Column* lat = nullptr;
    const schema::Column* lon = nullptr;
    // Both columns of doubles, read from their arrays without making values.
    bool both_float = false;
    schema::Column::NumberView lat_numbers;
    schema::Column::NumberView lon_numbers;
  };
  const TypeColumns& columns_of(const schema::NodeColumns* table) const;

  std::optional<interner::Symbol> lat_;
  std::optional<interner::Symbol> lon_;
  mutable TypeColumns last_;
};

inline constexpr double kDegreesToRadians = 0.017453292519943295;
inline constexpr double kEarthRadiusKm = 6371.0;

// Haversine distances in kilometres to one centre; the centre's cosine is
// computed once.
class HaversineCentre {
 public:
  HaversineCentre(double lat, double lon)
      : lat_(lat), lon_(lon), cos_lat_(std::cos(lat * kDegreesToRadians)) {}

  // The distance from (lat, lon). The haversine term is clamped to 1 before
  // the square root: rounding can push it just past 1 for nearly antipodal
  // points, and the NaN that asin would give would drop such a node.
  double distance_km(double lat, double lon) const {
    const double s_lat = std::sin(((lat - lat_) * kDegreesToRadians) * 0.5);
    const double s_lon = std::sin(((lon - lon_) * kDegreesToRadians) * 0.5);
    const double a = s_lat * s_lat;
    const double b = std::cos(lat * kDegreesToRadians) * cos_lat_;
    const double h = std::min((s_lon * s_lon * b) + a, 1.0);  // a NaN stays NaN
    const double arc = std::asin(std::sqrt(h));
    return (arc + arc) * kEarthRadiusKm;
  }

 private:
  double lat_;
  double lon_;
  double cos_lat_;
};

}  // namespace mavel::spatial
