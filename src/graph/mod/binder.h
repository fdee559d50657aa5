#pragma once
// The argument binder: the one entry path of every Python-visible member of
// KnowledgeGraph (and of the module function `load`).
//
// A member is described by one row of a constant table (MethodSpec): its name,
// its parameter list written as in the text signature ("data, node_type,
// columns=None, *, to_df=False"), the access it takes on the object, a
// one-line purpose and a body pointer. The parameter text is parsed at compile
// time, so the signature Python shows and the one the binder enforces are the
// same text.
//
// A call runs:
//   1. bind positional and keyword arguments to the parameter list (TypeError
//      with the exact "missing / takes / unexpected / multiple values" texts);
//   2. take the object's access flag, shared or exclusive (RuntimeError on a
//      conflicting re-entrant call);
//   3. run the body with args[i] = the borrowed argument of parameter i, or
//      nullptr when the caller omitted it; the body converts its arguments
//      with the converters below (TypeError "argument '{}': ..." on a wrong
//      type, the conversion's own OverflowError on an out-of-range int);
//   4. release the flag (also when the body throws) and turn any C++
//      exception into a Python exception.
//
// Writing a body:
//
//   PyObject* py_save(KnowledgeGraphObject* self, PyObject* const* args) {
//     std::string path = to_str(args[0], "path");
//     check(io_operations::save(self->kg.store_mut(), path));  // error -> ValueError
//     return none();
//   }
//
// A body returns a new reference, or throws (py_error, check/unwrap, any
// nanobind exception), or returns nullptr with a Python error set. It may use
// nanobind wrappers freely (nb::dict, nb::list, nb::str, nb::steal/borrow) and
// hand the result back with `release(obj)`; new containers and texts come from
// the checked constructors of py_objects.h (py_out::new_list(), new_dict(),
// new_str()), never from nanobind's default constructors, which do not check.

#include <nanobind/nanobind.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "datatypes/py_in/py_args.h"
#include "datatypes/py_in/py_compat.h"
#include "datatypes/py_out/py_objects.h"
#include "graph/mod/errors.h"
#include "util/result.h"

namespace mavel::mod {

namespace nb = nanobind;

// The argument converters of bodies (they live below the shell, with the Python converters).
using py_in::cast_error;
using py_in::is_absent;
using py_in::to_bool;
using py_in::to_bool_or;
using py_in::to_dict;
using py_in::to_f64;
using py_in::to_i64;
using py_in::to_list;
using py_in::to_opt_bool;
using py_in::to_opt_dict;
using py_in::to_opt_f64;
using py_in::to_opt_str;
using py_in::to_opt_str_list;
using py_in::to_opt_u64;
using py_in::to_opt_usize;
using py_in::to_str;
using py_in::to_str_list;
using py_in::to_u32;
using py_in::to_u64;
using py_in::to_usize;
using py_in::type_name;

struct KnowledgeGraphObject;
class KnowledgeGraph;

// ---------------------------------------------------------------------------
// Signatures

// The most parameters one member may declare (add_connections has 12).
inline constexpr int kMaxParams = 16;

// One parameter of a member. `name` points into the row's parameter text.
struct Param {
  std::string_view name;
  bool has_default = false;
  bool keyword_only = false;
};

// A parsed parameter list. Positional-or-keyword parameters come first, then
// keyword-only ones (after "*").
struct Signature {
  std::array<Param, kMaxParams> params{};
  uint8_t count = 0;                // all parameters
  uint8_t positional = 0;           // parameters that may be passed by position
  uint8_t required_positional = 0;  // positional parameters without a default
};

namespace detail {
consteval bool is_ident_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
consteval std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}
}  // namespace detail

