#include "graph/mod/binder.h"

#include <cxxabi.h>
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <new>
#include <thread>

#include "graph/mod/knowledge_graph.h"
#include "graph/schema/value_block_pool.h"
#include "util/cancel.h"

namespace mavel::mod {

namespace {

// ---------------------------------------------------------------------------
// Binding errors (cold paths: texts are built only when a call fails)

std::string callable_name(const char* owner, const char* name) {
  return owner != nullptr ? fmt::format("{}.{}()", owner, name) : fmt::format("{}()", name);
}

void set_type_error(const std::string& text) { PyErr_SetString(PyExc_TypeError, text.c_str()); }

// 'a' / 'a' and 'b' / 'a', 'b', and 'c'
std::string join_names(const std::vector<std::string_view>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      if (names.size() == 2) {
        out += " and ";
      } else {
        out += i + 1 == names.size() ? ", and " : ", ";
      }
    }
    out += fmt::format("'{}'", names[i]);
  }
  return out;
}

void missing_error(const char* owner, const char* name, const char* kind,
                   const std::vector<std::string_view>& names) {
  set_type_error(fmt::format("{} missing {} required {} {}: {}", callable_name(owner, name),
                             names.size(), kind, names.size() == 1 ? "argument" : "arguments",
                             join_names(names)));
}

void too_many_error(const Signature& sig, const char* owner, const char* name, Py_ssize_t nargs) {
  const char* verb = nargs == 1 ? "was" : "were";
  if (sig.required_positional == sig.positional) {
    set_type_error(fmt::format("{} takes {} positional arguments but {} {} given",
                               callable_name(owner, name), sig.positional, nargs, verb));
  } else {
    set_type_error(fmt::format("{} takes from {} to {} positional arguments but {} {} given",
                               callable_name(owner, name), sig.required_positional, sig.positional,
                               nargs, verb));
  }
}

// Index of the parameter called `key`, or -1.
int find_param(const Signature& sig, PyObject* key) {
  Py_ssize_t len = 0;
  const char* text = PyUnicode_Check(key) ? PyUnicode_AsUTF8AndSize(key, &len) : nullptr;
  if (text == nullptr) {
    PyErr_Clear();
    return -1;
  }
  std::string_view k(text, static_cast<size_t>(len));
  for (int i = 0; i < sig.count; ++i) {
    if (sig.params[i].name == k) return i;
  }
  return -1;
}

// ---------------------------------------------------------------------------
// Running a body

// Turns the exception in flight into a Python exception. The forced unwind
// that ends a thread (pthread_exit, and the interpreter ending daemon threads at
// shutdown) is never a Python error: it must keep unwinding, and the thread may
// not even hold a thread state any more.
void translate_exception() {
  try {
    throw;
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (const PyError& e) {
    PyObject* msg = PyUnicode_DecodeUTF8(e.message.data(),
                                         static_cast<Py_ssize_t>(e.message.size()), "replace");
    if (msg != nullptr) {
      PyErr_SetObject(e.type, msg);
      Py_DECREF(msg);
    }
  } catch (const ErrorAlreadySet&) {
    if (!PyErr_Occurred()) {
      PyErr_SetString(PyExc_SystemError, "error return without exception set");
    }
  } catch (nb::python_error& e) {
    e.restore();
  } catch (const nb::builtin_exception& e) {
    PyObject* type = PyExc_RuntimeError;
    switch (e.type()) {
      case nb::exception_type::value_error:
        type = PyExc_ValueError;
        break;
      case nb::exception_type::type_error:
        type = PyExc_TypeError;
        break;
      case nb::exception_type::key_error:
        type = PyExc_KeyError;
        break;
      case nb::exception_type::index_error:
        type = PyExc_IndexError;
        break;
      case nb::exception_type::attribute_error:
        type = PyExc_AttributeError;
        break;
      case nb::exception_type::stop_iteration:
        type = PyExc_StopIteration;
        break;
      case nb::exception_type::buffer_error:
        type = PyExc_BufferError;
        break;
      case nb::exception_type::import_error:
        type = PyExc_ImportError;
        break;
      default:
        break;
    }
    PyErr_SetString(type, e.what());
  } catch (const nb::cast_error&) {
    PyErr_SetString(PyExc_TypeError, "unable to convert a value between Python and C++");
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_SystemError, e.what());
  } catch (...) {
    PyErr_SetString(PyExc_SystemError, "unknown C++ exception");
  }
}

