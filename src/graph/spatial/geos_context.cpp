/*
 * Holds one reentrant GEOS handle. The constructor creates it and routes error and notice texts
 * into the context's own strings. read_wkt creates a WKT reader on first use and reuses it
 * afterwards, and the two deleters free objects through the handle that made them. The destructor
 * frees the reader before finishing the handle.
 */
#include "graph/spatial/geos_context.h"

#include <new>
#include <string_view>

namespace mavel::spatial {

namespace {

// GEOS ends some messages with a newline; the error texts carry none.
std::string trimmed(const char* message) {
  // A null message becomes an empty text.
  std::string_view text = message == nullptr ? std::string_view() : std::string_view(message);
  // Only trailing newlines, carriage returns and spaces are removed; for example, "ParseException:
  // x\n" becomes "ParseException: x".
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.remove_suffix(1);
  }
  return std::string(text);
}

}  // namespace

void GeosGeometryDeleter::operator()(GEOSGeometry* g) const {
  if (g != nullptr) GEOSGeom_destroy_r(handle, g);
}

void GeosPreparedDeleter::operator()(const GEOSPreparedGeometry* g) const {
  if (g != nullptr) GEOSPreparedGeom_destroy_r(handle, g);
}

GeosContext::GeosContext() {
  handle_ = GEOS_init_r();
  if (handle_ == nullptr) throw std::bad_alloc();
  // Installed before any other call so that nothing GEOS reports is printed.
  GEOSContext_setErrorMessageHandler_r(handle_, &GeosContext::on_error, this);
  GEOSContext_setNoticeMessageHandler_r(handle_, &GeosContext::on_notice, this);
}

GeosContext::~GeosContext() {
  // The reader belongs to the handle, so it has to be freed before GEOS_finish_r.
  if (reader_ != nullptr) GEOSWKTReader_destroy_r(handle_, reader_);
  GEOS_finish_r(handle_);
}

void GeosContext::on_error(const char* message, void* self) {
  // self is the `this` registered in the constructor; each new error overwrites the previous one.
  static_cast<GeosContext*>(self)->error_ = trimmed(message);
}

void GeosContext::on_notice(const char* message, void* self) {
  static_cast<GeosContext*>(self)->notice_ = trimmed(message);
}

GeosGeometry GeosContext::read_wkt(std::string_view text) {
  if (reader_ == nullptr) {
    reader_ = GEOSWKTReader_create_r(handle_);
    // reader_ stays null here, so the next call tries to create it again.
    if (reader_ == nullptr) return own(static_cast<GEOSGeometry*>(nullptr));
  }
  // A string_view need not end with NUL, and the reader needs a C string.
  buffer_.assign(text);
  return own(GEOSWKTReader_read_r(handle_, reader_, buffer_.c_str()));
}

GeosGeometry GeosContext::make_point(double x, double y) const {
  return own(GEOSGeom_createPointFromXY_r(handle_, x, y));
}

}  // namespace mavel::spatial
