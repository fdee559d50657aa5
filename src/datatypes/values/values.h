#pragma once
// Value: the one value type of the graph store (ids, titles, property values,
// condition operands, column cells).
//
// A Value is a 16-byte cell: an 8-byte payload and a one-byte kind tag. Texts
// of up to 14 bytes are stored inline; longer texts live in one owned heap
// block. Copying a Value copies its text. Equality is same kind and equal
// payload (Float64 by IEEE rules, so NaN equals nothing and -0.0 == 0.0).
// Ordering and cross-kind numeric comparison are not here: they belong to the
// selection engine (filtering_methods::compare_values / values_equal).

#include <chrono>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "util/bytes.h"
#include "util/check.h"
#include "util/result.h"

namespace mavel::values {

// A calendar date of the proleptic Gregorian calendar, stored as days since
// 1970-01-01. Valid years are those of std::chrono::year (-32767..32767).
struct Date {
  int32_t days = 0;

  static Date from_sys_days(std::chrono::sys_days d) {
    return Date{static_cast<int32_t>(d.time_since_epoch().count())};
  }
  std::chrono::sys_days to_sys_days() const {
    return std::chrono::sys_days{std::chrono::days{days}};
  }
  std::chrono::year_month_day ymd() const { return std::chrono::year_month_day{to_sys_days()}; }
  // Builds a date from its parts; false when the parts name no valid date.
  static bool from_ymd(int year, unsigned month, unsigned day, Date* out);

  friend bool operator==(Date a, Date b) { return a.days == b.days; }
  friend auto operator<=>(Date a, Date b) { return a.days <=> b.days; }
};

// Text form of a date as year-month-day: four-digit zero-padded years 0..9999,
// other years with an explicit sign and at least four digits.
std::string format_date(Date d);
// Parses the text form written by format_date (and plain "YYYY-MM-DD").
// On failure returns the calendar parser's error text.
util::Result<Date> parse_date(std::string_view text);

class Value {
 public:
  // The variant index: the position used by the saved form and the hash.
  enum class Kind : uint8_t {
    UniqueId = 0,
    Int64 = 1,
    Float64 = 2,
    String = 3,
    Boolean = 4,
    DateTime = 5,
    Null = 6,
  };

  // Every byte of a fresh cell is zero: equality and hashing of the small
  // kinds read the whole 8-byte payload, and inline texts compare as words.
  Value() noexcept : extra_{}, inline_len_(0), kind_(Kind::Null) { u_.i64 = 0; }
  ~Value() { release(); }
  Value(const Value& other);
  Value(Value&& other) noexcept;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;

  static Value unique_id(uint32_t v) {
    Value x;
    x.kind_ = Kind::UniqueId;
    x.u_.u32 = v;
    return x;
  }
  static Value int64(int64_t v) {
    Value x;
    x.kind_ = Kind::Int64;
    x.u_.i64 = v;
    return x;
  }
  static Value float64(double v) {
    Value x;
    x.kind_ = Kind::Float64;
    x.u_.f64 = v;
    return x;
  }
  static Value boolean(bool v) {
    Value x;
    x.kind_ = Kind::Boolean;
    x.u_.b = v;
    return x;
  }
  static Value date(Date d) {
    Value x;
    x.kind_ = Kind::DateTime;
    x.u_.days = d.days;
    return x;
  }
  static Value null() { return Value(); }
  // `text` must be valid UTF-8 (callers check input from outside).
  static Value string(std::string_view text);

  Kind kind() const { return kind_ == kInlineString ? Kind::String : kind_; }
  bool is_null() const { return kind_ == Kind::Null; }
  bool is_string() const { return kind_ == Kind::String || kind_ == kInlineString; }
  bool is_number() const {
    return kind_ == Kind::UniqueId || kind_ == Kind::Int64 || kind_ == Kind::Float64;
  }

  // Payload accessors; each requires the matching kind.
  uint32_t as_unique_id() const {
    MG_DCHECK(kind_ == Kind::UniqueId);
    return u_.u32;
  }
  int64_t as_int64() const {
    MG_DCHECK(kind_ == Kind::Int64);
    return u_.i64;
  }
  double as_float64() const {
    MG_DCHECK(kind_ == Kind::Float64);
    return u_.f64;
  }
  bool as_bool() const {
    MG_DCHECK(kind_ == Kind::Boolean);
    return u_.b;
  }
  Date as_date() const {
    MG_DCHECK(kind_ == Kind::DateTime);
    return Date{u_.days};
  }
  std::string_view as_string() const;