// Parses "a, b=None, *, c=False" (without $self). Defaults are kept only as
// text for the signature; the binder reports omitted arguments as nullptr.
// A malformed list reaches a throw, which makes the table row a compile error.
consteval Signature parse_signature(std::string_view text) {
  Signature sig;
  bool keyword_only = false;
  bool seen_default = false;
  text = detail::trim(text);
  while (!text.empty()) {
    size_t comma = text.find(',');
    std::string_view item = detail::trim(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    if (item == "*") {
      if (keyword_only) throw "second '*' in a parameter list";
      keyword_only = true;
      continue;
    }
    size_t eq = item.find('=');
    std::string_view name = detail::trim(item.substr(0, eq));
    if (name.empty()) throw "empty parameter name";
    for (char c : name) {
      if (!detail::is_ident_char(c)) throw "bad character in a parameter name";
    }
    for (int i = 0; i < sig.count; ++i) {
      if (sig.params[i].name == name) throw "duplicate parameter name";
    }
    if (sig.count >= kMaxParams) throw "too many parameters";
    Param p{name, eq != std::string_view::npos, keyword_only};
    if (!keyword_only) {
      if (p.has_default) seen_default = true;
      if (!p.has_default && seen_default) throw "required parameter after a default";
      ++sig.positional;
      if (!p.has_default) ++sig.required_positional;
    }
    sig.params[sig.count++] = p;
  }
  return sig;
}

// ---------------------------------------------------------------------------
// Member table rows

// Shared access for reading members; exclusive access for members that may
// change the object (its store, its selection, its reports or counters).
enum class Access : uint8_t { Shared, Exclusive };

enum class MemberKind : uint8_t { Method, Attribute };

// The body of a member. `args[i]` is the borrowed argument of parameter i, or
// nullptr when omitted; `args` is nullptr for members without parameters and
// for attributes. `self` is nullptr for module functions.
using MethodBody = PyObject* (*)(KnowledgeGraphObject* self, PyObject* const* args);

// One row of a member table.
struct MethodSpec {
  const char* name;
  std::string_view params_text;  // the text signature's parameters, without $self
  Signature sig;
  Access access;
  MemberKind kind;
  const char* doc;  // the purpose, printed after the text signature
  MethodBody body;
  bool light = false;  // see light_method()
};

// A method row. `params` is the parameter list as in the text signature. A row
// without a body is refused by the deleted overloads below: comparing a body
// pointer with nullptr is no constant expression under the undefined-behaviour
// sanitizer when the body is defined in another file.
consteval MethodSpec method(const char* name, std::string_view params, Access access,
                            const char* doc, MethodBody body) {
  return MethodSpec{name, params, parse_signature(params), access, MemberKind::Method, doc, body};
}
MethodSpec method(const char*, std::string_view, Access, const char*, std::nullptr_t) = delete;

// A reading method without parameters whose body runs no Python code, keeps the
// interpreter lock and polls for no cancellation: it reads the object's own fields and
// makes its result (node_count). No other call can start while such a body runs, so its
// call only checks that no exclusive call holds the object (RuntimeError as for any shared
// call) and takes no flag, no count of calls in flight and no cancellation state.
consteval MethodSpec light_method(const char* name, const char* doc, MethodBody body) {
  MethodSpec spec = method(name, "", Access::Shared, doc, body);
  spec.light = true;
  return spec;
}
MethodSpec light_method(const char*, const char*, std::nullptr_t) = delete;

// A read-only attribute row (always shared access).
consteval MethodSpec attribute(const char* name, const char* doc, MethodBody body) {
  return MethodSpec{name, {}, Signature{}, Access::Shared, MemberKind::Attribute, doc, body};
}
MethodSpec attribute(const char*, const char*, std::nullptr_t) = delete;

// ---------------------------------------------------------------------------
// Entry points (defined in binder.cpp). They are reached through the
// per-row trampolines below; bodies never call them.

PyObject* call_method(const MethodSpec& spec, PyObject* self, PyObject* const* args,
                      Py_ssize_t nargs, PyObject* kwnames);
PyObject* call_noargs(const MethodSpec& spec, PyObject* self);
PyObject* call_getter(const MethodSpec& spec, PyObject* self);
PyObject* call_function(const MethodSpec& spec, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames);

// Binds a vectorcall argument vector against `sig` into `out` (kMaxParams
// slots, nullptr for omitted). Messages name the callable "{owner}.{name}()",
// or "{name}()" when `owner` is nullptr. Returns false with TypeError set.
bool bind_arguments(const Signature& sig, const char* owner, const char* name,
                    PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out);

// Registers the binder's interpreter-exit handler (atexit): from then on,
// calls made on other threads while the interpreter exits wait at the entry
// instead of being unwound mid-call. Returns false with a Python error set.
bool register_exit_hook();

// Lets long engine loops see Ctrl-C: they poll a hook that runs the
// interpreter's signal handlers; a call stopped that way raises the exception
// a handler raised (KeyboardInterrupt).
void install_cancel_hook();
// Throws ErrorAlreadySet when the engine stopped early for a request to stop
// during this call: call it right after an engine function that returns an
// incomplete result instead of an error.
void throw_if_cancelled();
// True when the running call is the only call of this module in flight, on
// any thread: no other call is reading a store meanwhile (a call that runs
// Python code, a signal handler for one, may let a nested call or another
// thread's call start before it returns).
bool only_call_in_flight();

// Builds "name($self, params)\n--\n\n" + doc (or "name(params)..." for
// module functions). The returned pointer stays valid for the process.
const char* persistent_docstring(const MethodSpec& spec, bool is_method);

template <const auto& kTable, size_t I>
PyObject* fastcall_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames) {
  return call_method(kTable[I], self, args, nargs, kwnames);
}
template <const auto& kTable, size_t I>
PyObject* noargs_entry(PyObject* self, PyObject*) {
  return call_noargs(kTable[I], self);
}
// The entry of a light method (defined below, with the access flag).
template <const auto& kTable, size_t I, typename Object = KnowledgeGraphObject>
PyObject* light_entry(PyObject* self, PyObject*);
template <const auto& kTable, size_t I>
PyObject* getter_entry(PyObject* self, void*) {
  return call_getter(kTable[I], self);
}
template <const MethodSpec& kSpec>
PyObject* function_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return call_function(kSpec, args, nargs, kwnames);
}

