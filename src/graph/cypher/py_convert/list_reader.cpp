#include "graph/cypher/py_convert/list_reader.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace mavel::cypher::py_convert {
namespace {

// Deeper lists are left to json.loads (and its recursion limit).
constexpr int kMaxDepth = 64;
// Ints of up to this many digits are summed here; longer ones go through PyLong_FromString.
constexpr size_t kInt64Digits = 18;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Reads one UTF-8 encoded character at `p` (a byte >= 0x80) as the interpreter's strict
// decoder does: overlong forms, encoded surrogates and values past U+10FFFF are refused.
bool read_utf8(const char*& p, const char* end, Py_UCS4& out) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  const size_t left = static_cast<size_t>(end - p);
  const unsigned char c = u[0];
  if (c >= 0xC2 && c <= 0xDF) {
    if (left < 2 || !is_continuation(u[1])) return false;
    out = ((c & 0x1Fu) << 6) | (u[1] & 0x3Fu);
    p += 2;
    return true;
  }
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3 || !is_continuation(u[1]) || !is_continuation(u[2])) return false;
    if (c == 0xE0 && u[1] < 0xA0) return false;  // overlong
    if (c == 0xED && u[1] > 0x9F) return false;  // surrogate
    out = ((c & 0x0Fu) << 12) | ((u[1] & 0x3Fu) << 6) | (u[2] & 0x3Fu);
    p += 3;
    return true;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4 || !is_continuation(u[1]) || !is_continuation(u[2]) || !is_continuation(u[3])) {
      return false;
    }
    if (c == 0xF0 && u[1] < 0x90) return false;  // overlong
    if (c == 0xF4 && u[1] > 0x8F) return false;  // past U+10FFFF
    out = ((c & 0x07u) << 18) | ((u[1] & 0x3Fu) << 12) | ((u[2] & 0x3Fu) << 6) | (u[3] & 0x3Fu);
    p += 4;
    return true;
  }
  return false;
}

// A new reference from a C-API call; a failed call gives an invalid object and its error is
// dropped (json.loads then gets the text and meets the same condition itself).
nb::object take(PyObject* obj) {
  if (obj == nullptr) {
    PyErr_Clear();
    return {};
  }
  return nb::steal(obj);
}

// Every reading function returns an invalid object to give up; nothing is built after that.
class Reader {
 public:
  Reader(std::string_view text, JsonConstants& constants)
      : p_(text.data()), end_(text.data() + text.size()), constants_(constants) {}

  nb::object read() {
    if (p_ == end_ || *p_ != '[') return {};
    nb::object out = array(0);
    if (!out.is_valid()) return out;
    skip_space();
    if (p_ != end_) return {};
    return out;
  }

 private:
  void skip_space() {
    while (p_ < end_ && is_space(*p_)) ++p_;
  }