  // Same kind and equal payload (see the file comment).
  friend bool operator==(const Value& a, const Value& b);
  friend bool operator!=(const Value& a, const Value& b) { return !(a == b); }

  // Feeds a hasher so that equal values hash alike: the variant index, then
  // the payload. All NaNs hash alike and both zeros hash alike.
  //
  // A NaN key equals nothing, itself included, so a hash map never finds it
  // and every insertion of one adds an entry into the same probe chain:
  // n NaN keys cost O(n^2), and abseil's debug checks abort on such an
  // insertion. Index code must therefore keep NaN keys out of hash maps (hold
  // them apart, e.g. in a plain list) rather than insert them.
  template <typename H>
  friend H AbslHashValue(H h, const Value& v) {
    if (v.kind_ == Kind::String || v.kind_ == kInlineString) {
      return H::combine(std::move(h), uint64_t{3}, v.as_string());
    }
    return H::combine(std::move(h), static_cast<uint64_t>(v.kind_), v.hash_payload());
  }
  // The same hash as a number (stable within the process; NaNs always alike).
  uint64_t hash_code() const;

  // Debug text: Int64(5), String("a\"b"), DateTime(2020-01-02), Null, ...
  std::string debug_text() const;

  // Saved form: 4-byte variant index, then the payload (little-endian).
  util::Status serialize(util::ByteSink& sink) const;
  static util::Result<Value> deserialize(util::ByteSource& source);

 private:
  // Internal tag for texts of up to kInlineCap bytes stored in the cell.
  static constexpr Kind kInlineString = static_cast<Kind>(0x80);
  static constexpr size_t kInlineCap = 14;

  // Header of a heap text; the bytes follow it in the same block.
  struct HeapText {
    uint64_t size;
    char* chars() { return reinterpret_cast<char*>(this + 1); }
  };

  void release() noexcept {
    if (kind_ == Kind::String) ::operator delete(u_.heap);
  }
  void copy_from(const Value& other);
  // Payload bits for hashing: -0.0 as 0.0 and every NaN as the quiet NaN.
  uint64_t hash_payload() const {
    if (kind_ != Kind::Float64) return static_cast<uint64_t>(u_.i64);
    if (u_.f64 != u_.f64) return 0x7FF8000000000000ull;
    if (u_.f64 == 0.0) return 0;
    uint64_t bits;
    std::memcpy(&bits, &u_.f64, sizeof bits);
    return bits;
  }

  union Payload {
    uint32_t u32;
    int64_t i64;
    double f64;
    bool b;
    int32_t days;
    HeapText* heap;
    char inline_text[8];
  } u_;
  // Inline texts continue into these bytes: the cell is u_ (8 bytes), then
  // extra_ (6 bytes), then the inline length, then the kind.
  char extra_[6];
  uint8_t inline_len_ = 0;
  Kind kind_;
};

static_assert(sizeof(Value) == 16, "Value must stay a 16-byte cell");

// Copy, move and equality are hot paths (index keys, column cells), so the
// common cases stay inline; only heap texts leave the header.
inline Value::Value(const Value& other) {
  if (other.kind_ == Kind::String) {
    // A whole Null first: a container that destroys the slot after the text's
    // allocation throws must find a valid cell there.
    u_.i64 = 0;
    inline_len_ = 0;
    kind_ = Kind::Null;
    copy_from(other);
    return;
  }
  u_ = other.u_;
  std::memcpy(extra_, other.extra_, sizeof extra_);
  inline_len_ = other.inline_len_;
  kind_ = other.kind_;
}

inline Value::Value(Value&& other) noexcept
    : u_(other.u_), inline_len_(other.inline_len_), kind_(other.kind_) {
  std::memcpy(extra_, other.extra_, sizeof extra_);
  other.kind_ = Kind::Null;
  other.u_.i64 = 0;
}

inline Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    release();
    u_ = other.u_;
    std::memcpy(extra_, other.extra_, sizeof extra_);
    inline_len_ = other.inline_len_;
    kind_ = other.kind_;
    other.kind_ = Kind::Null;
    other.u_.i64 = 0;
  }
  return *this;
}

inline Value& Value::operator=(const Value& other) {
  if (this != &other) *this = Value(other);
  return *this;
}

