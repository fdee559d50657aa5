#pragma once
// GeosContext: one reentrant GEOS handle for the length of one spatial call.
//
// Every GEOS function is called through its `_r` form with a context made
// for the call, so two calls never share GEOS state. The context captures
// the library's error and notice texts instead of letting them reach
// stderr; the WKT reader turns the last captured error into the text of an
// "Invalid WKT: ..." error.
//
// Ownership: geometries made through a context (GeosGeometry) must die
// before it; the context is not copyable or movable so that the handle the
// geometries hold stays valid.

#include <geos_c.h>

#include <memory>
#include <string>
#include <string_view>

namespace mavel::spatial {

class GeosContext;

// Frees a GEOS geometry with the context that made it.
struct GeosGeometryDeleter {
  GEOSContextHandle_t handle = nullptr;
  void operator()(GEOSGeometry* g) const;
};
using GeosGeometry = std::unique_ptr<GEOSGeometry, GeosGeometryDeleter>;

// Frees a prepared geometry with the context that made it.
struct GeosPreparedDeleter {
  GEOSContextHandle_t handle = nullptr;
  void operator()(const GEOSPreparedGeometry* g) const;
};
using GeosPrepared = std::unique_ptr<const GEOSPreparedGeometry, GeosPreparedDeleter>;

class GeosContext {
 public:
  // A fresh GEOS context with its message handlers installed.
  GeosContext();
  ~GeosContext();
  GeosContext(const GeosContext&) = delete;
  GeosContext& operator=(const GeosContext&) = delete;

  GEOSContextHandle_t handle() const { return handle_; }

  // Takes ownership of a geometry made by a GEOS call on this context
  // (nullptr stays an empty handle).
  GeosGeometry own(GEOSGeometry* g) const { return GeosGeometry(g, GeosGeometryDeleter{handle_}); }
  GeosPrepared own(const GEOSPreparedGeometry* g) const {
    return GeosPrepared(g, GeosPreparedDeleter{handle_});
  }

  // Reads WKT with GEOS's reader (created on first use). nullptr when the
  // reader fails; last_error() then describes why. The text must not hold a
  // NUL byte (the reader stops at the first one).
  GeosGeometry read_wkt(std::string_view text);

  // The last error text GEOS reported on this context, trailing blanks
  // removed ("" when none was reported since the last clear_error()).
  const std::string& last_error() const { return error_; }
  void clear_error() { error_.clear(); }

  // A point geometry at (x, y), or an empty handle when GEOS fails.
  GeosGeometry make_point(double x, double y) const;

 private:
  static void on_error(const char* message, void* self);
  static void on_notice(const char* message, void* self);

  GEOSContextHandle_t handle_ = nullptr;
  GEOSWKTReader* reader_ = nullptr;
  std::string error_;
  std::string notice_;
  // NUL-terminated copy of the text being read, reused between reads.
  std::string buffer_;
};

}  // namespace mavel::spatial