// ---------------------------------------------------------------------------
// Interpreter exit
//
// At exit the interpreter ends daemon threads by unwinding them from inside
// whatever Python call they are making, with no thread state: a call of this
// module caught there would release Python objects (its temporaries) without a
// thread state, which crashes. So once the exit handlers run, calls still in
// flight on other threads are given time to return, and new calls from those
// threads wait at the entry, holding nothing, until the interpreter ends them.

std::atomic<int> g_calls_in_flight{0};
std::atomic<bool> g_exit_started{false};
std::atomic<unsigned long> g_exit_thread{0};
// Calls of this module on the current thread (nested through Python code); initial-exec as
// the cancel flag is (read on every call).
[[gnu::tls_model("initial-exec")]] thread_local int t_call_depth = 0;

constexpr auto kExitWait = std::chrono::seconds(5);

// Waits without the interpreter lock until `done()` or the time is up.
template <typename Done>
void wait_unlocked(Done done) {
  PyThreadState* ts = PyEval_SaveThread();
  const auto deadline = std::chrono::steady_clock::now() + kExitWait;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // When the interpreter is finalizing, this ends the thread: it unwinds
  // from here, where this call holds no Python object yet.
  PyEval_RestoreThread(ts);
}

// Every call enters and leaves holding the interpreter lock, so the count changes one call
// at a time: a plain load and store, not a locked read-modify-write (which cost a fifth of
// an empty call). The waits read it without the lock, hence the atomic.
void add_in_flight(int delta) {
  g_calls_in_flight.store(g_calls_in_flight.load(std::memory_order_relaxed) + delta,
                          std::memory_order_relaxed);
}

// Counts a call in flight for its lifetime; a call entering on another thread
// after the exit handlers began waits for the interpreter to end it first.
class CallGuard {
 public:
  CallGuard() {
    if (g_exit_started.load() && t_call_depth == 0 &&
        PyThread_get_thread_ident() != g_exit_thread.load()) {
      wait_unlocked([] { return Py_IsFinalizing() != 0; });
      // The exit handlers ran without the interpreter ending (run by hand):
      // carry on as usual.
      g_exit_started.store(false);
    }
    ++t_call_depth;
    add_in_flight(1);
  }
  ~CallGuard() {
    add_in_flight(-1);
    --t_call_depth;
  }
  CallGuard(const CallGuard&) = delete;
  CallGuard& operator=(const CallGuard&) = delete;
};

PyObject* exit_hook(PyObject*, PyObject*) {
  g_exit_thread.store(PyThread_get_thread_ident());
  g_exit_started.store(true);
  const int own = t_call_depth;
  if (g_calls_in_flight.load() > own) {
    wait_unlocked([own] { return g_calls_in_flight.load() <= own; });
  }
  Py_RETURN_NONE;
}

PyMethodDef g_exit_hook_def = {"_mavel_graph_exit", &exit_hook, METH_NOARGS, nullptr};

// Runs with the GIL held, like every call of this module: true when a signal
// handler raised (KeyboardInterrupt), which leaves that exception pending.
// A Python signal handler may wait on other threads: the value pool's batch hold is let go
// meanwhile.
bool python_cancel_hook() {
  property_map::ValueBlockBatch::Pause pause;
  return PyErr_CheckSignals() != 0;
}

// True when the engine saw a request to stop during this call and the
// exception a signal handler raised is pending: that exception is the
// call's outcome.
bool cancelled_with_exception() { return util::cancel_seen() && PyErr_Occurred() != nullptr; }