inline std::string_view Value::as_string() const {
  if (kind_ == kInlineString) return {reinterpret_cast<const char*>(this), inline_len_};
  return {u_.heap->chars(), static_cast<size_t>(u_.heap->size)};
}

inline bool operator==(const Value& a, const Value& b) {
  if (a.kind_ != b.kind_) return false;  // inline and heap texts never share a length
  if (a.kind_ == Value::kInlineString) {
    // Unused inline bytes are zero, so the whole cell compares as words.
    return a.u_.i64 == b.u_.i64 && a.inline_len_ == b.inline_len_ &&
           std::memcmp(a.extra_, b.extra_, sizeof a.extra_) == 0;
  }
  switch (a.kind_) {
    case Value::Kind::Float64:
      return a.u_.f64 == b.u_.f64;
    case Value::Kind::Null:
      return true;
    case Value::Kind::String:
      return a.u_.heap->size == b.u_.heap->size &&
             std::memcmp(a.u_.heap->chars(), b.u_.heap->chars(), a.u_.heap->size) == 0;
    default:
      return a.u_.i64 == b.u_.i64;
  }
}

// A number (UniqueId, Int64 or Float64) as a double; requires is_number().
inline double number_as_double(const Value& v) {
  MG_DCHECK(v.is_number());
  switch (v.kind()) {
    case Value::Kind::UniqueId:
      return static_cast<double>(v.as_unique_id());
    case Value::Kind::Int64:
      return static_cast<double>(v.as_int64());
    default:
      return v.as_float64();
  }
}

// The public variant name of a kind ("UniqueId", "Int64", ...).
const char* kind_name(Value::Kind k);
// Appends v's debug text to `out` (what Value::debug_text returns).
void append_debug_text(std::string& out, const Value& v);

// Listing text used when values are joined (unique values):
// decimals, two-decimal floats ("NULL" for NaN), quoted raw texts, "NULL".
std::string format_value(const Value& v);

// Shared text forms (one function each; every module calls these).
// Float debug text: 1.0, 0.0001, 1e16, 1.5e-5, NaN, inf, -inf.
std::string float_debug_text(double x);
// Display float: plain notation, never an exponent, no ".0" on whole numbers.
std::string float_display_text(double x);
// Compact float (Cypher texts): display form plus ".0" when whole.
std::string float_compact_text(double x);
// The interpreter's repr of a float: 1.0, 0.0001, 1e+16, 1.5e-05, nan, inf.
std::string float_repr_text(double x);
// Two decimals from the exact binary value, ties to even; "-0.00" for -0.0.
std::string float_two_decimals(double x);
// Full Unicode case mapping, locale-independent (ASCII texts take a fast path).
std::string unicode_lower(std::string_view text);
std::string unicode_upper(std::string_view text);
// `text` without blanks, tabs, line breaks, form and vertical feeds at either end.
std::string_view trim_ascii_space(std::string_view text);
// Escaped text as in the debug text, without the surrounding quotes.
std::string escape_debug_text(std::string_view s);

// Time stamp for reports: UTC YYYY-MM-DDTHH:MM:SS[.fff|.ffffff|.fffffffff]+00:00
std::string format_timestamp(std::chrono::sys_time<std::chrono::nanoseconds> t);

// Number readers (whole text must match; see the float grammar in the docs).
// parse_float: [+-]? (inf|infinity|nan | digits[.digits*] | .digits)([eE][+-]?digits)?
bool parse_float(std::string_view text, double* out);
// parse_int: optional sign, decimal digits, overflow is a failure.
bool parse_int(std::string_view text, int64_t* out);
// Float to integer only when finite, whole and in range (no saturating cast).
bool float_to_int64_exact(double x, int64_t* out);

// True when the bytes are valid UTF-8 (no surrogates, no overlong forms).
bool is_valid_utf8(std::string_view s);
// Empty when the bytes are valid UTF-8; otherwise the decoder's description of
// the first fault: "invalid utf-8 sequence of 1 bytes from index 0" or
// "incomplete utf-8 byte sequence from index 3".
std::string utf8_error(std::string_view s);

// Reads a saved text (8-byte length, then the bytes) in bounded steps and
// checks it: "io error: failed to fill whole buffer" when the input ends
// early, "string is not valid utf8: {}" when the bytes are not UTF-8.
util::Status read_text(util::ByteSource& source, std::string& out);

}  // namespace mavel::values
