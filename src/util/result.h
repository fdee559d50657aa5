#pragma once
// Result<T>: a value or an error text. Engine code returns these; only the
// Python-facing layer turns an error text into an exception.

#include <string>
#include <utility>
#include <variant>

namespace util {

// An error text. `kind` lets the Python layer pick the exception class when
// an engine operation can fail in more than one way (most callers leave it 0
// and raise ValueError).
struct Error {
  std::string message;
  int kind = 0;
};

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

// Result<void>: success or an error text.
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

inline Error make_error(std::string message, int kind = 0) {
  return Error{std::move(message), kind};
}

}  // namespace util

// Propagate an error from an expression returning Status or Result<T>.
#define MG_RETURN_IF_ERROR(expr)                     \
  do {                                               \
    auto _mg_status = (expr);                        \
    if (!_mg_status.ok()) return _mg_status.error(); \
  } while (0)