PyObject* run_body(const MethodSpec& spec, KnowledgeGraphObject* self, PyObject* const* args) {
  // A callback into Python may run a nested call: each keeps its own flag.
  const bool outer_seen = util::cancel_seen();
  util::set_cancel_seen(false);
  PyObject* result = nullptr;
  try {
    result = spec.body(self, args);
  } catch (abi::__forced_unwind&) {
    util::set_cancel_seen(outer_seen);
    throw;
  } catch (...) {
    // The pending exception wins over the error text the engine ended with.
    if (!cancelled_with_exception()) translate_exception();
    result = nullptr;
  }
  if (result != nullptr && cancelled_with_exception()) Py_CLEAR(result);
  util::set_cancel_seen(outer_seen);
  return result;
}

PyObject* run_with_access(const MethodSpec& spec, PyObject* self, PyObject* const* args) {
  CallGuard guard;
  auto* obj = reinterpret_cast<KnowledgeGraphObject*>(self);
  if (!acquire_access(obj, spec.access)) return nullptr;
  PyObject* result = run_body(spec, obj, args);
  release_access(obj, spec.access);
  return result;
}

// ---------------------------------------------------------------------------
// Binding

bool bind_or_throw(const Signature& sig, const char* owner, const char* name, PyObject* const* args,
                   Py_ssize_t nargs, PyObject* kwnames, PyObject** out) {
  if (nargs > sig.positional) {
    too_many_error(sig, owner, name, nargs);
    return false;
  }
  for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = args[i];
  if (kwnames != nullptr) {
    Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t j = 0; j < nkw; ++j) {
      PyObject* key = PyTuple_GET_ITEM(kwnames, j);
      int p = find_param(sig, key);
      if (p < 0) {
        PyObject* text = PyObject_Str(key);
        if (text == nullptr) return false;
        const char* utf8 = PyUnicode_AsUTF8(text);
        if (utf8 == nullptr) {
          PyErr_Clear();
          utf8 = "?";
        }
        set_type_error(fmt::format("{} got an unexpected keyword argument '{}'",
                                   callable_name(owner, name), utf8));
        Py_DECREF(text);
        return false;
      }
      if (out[p] != nullptr) {
        set_type_error(fmt::format("{} got multiple values for argument '{}'",
                                   callable_name(owner, name), sig.params[p].name));
        return false;
      }
      out[p] = args[nargs + j];
    }
  }
  // Missing required arguments: positional ones first, then keyword-only.
  if (nargs < sig.required_positional || kwnames != nullptr) {
    std::vector<std::string_view> missing;
    for (int i = 0; i < sig.positional; ++i) {
      if (!sig.params[i].has_default && out[i] == nullptr) missing.push_back(sig.params[i].name);
    }
    if (!missing.empty()) {
      missing_error(owner, name, "positional", missing);
      return false;
    }
  }
  if (sig.count > sig.positional) {
    std::vector<std::string_view> missing;
    for (int i = sig.positional; i < sig.count; ++i) {
      if (!sig.params[i].has_default && out[i] == nullptr) missing.push_back(sig.params[i].name);
    }
    if (!missing.empty()) {
      missing_error(owner, name, "keyword", missing);
      return false;
    }
  }
  return true;
}

}  // namespace

// The texts of a binding error are built in C++ containers that may fail to allocate; no
// exception may leave through the interpreter's frames, so a failure there is a MemoryError.
bool bind_arguments(const Signature& sig, const char* owner, const char* name,
                    PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out) {
  try {
    return bind_or_throw(sig, owner, name, args, nargs, kwnames, out);
  } catch (...) {
    translate_exception();
    return false;
  }
}

PyObject* call_method(const MethodSpec& spec, PyObject* self, PyObject* const* args,
                      Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* bound[kMaxParams] = {};
  if (!bind_arguments(spec.sig, Py_TYPE(self)->tp_name, spec.name, args, nargs, kwnames, bound)) {
    return nullptr;
  }
  return run_with_access(spec, self, bound);
}

PyObject* call_noargs(const MethodSpec& spec, PyObject* self) {
  return run_with_access(spec, self, nullptr);
}