  bool take_word(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size()) return false;
    if (std::memcmp(p_, word.data(), word.size()) != 0) return false;
    p_ += word.size();
    return true;
  }

  // At '['. The items of every open list wait on one stack (items_), each list's above
  // those of the lists around it; a list is made from its items once they all exist.
  nb::object array(int depth) {
    if (depth >= kMaxDepth) return {};
    ++p_;
    const size_t base = items_.size();
    const bool read = array_items(depth);
    nb::object out = read ? list_from(base) : nb::object();
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(base), items_.end());
    return out;
  }

  bool array_items(int depth) {
    skip_space();
    if (p_ < end_ && *p_ == ']') {
      ++p_;
      return true;
    }
    for (;;) {
      nb::object item = value(depth);
      if (!item.is_valid()) return false;
      items_.push_back(std::move(item));
      skip_space();
      if (p_ == end_) return false;
      if (*p_ == ']') {
        ++p_;
        return true;
      }
      if (*p_ != ',') return false;
      ++p_;
      skip_space();
    }
  }

  // A list of the items above `base` (no Python code runs while it is filled).
  nb::object list_from(size_t base) {
    const size_t n = items_.size() - base;
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(n));
    if (list == nullptr) return take(list);
    for (size_t i = 0; i < n; ++i) {
      PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), items_[base + i].release().ptr());
    }
    return nb::steal(list);
  }

  nb::object value(int depth) {
    if (p_ == end_) return {};
    switch (*p_) {
      case '"':
        return string();
      case '[':
        return array(depth + 1);
      case 't':
        return take_word("true") ? nb::borrow(Py_True) : nb::object();
      case 'f':
        return take_word("false") ? nb::borrow(Py_False) : nb::object();
      case 'n':
        return take_word("null") ? nb::none() : nb::object();
      case 'N':
        return take_word("NaN") ? constant("NaN") : nb::object();
      case 'I':
        return take_word("Infinity") ? constant("Infinity") : nb::object();
      case '-':
        if (take_word("-Infinity")) return constant("-Infinity");
        return number();
      default:
        return is_digit(*p_) ? number() : nb::object();
    }
  }

  static nb::object float_of(double d) { return take(PyFloat_FromDouble(d)); }

  nb::object constant(std::string_view word) {
    PyObject* obj = constants_.get(word);
    return obj == nullptr ? nb::object() : nb::borrow(obj);
  }

  // An int: an optional minus, then 0 or a digit 1-9 followed by digits; a float when a
  // fraction (a point and at least one digit) or an exponent (e or E, an optional sign and
  // at least one digit) follows. Where json would end the number early (a point or an e
  // without digits after it) the text is malformed, and the reader gives up.
  nb::object number() {
    const char* start = p_;
    if (*p_ == '-') ++p_;
    if (p_ == end_) return {};
    if (*p_ == '0') {
      ++p_;
    } else if (*p_ >= '1' && *p_ <= '9') {
      while (p_ < end_ && is_digit(*p_)) ++p_;
    } else {
      return {};
    }
    const char* int_end = p_;
    bool is_float = false;
    if (p_ < end_ && *p_ == '.') {
      if (p_ + 1 == end_ || !is_digit(p_[1])) return {};
      p_ += 2;
      while (p_ < end_ && is_digit(*p_)) ++p_;
      is_float = true;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      const char* q = p_ + 1;
      if (q < end_ && (*q == '+' || *q == '-')) ++q;
      if (q == end_ || !is_digit(*q)) return {};
      while (q < end_ && is_digit(*q)) ++q;
      p_ = q;
      is_float = true;
    }
    const bool negative = *start == '-';
    const char* digits = negative ? start + 1 : start;
    if (!is_float && static_cast<size_t>(int_end - digits) <= kInt64Digits) {
      int64_t n = 0;
      for (const char* d = digits; d < int_end; ++d) n = n * 10 + (*d - '0');
      return take(PyLong_FromLongLong(negative ? -n : n));
    }
    number_text_.assign(start, p_);
    if (!is_float) return take(PyLong_FromString(number_text_.c_str(), nullptr, 10));
    char* parsed_end = nullptr;
    const double d = PyOS_string_to_double(number_text_.c_str(), &parsed_end, nullptr);
    if (d == -1.0 && PyErr_Occurred()) {
      PyErr_Clear();
      return {};
    }
    if (parsed_end != number_text_.c_str() + number_text_.size()) return {};
    return float_of(d);
  }

  // At '"'. Texts without escapes are decoded from their bytes; the others are gathered as
  // code points (a \uXXXX of a lone surrogate stays one, as json keeps it).
  nb::object string() {
    const char* start = ++p_;
    bool ascii = true;
    while (p_ < end_ && *p_ != '"' && *p_ != '\\') {
      if (static_cast<unsigned char>(*p_) >= 0x80) ascii = false;
      ++p_;
    }
    if (p_ == end_) return {};
    if (*p_ == '"') {
      const auto n = static_cast<Py_ssize_t>(p_ - start);
      ++p_;
      if (ascii) return take(PyUnicode_DecodeASCII(start, n, "strict"));
      return take(PyUnicode_DecodeUTF8(start, n, "strict"));
    }
    chars_.clear();
    for (const char* c = start; c < p_;) {
      if (static_cast<unsigned char>(*c) < 0x80) {
        chars_.push_back(static_cast<unsigned char>(*c++));
      } else {
        Py_UCS4 cp = 0;
        if (!read_utf8(c, p_, cp)) return {};
        chars_.push_back(cp);
      }
    }
    for (;;) {
      if (p_ == end_) return {};
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        break;
      }
      if (c >= 0x80) {
        Py_UCS4 cp = 0;
        if (!read_utf8(p_, end_, cp)) return {};
        chars_.push_back(cp);
        continue;
      }
      if (c != '\\') {
        chars_.push_back(c);
        ++p_;
        continue;
      }
      if (end_ - p_ < 2) return {};
      const char e = p_[1];
      p_ += 2;
      switch (e) {
        case '"':
        case '\\':
        case '/':
          chars_.push_back(static_cast<unsigned char>(e));
          break;
        case 'b':
          chars_.push_back('\b');
          break;
        case 'f':
          chars_.push_back('\f');
          break;
        case 'n':
          chars_.push_back('\n');
          break;
        case 'r':
          chars_.push_back('\r');
          break;
        case 't':
          chars_.push_back('\t');
          break;
        case 'u': {
          int cp = hex4();
          if (cp < 0) return {};
          // A high surrogate joins a low one escaped right after it; a second escape that
          // is not a low surrogate is read on its own.
          if (cp >= 0xD800 && cp <= 0xDBFF && end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
            const char* back = p_;
            p_ += 2;
            const int low = hex4();
            if (low < 0) return {};
            if (low >= 0xDC00 && low <= 0xDFFF) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else {
              p_ = back;
            }
          }
          chars_.push_back(static_cast<Py_UCS4>(cp));
          break;
        }
        default:
          return {};
      }
    }
    return take(PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, chars_.data(),
                                          static_cast<Py_ssize_t>(chars_.size())));
  }

  // Four hex digits after \u; -1 when they are not there.
  int hex4() {
    if (end_ - p_ < 4) return -1;
    int v = 0;
    for (int i = 0; i < 4; ++i) {
      const int d = hex_digit(p_[i]);
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    p_ += 4;
    return v;
  }

  const char* p_;
  const char* end_;
  JsonConstants& constants_;
  std::vector<nb::object> items_;
  std::string number_text_;
  std::vector<Py_UCS4> chars_;
};

}  // namespace

PyObject* JsonConstants::get(std::string_view word) {
  if (!looked_) {
    looked_ = true;
    PyObject* decoder = PyImport_ImportModule("json.decoder");
    if (decoder == nullptr) {
      PyErr_Clear();
      return nullptr;
    }
    nb::object module = nb::steal(decoder);
    auto attr = [&](const char* name) {
      PyObject* obj = PyObject_GetAttrString(module.ptr(), name);
      if (obj == nullptr) {
        PyErr_Clear();
        return nb::object();
      }
      nb::object out = nb::steal(obj);
      return PyFloat_CheckExact(obj) ? out : nb::object();
    };
    nan_ = attr("NaN");
    pos_inf_ = attr("PosInf");
    neg_inf_ = attr("NegInf");
  }
  const nb::object& obj = word == "NaN" ? nan_ : word == "Infinity" ? pos_inf_ : neg_inf_;
  return obj.is_valid() ? obj.ptr() : nullptr;
}

nb::object read_json_list(std::string_view text, JsonConstants& constants) {
  return Reader(text, constants).read();
}

}  // namespace mavel::cypher::py_convert
