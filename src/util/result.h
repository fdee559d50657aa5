#pragma once
// Result<T>: a value or an error. Engine code returns these; only the Python-facing layer
// turns an error into an exception, choosing the class from the error's kind in one place
// (py_in::raise_engine_error). The kind is set where the error starts, through the factory
// functions below, so no caller further up has to know which class a failure should raise.

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace mavel::util {

// The Python exception class an engine error is raised as.
enum class ErrorKind : uint8_t {
  Value,    // ValueError: the default for engine message texts
  Key,      // KeyError
  Type,     // TypeError
  Runtime,  // RuntimeError
  IO,       // OSError (IOError)
  Memory,   // MemoryError
};

// An error text and the class it is raised as.
struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::Value;
  // The operating system's error number behind an IO error (0: none), so the shell can raise
  // the matching OSError subclass (FileNotFoundError, PermissionError, ...).
  int os_errno = 0;
};

inline Error make_error(std::string message, ErrorKind kind = ErrorKind::Value) {
  return Error{std::move(message), kind};
}
inline Error value_error(std::string message) { return make_error(std::move(message)); }
inline Error key_error(std::string message) {
  return make_error(std::move(message), ErrorKind::Key);
}
inline Error type_error(std::string message) {
  return make_error(std::move(message), ErrorKind::Type);
}
inline Error runtime_error(std::string message) {
  return make_error(std::move(message), ErrorKind::Runtime);
}
inline Error io_error(std::string message) { return make_error(std::move(message), ErrorKind::IO); }
inline Error memory_error(std::string message) {
  return make_error(std::move(message), ErrorKind::Memory);
}

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  Result(Error err) : v_(std::in_place_index<1>, std::move(err)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const& { return std::get<1>(v_); }
  Error&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

// Result<void>: success or an error.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error err) : err_(std::move(err)), failed_(true) {}  // NOLINT
  static Status Ok() { return Status(); }

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return err_; }

 private:
  Error err_;
  bool failed_ = false;
};

}  // namespace mavel::util

// Propagates an error from an expression returning Status or Result<T>.
#define MG_RETURN_IF_ERROR(expr)                     \
  do {                                               \
    auto _mg_status = (expr);                        \
    if (!_mg_status.ok()) return _mg_status.error(); \
  } while (0)

#define MG_CONCAT_INNER(a, b) a##b
#define MG_CONCAT(a, b) MG_CONCAT_INNER(a, b)

// Evaluates `expr` (a Result<T>); on error returns the error from the enclosing function,
// otherwise moves the value into `lhs` (a declaration or an assignable expression).
#define MG_ASSIGN_OR_RETURN(lhs, expr) \
  MG_ASSIGN_OR_RETURN_IMPL(MG_CONCAT(_mg_result_, __LINE__), lhs, expr)
#define MG_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr) \
  auto tmp = (expr);                             \
  if (!tmp.ok()) return std::move(tmp).error();  \
  lhs = std::move(tmp).value()