PyObject* call_getter(const MethodSpec& spec, PyObject* self) {
  return run_with_access(spec, self, nullptr);
}

PyObject* call_function(const MethodSpec& spec, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames) {
  PyObject* bound[kMaxParams] = {};
  if (!bind_arguments(spec.sig, nullptr, spec.name, args, nargs, kwnames, bound)) {
    return nullptr;
  }
  CallGuard guard;
  return run_body(spec, nullptr, bound);
}

void install_cancel_hook() { util::set_cancel_hook(&python_cancel_hook); }

void throw_if_cancelled() {
  if (cancelled_with_exception()) throw ErrorAlreadySet();
}

bool only_call_in_flight() {
  return t_call_depth == 1 && g_calls_in_flight.load(std::memory_order_relaxed) == 1;
}

bool register_exit_hook() {
  PyObject* atexit = PyImport_ImportModule("atexit");
  if (atexit == nullptr) return false;
  PyObject* hook = PyCFunction_New(&g_exit_hook_def, nullptr);
  PyObject* r = hook != nullptr ? PyObject_CallMethod(atexit, "register", "O", hook) : nullptr;
  Py_XDECREF(hook);
  Py_DECREF(atexit);
  if (r == nullptr) return false;
  Py_DECREF(r);
  return true;
}

const char* persistent_docstring(const MethodSpec& spec, bool is_method) {
  // A deque never moves its elements, so the pointers handed out stay valid.
  static std::deque<std::string> storage;
  std::string params;
  if (is_method) {
    params = spec.params_text.empty() ? "$self" : fmt::format("$self, {}", spec.params_text);
  } else {
    params = std::string(spec.params_text);
  }
  storage.push_back(
      fmt::format("{}({})\n--\n\n{}", spec.name, params, spec.doc != nullptr ? spec.doc : ""));
  return storage.back().c_str();
}

// ---------------------------------------------------------------------------
// Access flag

bool acquire_access(KnowledgeGraphObject* obj, Access access) {
  uint32_t& state = obj->access_state;
  if (access == Access::Shared) {
    if (state == kExclusiveBorrow) {
      PyErr_SetString(PyExc_RuntimeError, kAlreadyMutablyBorrowed);
      return false;
    }
    if (state == kExclusiveBorrow - 1) {  // nesting this deep cannot happen in practice
      PyErr_SetString(PyExc_RuntimeError, kAlreadyBorrowed);
      return false;
    }
    ++state;
  } else {
    if (state != 0) {
      PyErr_SetString(PyExc_RuntimeError, kAlreadyBorrowed);
      return false;
    }
    state = kExclusiveBorrow;
  }
  return true;
}

PyObject* light_access_conflict() {
  PyErr_SetString(PyExc_RuntimeError, kAlreadyMutablyBorrowed);
  return nullptr;
}

PyObject* light_body_failed() {
  translate_exception();
  return nullptr;
}

void release_access(KnowledgeGraphObject* obj, Access access) {
  if (access == Access::Shared) {
    --obj->access_state;
  } else {
    obj->access_state = 0;
  }
}

GraphRef::GraphRef(KnowledgeGraphObject* obj) : obj_(obj) {
  if (!acquire_access(obj_, Access::Shared)) {
    obj_ = nullptr;
    throw_error_already_set();
  }
  Py_INCREF(reinterpret_cast<PyObject*>(obj_));
}

GraphRef::~GraphRef() {
  if (obj_ != nullptr) {
    release_access(obj_, Access::Shared);
    Py_DECREF(reinterpret_cast<PyObject*>(obj_));
  }
}

const KnowledgeGraph& GraphRef::get() const { return obj_->kg; }

GraphRef to_kg(PyObject* obj, std::string_view name) {
  if (!is_graph_object(obj)) cast_error(obj, name, "KnowledgeGraph");
  return GraphRef(reinterpret_cast<KnowledgeGraphObject*>(obj));
}

}  // namespace mavel::mod