// The registered members of one table: sentinel-terminated PyMethodDef and
// PyGetSetDef arrays in table order. Methods
// without parameters are METH_NOARGS, so the interpreter refuses arguments
// itself; the rest are METH_FASTCALL | METH_KEYWORDS. Built once; the arrays
// live for the process (types keep pointers into them).
template <const auto& kTable>
struct MemberTable {
  static PyMethodDef* methods() { return instance().methods.data(); }
  static PyGetSetDef* getsets() { return instance().getsets.data(); }

 private:
  struct Built {
    std::vector<PyMethodDef> methods;
    std::vector<PyGetSetDef> getsets;
  };
  template <size_t I>
  static void add_row(Built& b) {
    const MethodSpec& spec = kTable[I];
    if (spec.kind == MemberKind::Attribute) {
      b.getsets.push_back(
          PyGetSetDef{spec.name, &getter_entry<kTable, I>, nullptr, spec.doc, nullptr});
    } else if (spec.light) {
      b.methods.push_back(PyMethodDef{spec.name, &light_entry<kTable, I>, METH_NOARGS,
                                      persistent_docstring(spec, true)});
    } else if (spec.sig.count == 0) {
      b.methods.push_back(PyMethodDef{spec.name, &noargs_entry<kTable, I>, METH_NOARGS,
                                      persistent_docstring(spec, true)});
    } else {
      b.methods.push_back(PyMethodDef{
          spec.name,
          reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&fastcall_entry<kTable, I>)),
          METH_FASTCALL | METH_KEYWORDS, persistent_docstring(spec, true)});
    }
  }
  template <size_t... Is>
  static Built build(std::index_sequence<Is...>) {
    Built b;
    (add_row<Is>(b), ...);
    b.methods.push_back(PyMethodDef{nullptr, nullptr, 0, nullptr});
    b.getsets.push_back(PyGetSetDef{nullptr, nullptr, nullptr, nullptr, nullptr});
    return b;
  }
  static Built& instance() {
    static Built built = build(std::make_index_sequence<std::size(kTable)>());
    return built;
  }
};

// A PyMethodDef for a module function row (METH_FASTCALL | METH_KEYWORDS);
// its docstring is the text signature alone when `spec.doc` is empty.
template <const MethodSpec& kSpec>
PyMethodDef* function_def() {
  static PyMethodDef def{
      kSpec.name,
      reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&function_entry<kSpec>)),
      METH_FASTCALL | METH_KEYWORDS, persistent_docstring(kSpec, false)};
  return &def;
}

// A shared borrow of another KnowledgeGraph object (`other`): held for the
// body's duration, so a conflicting re-entrant call on that object raises.
// Taking it on an object that is exclusively borrowed raises RuntimeError.
class GraphRef {
 public:
  explicit GraphRef(KnowledgeGraphObject* obj);
  ~GraphRef();
  GraphRef(const GraphRef&) = delete;
  GraphRef& operator=(const GraphRef&) = delete;
  GraphRef(GraphRef&& other) noexcept : obj_(std::exchange(other.obj_, nullptr)) {}

  const KnowledgeGraph& get() const;
  const KnowledgeGraph* operator->() const { return &get(); }
  KnowledgeGraphObject* object() const { return obj_; }

 private:
  KnowledgeGraphObject* obj_;
};
GraphRef to_kg(PyObject* obj, std::string_view name);

// ---------------------------------------------------------------------------
// The per-object access flag

// access_state values: 0 free, kExclusiveBorrow while an exclusive call runs,
// otherwise the number of shared holders.
inline constexpr uint32_t kExclusiveBorrow = 0xFFFFFFFFu;

// RuntimeError texts of an access conflict: an exclusive request meets any
// holder ("Already borrowed"); a shared request meets an exclusive holder
// ("Already mutably borrowed").
inline constexpr const char* kAlreadyBorrowed = "Already borrowed";
inline constexpr const char* kAlreadyMutablyBorrowed = "Already mutably borrowed";

// Takes / releases the flag; `acquire` returns false with RuntimeError set.
bool acquire_access(KnowledgeGraphObject* obj, Access access);
void release_access(KnowledgeGraphObject* obj, Access access);

// The cold ends of a light call: RuntimeError for an object held exclusively, and the
// exception in flight (called from a handler) as a Python one. Both return nullptr.
PyObject* light_access_conflict();
PyObject* light_body_failed();

// A light call in full: the body is called directly, in this template, so the call costs
// the check and the body alone. `Object` leaves the object's layout to the file that
// registers the table, where it is known.
template <const auto& kTable, size_t I, typename Object>
PyObject* light_entry(PyObject* self, PyObject*) {
  auto* obj = reinterpret_cast<Object*>(self);
  if (obj->access_state == kExclusiveBorrow) [[unlikely]]
    return light_access_conflict();
  try {
    return kTable[I].body(obj, nullptr);
  } catch (...) {
    return light_body_failed();
  }
}

}  // namespace mavel::mod
