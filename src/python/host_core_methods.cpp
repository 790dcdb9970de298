// The fifty methods of the HostCore class. Each body extracts its arguments,
// checks the calling process, then works on the engine.
#include <string>
#include <variant>

#include "builtins/built_in_table.h"
#include "builtins/system/log_fn_table.h"
#include "eval/cancel_flag.h"
#include "frame/exec/explain_plan.h"
#include "python/interrupt_watch.h"
#include "python/method_call.h"
#include "python/py_ref.h"
#include "python/value_conversion.h"

namespace corehost_py {
namespace {

using brumo::HookKind;

// Py_RETURN_NONE is a return statement, not an expression, so it is wrapped here for bodies to
// write `return none();`. The result is a new reference, as a method has to hand back.
PyObject* none() { Py_RETURN_NONE; }

// ---- hooks --------------------------------------------------------------

template <HookKind Kind>
PyObject* set_hook(PyHostCore* self, std::span<PyObject* const> args) {
  auto name = extract_text(args[0], "name");
  // The order of the two tests decides which error the caller sees: a bad name is reported before
  // the process check runs. Either failure leaves a Python exception pending, which is what
  // returning nullptr promises the interpreter.
  if (!name || !check_fork_safety(self)) return nullptr;
  self->engine->set_hook(Kind, *name);
  return none();
}

// The hook kind is a template parameter, not an argument, because the method table takes each body
// as a compile-time function pointer. One body thus serves every kind, and the table names the
// instance, as in `clear_hook<HookKind::PreEval>`.
template <HookKind Kind>
PyObject* clear_hook(PyHostCore* self, std::span<PyObject* const>) {
  if (!check_fork_safety(self)) return nullptr;
  self->engine->clear_hook(Kind);
  return none();
}

template <HookKind Kind>
PyObject* get_hook(PyHostCore* self, std::span<PyObject* const>) {
  if (!check_fork_safety(self)) return nullptr;
  auto name = self->engine->get_hook(Kind);
  // An unset hook is not an error: it comes back as None, so callers can tell it from a registered
  // name.
  if (!name) return none();
  // The length is passed explicitly, so the name needs no terminator and may hold a NUL. Decoding
  // is strict UTF-8: bytes that do not decode raise instead of returning a string.
  return PyUnicode_FromStringAndSize(name->data(), static_cast<Py_ssize_t>(name->size()));
}

// ---- tick counters ------------------------------------------------------

PyObject* tick_result(const brumo::Result<int64_t>& value) {
  // Shared ending of the three tick methods: an engine error becomes the matching Python
  // exception, and `*value` is read only once the result is known to be good.
  if (!value.ok()) return to_py_err(value.error()).raise();
  return PyLong_FromLongLong(*value);
}

// Both arguments may be left out, and the locals hold what is used then. `tick()` adds 1 to
// counter 0, `tick(3)` adds 1 to counter 3, and `tick(inc=5)` adds 5 to counter 0. These defaults
// must agree with the signature in the method's docstring, which is only text.
PyObject* tick(PyHostCore* self, std::span<PyObject* const> args) {
  uint64_t index = 0;
  int64_t inc = 1;
  // A null slot means that an optional parameter was not given; None passed explicitly is a real
  // object and goes through the extraction. Only parameters declared with `true` in the table
  // below need this test.
  if (args[0] != nullptr) {
    auto v = extract_u64(args[0], "index");
    if (!v) return nullptr;
    index = *v;
  }
  if (args[1] != nullptr) {
    auto v = extract_i64(args[1], "inc");
    if (!v) return nullptr;
    inc = *v;
  }
  // Every argument has been read by now, so a call with a bad `inc` fails without having changed
  // the counter.
  if (!check_fork_safety(self)) return nullptr;
  return tick_result(self->engine->tick(index, inc));
}

PyObject* get_tick_count(PyHostCore* self, std::span<PyObject* const> args) {
  uint64_t index = 0;
  if (args[0] != nullptr) {
    auto v = extract_u64(args[0], "index");
    if (!v) return nullptr;
    index = *v;
  }
  if (!check_fork_safety(self)) return nullptr;
  return tick_result(self->engine->get_tick_count(index));
}

// With nothing given this sets counter 0 to 0, a plain reset. With only an index, as in
// `set_tick_count(2)`, it sets counter 2 to 0.
PyObject* set_tick_count(PyHostCore* self, std::span<PyObject* const> args) {
  uint64_t index = 0;
  int64_t value = 0;
  if (args[0] != nullptr) {
    auto v = extract_u64(args[0], "index");
    if (!v) return nullptr;
    index = *v;
  }
  if (args[1] != nullptr) {
    auto v = extract_i64(args[1], "value");
    if (!v) return nullptr;
    value = *v;
  }
  if (!check_fork_safety(self)) return nullptr;
  return tick_result(self->engine->set_tick_count(index, value));
}

// ---- evaluation and variables ---------------------------------------------

// Converts an engine result, or raises its error.
PyObject* result_to_py(const brumo::Result<brumo::OmbraObj>& result) {
  // Must be called with the interpreter lock held, since both branches create Python objects.
  // Methods that give the lock up go through released_call instead, which splits the same two
  // steps around the lock.
  if (!result.ok()) return to_py_err(result.error()).raise();
  return ombra_to_py(*result);
}

// Runs `call` with the interpreter lock given up; the error, if any, is
// turned into its pending exception before the lock is taken back. A call
// that evaluates source may be stopped by Ctrl-C on the main thread: it then
// raises KeyboardInterrupt and its result is dropped.
template <bool Evaluates = false, typename Call>
PyObject* released_call(Call&& call) {
  // The watch is made before the lock is given up and outlives the block below, so it is also
  // asked for its outcome with the lock held again. Without `Evaluates` it stays empty, and both
  // later tests of it are skipped.
  std::optional<InterruptWatch> watch;
  if constexpr (Evaluates) watch.emplace();
  // The outcome crosses the block as plain C++ values, because no Python object may be created
  // while the lock is released. Exactly one of the two is set when the block ends.
  std::optional<brumo::OmbraObj> value;
  std::optional<PendingError> error;
  {
    // Declared first in the block so that it is destroyed last: the engine result and the cancel
    // scope are gone before the lock is taken back.
    GilRelease released;
    std::optional<brumo::CancelScope> scope;
    // The flag can be null even when there is a watch; the call then runs without a cancel scope.
    if (watch && watch->flag() != nullptr) scope.emplace(watch->flag());
    brumo::Result<brumo::OmbraObj> result = call();
    if (result.ok()) {
      value = std::move(*result);
    } else {
      error = to_py_err(result.error());
    }
  }
  // Asked before the error: a cancelled call may well have returned an error of its own, and
  // raising that would replace the pending KeyboardInterrupt.
  if (watch && watch->interrupted()) return nullptr;
  if (error) return error->raise();
  // Conversion to Python objects waits until here, where the lock is held again. It is safe to
  // dereference, since the branch above has returned if the call failed.
  return ombra_to_py(*value);
}

PyObject* eval(PyHostCore* self, std::span<PyObject* const> args) {
  auto source = extract_text(args[0], "source");
  if (!source) return nullptr;
  auto src_path = extract_text(args[1], "src_path");
  if (!src_path || !check_fork_safety(self)) return nullptr;
  // The engine pointer is copied while the lock is held, so the lambda works from the local copy
  // and does not go through the Python object while other threads run.
  auto engine = self->engine;
  return released_call<true>([&] {
    // Each call gets a stack of its own, so no local state carries over from one eval to the next.
    brumo::Stack stack;
    // The source text is moved into the engine's string, so this lambda can be run only once. The
    // path is passed as it is and stays alive in the enclosing frame for the whole call.
    return engine->eval(stack, brumo::OmbraObj::string(std::move(*source)), *src_path);
  });
}

PyObject* fn_call(PyHostCore* self, std::span<PyObject* const> args) {
  auto func = extract_text(args[0], "func");
  // check_list has to come before the PyList_GET_SIZE and PyList_GET_ITEM below: those macros do
  // no type check and would read any other object as if it were a list.
  if (!func || !check_list(args[1], "args") || !check_fork_safety(self)) return nullptr;
  PyObject* list = args[1];
  const Py_ssize_t n = PyList_GET_SIZE(list);
  std::vector<brumo::OmbraObj> values;
  values.reserve(static_cast<size_t>(n));
  // Converting an item may run Python code that changes the list, so its size is read again on
  // each pass. If a list of three shrinks to one while item 0 is converted, the loop ends at i = 1
  // instead of reading past the end. Items appended meanwhile are ignored, since `n` was fixed at
  // the start.
  for (Py_ssize_t i = 0; i < n && i < PyList_GET_SIZE(list); ++i) {
    // The list lends its item; holding a reference of our own keeps it alive should the list drop
    // it during the conversion.
    PyRef item = PyRef::borrow(PyList_GET_ITEM(list, i));
    auto value = ombra_from_py_bound(item.get());
    if (!value) return nullptr;
    values.push_back(std::move(*value));
  }
  auto engine = self->engine;
  // All arguments are engine objects by now, so the call can run without the lock. The lambda
  // refers to `func` and `values` in this frame, which released_call does not outlive.
  return released_call<true>([&] { return engine->fn_call(*func, values); });
}

PyObject* get_var(PyHostCore* self, std::span<PyObject* const> args) {
  auto id = extract_text(args[0], "id");
  if (!id || !check_fork_safety(self)) return nullptr;
  auto engine = self->engine;
  // Not marked as evaluating, so no Ctrl-C watch is set up: the lock is given up for the lookup,
  // but the call is not cancelled midway.
  return released_call([&] { return engine->get_var(*id); });
}

PyObject* set_var(PyHostCore* self, std::span<PyObject* const> args) {
  auto id = extract_text(args[0], "id");
  if (!id || !check_fork_safety(self)) return nullptr;
  // The value is converted before the engine is touched: if it has no engine counterpart, the
  // exception is raised and the variable keeps what it held.
  auto value = ombra_from_py_bound(args[1]);
  if (!value) return nullptr;
  self->engine->set_var(*id, std::move(*value));
  return none();
}

PyObject* has_var(PyHostCore* self, std::span<PyObject* const> args) {
  auto id = extract_text(args[0], "id");
  if (!id || !check_fork_safety(self)) return nullptr;
  return PyBool_FromLong(self->engine->has_var(*id));
}

PyObject* del_var(PyHostCore* self, std::span<PyObject* const> args) {
  auto id = extract_text(args[0], "id");
  if (!id || !check_fork_safety(self)) return nullptr;
  // The engine returns a plain object here and not a Result, so there is no error branch; only the
  // conversion itself can still fail.
  return ombra_to_py(self->engine->del_var(*id));
}

// ---- tables -----------------------------------------------------------------

PyObject* drain(PyHostCore* self, std::span<PyObject* const> args) {
  auto id = extract_text(args[0], "id");
  if (!id || !check_fork_safety(self)) return nullptr;
  auto engine = self->engine;
  // The lock is given up while the engine takes the rows and is held again when they are turned
  // into a Python object.
  return released_call([&] { return engine->drain(*id); });
}

PyObject* upsert(PyHostCore* self, std::span<PyObject* const> args) {
  auto id = extract_text(args[0], "id");
  if (!id || !check_fork_safety(self)) return nullptr;
  auto value = ombra_from_py_bound(args[1]);
  if (!value) return nullptr;
  // Unlike drain, this runs with the lock held from start to end, so other Python threads wait for
  // the append. An engine error is raised by result_to_py.
  return result_to_py(self->engine->upsert(*id, *value));
}

PyObject* insert(PyHostCore* self, std::span<PyObject* const> args) {
  auto id = extract_text(args[0], "id");
  if (!id) return nullptr;
  // `by` is the third parameter but is read before the value: the column names and the process are
  // checked first, and the rows, which may be the costly part, are converted last. A call with
  // both wrong therefore reports `by`.
  auto by = extract_text_list(args[2], "by");
  if (!by || !check_fork_safety(self)) return nullptr;
  auto value = ombra_from_py_bound(args[1]);
  if (!value) return nullptr;
  return result_to_py(self->engine->insert(*id, *value, *by));
}

PyObject* stats(PyHostCore* self, std::span<PyObject* const>) {
  if (!check_fork_safety(self)) return nullptr;
  return ombra_to_py(self->engine->stats());
}

PyObject* list_vars(PyHostCore* self, std::span<PyObject* const> args) {
  auto pattern = extract_text(args[0], "pattern");
  if (!pattern || !check_fork_safety(self)) return nullptr;
  return result_to_py(self->engine->list_vars(*pattern));
}

PyObject* get_displayed_vars(PyHostCore* self, std::span<PyObject* const>) {
  if (!check_fork_safety(self)) return nullptr;
  // The dict is owned by a PyRef until the end, so an early return on failure frees the part
  // already filled.
  PyRef out(PyDict_New());
  if (!out) return nullptr;
  for (const auto& [name, text] : self->engine->get_displayed_vars()) {
    // Decoding with "replace" turns invalid bytes into U+FFFD. One variable whose text is not
    // valid UTF-8 therefore shows replacement characters instead of making the call fail for all
    // of them.
    PyRef key(PyUnicode_DecodeUTF8(name.data(), static_cast<Py_ssize_t>(name.size()), "replace"));
    PyRef value(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
    // The null tests come first because PyDict_SetItem may not be given a null key or value. It
    // takes references of its own, so `key` and `value` can release theirs at the end of each
    // pass.
    if (!key || !value || PyDict_SetItem(out.get(), key.get(), value.get()) < 0) return nullptr;
  }
  return out.release();
}

// ---- sources ----------------------------------------------------------------

PyObject* set_source(PyHostCore* self, std::span<PyObject* const> args) {
  auto path = extract_text(args[0], "path");
  if (!path) return nullptr;
  auto src = extract_text(args[1], "src");
  if (!src || !check_fork_safety(self)) return nullptr;
  return PyLong_FromSize_t(self->engine->set_source(*path, *src));
}

PyObject* get_source(PyHostCore* self, std::span<PyObject* const> args) {
  auto index = extract_u64(args[0], "index");
  if (!index || !check_fork_safety(self)) return nullptr;
  // Indices beyond the machine word are past the end of any source list.
  const size_t at = *index > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(*index);
  auto [path, text] = self->engine->get_source(at);
  // `s#` takes a pointer and a length, so a source text may contain NUL bytes. The casts are
  // needed: arguments of a variadic call are not converted, and the format reads each length as a
  // Py_ssize_t.
  return Py_BuildValue("(s#s#)", path.data(), static_cast<Py_ssize_t>(path.size()), text.data(),
                       static_cast<Py_ssize_t>(text.size()));
}

PyObject* import_source_path(PyHostCore* self, std::span<PyObject* const> args) {
  auto relative = extract_text(args[0], "relative");
  if (!relative) return nullptr;
  auto path = extract_text(args[1], "path");
  if (!path || !check_fork_safety(self)) return nullptr;
  auto engine = self->engine;
  // Importing evaluates the file, so this takes the same cancellable path as eval and Ctrl-C can
  // stop it.
  return released_call<true>([&] { return engine->import_source_path(*relative, *path); });
}

PyObject* parse_cache_len(PyHostCore* self, std::span<PyObject* const>) {
  if (!check_fork_safety(self)) return nullptr;
  return PyLong_FromSize_t(self->engine->parse_cache_len());
}

// ---- partitioned tables ---------------------------------------------------

PyObject* load_par_df(PyHostCore* self, std::span<PyObject* const> args) {
  auto path = extract_text(args[0], "hdb_path");
  if (!path || !check_fork_safety(self)) return nullptr;
  auto engine = self->engine;
  // The return type is spelled out because the two returns, an error and an object, have different
  // types and could not be deduced. The load yields no value of its own, so a null object stands
  // for success, as released_call always expects an object.
  return released_call([&]() -> brumo::Result<brumo::OmbraObj> {
    auto loaded = engine->load_par_df(*path);
    if (!loaded.ok()) return loaded.error();
    return brumo::OmbraObj::null();
  });
}

PyObject* clear_par_df(PyHostCore* self, std::span<PyObject* const>) {
  if (!check_fork_safety(self)) return nullptr;
  auto engine = self->engine;
  // Clearing reports no failure; it goes through released_call so that other Python threads keep
  // running while it waits for or does its work.
  return released_call([&]() -> brumo::Result<brumo::OmbraObj> {
    engine->clear_par_df();
    return brumo::OmbraObj::null();
  });
}

PyObject* table_count(PyHostCore* self, std::span<PyObject* const>) {
  if (!check_fork_safety(self)) return nullptr;
  return PyLong_FromSize_t(self->engine->table_count());
}

// ---- query plans -----------------------------------------------------------

// The plan a query over a database would run, from a private lazy engine
// that holds the built-ins and the database's tables and nothing else; the
// calling engine is not touched (only its syntax decides the grammar).
std::variant<std::string, std::string> plan_of(const std::string& query, const std::string& hdb_path, bool tarvik) {
  using Outcome = std::variant<std::string, std::string>;
  // Both alternatives are strings, so only the index tells them apart: 0 is the plan, 1 an error
  // message. That is also why they are built with in_place_index; construction from a bare string
  // would be ambiguous.
  const auto failed = [](std::string text) { return Outcome(std::in_place_index<1>, std::move(text)); };
  auto engine = std::make_shared<brumo::HostCore>();
  // Lazy mode is what makes the query yield a LazyFrame to describe; a result that is already a
  // DataFrame is refused further down.
  engine->lazy = true;
  engine->tarvik = true;
  // The functions and the tables have to be in place before the eval below, since the query is
  // resolved against this engine alone. Variables and functions defined in the caller's engine are
  // not visible to it.
  engine->register_fns(brumo::log_fn_table());
  engine->register_fns(brumo::built_in_fn_table());
  if (auto loaded = engine->load_par_df(hdb_path); !loaded.ok()) return failed(loaded.error().message());
  brumo::Stack stack;
  // The caller's syntax reaches the evaluation only through this made-up path name; the private
  // engine's own `tarvik` is true in either case. No file of that name is read here, as the query
  // text is passed in directly.
  auto value = engine->eval(stack, brumo::OmbraObj::string(query), tarvik ? "plan.trv" : "plan.bru");
  if (!value.ok()) return failed(value.error().message());
  brumo::OmbraObj result = std::move(*value);
  // A query that ends in a return gives its value wrapped, possibly more than once: a LazyFrame
  // inside two Returns takes two passes. The inner value is first copied out, because `boxed`
  // points into `result` and assigning from it directly would overwrite the object being read.
  while (const auto* boxed = result.get_if<brumo::Kind::Return>()) {
    brumo::OmbraObj inner = **boxed;
    result = std::move(inner);
  }
  // A DataFrame gets a message of its own, since the query itself was valid and only its plan is
  // gone. Any other type falls through to the message that names it.
  if (result.is(brumo::Kind::DataFrame))
    return failed("query collected eagerly \u2014 lazy plan not available for this query shape");
  const auto* lazy = result.get_if<brumo::Kind::LazyFrame>();
  if (lazy == nullptr) return failed("query returned " + brumo::type_name(result) + ", expected LazyFrame");
  // What running it would read: files, columns and conditions of each scan.
  return Outcome(std::in_place_index<0>, brumo::frame::explain_plan(*lazy));
}

// Follows the same steps as released_call but cannot use it, as the outcome is a string or a
// message and not an engine object.
PyObject* query_plan(PyHostCore* self, std::span<PyObject* const> args) {
  auto query = extract_text(args[0], "query");
  if (!query) return nullptr;
  auto hdb_path = extract_text(args[1], "hdb_path");
  if (!hdb_path || !check_fork_safety(self)) return nullptr;
  // Read while the lock is held; the block below then needs nothing from `self`.
  const bool tarvik = self->engine->tarvik;
  std::variant<std::string, std::string> outcome;
  InterruptWatch watch;
  {
    GilRelease released;
    std::optional<brumo::CancelScope> scope;
    if (watch.flag() != nullptr) scope.emplace(watch.flag());
    // The private engine is created, used and let go inside plan_of, so all of that happens
    // without the lock and under the cancel scope.
    outcome = plan_of(*query, *hdb_path, tarvik);
  }
  if (watch.interrupted()) return nullptr;
  // Failures of loading, evaluating and planning arrive as text only, so they all become
  // RuntimeError and not the engine's own exception classes. The interrupt test above comes first,
  // so that this does not replace a KeyboardInterrupt.
  if (outcome.index() == 1) {
    PyErr_SetString(PyExc_RuntimeError, std::get<1>(outcome).c_str());
    return nullptr;
  }
  const auto& text = std::get<0>(outcome);
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

// ---- settings and flags -------------------------------------------------

PyObject* set_eval_timeout_ms(PyHostCore* self, std::span<PyObject* const> args) {
  auto ms = extract_i64(args[0], "ms");
  if (!ms || !check_fork_safety(self)) return nullptr;
  // Negative values are stored as 0, which the docstring gives as off: -5 becomes 0, 250 stays
  // 250. eval_timeout_ms therefore reads back 0 after a negative setting.
  self->engine->eval_timeout_ms.store(*ms < 0 ? 0 : *ms);
  return none();
}

PyObject* eval_timeout_ms(PyHostCore* self, std::span<PyObject* const>) {
  if (!check_fork_safety(self)) return nullptr;
  return PyLong_FromLongLong(self->engine->eval_timeout_ms.load());
}

PyObject* set_subscriber_queue_max(PyHostCore* self, std::span<PyObject* const> args) {
  auto n = extract_i64(args[0], "n");
  if (!n || !check_fork_safety(self)) return nullptr;
  self->engine->subscriber_queue_max.store(*n);
  return none();
}

PyObject* set_jobs_deactivate_on_error(PyHostCore* self, std::span<PyObject* const> args) {
  auto enabled = extract_flag(args[0], "enabled");
  // `!enabled` asks whether the extraction failed, not whether the flag is false. Passing False
  // gets past this line and is stored through `*enabled`.
  if (!enabled || !check_fork_safety(self)) return nullptr;
  self->engine->set_deactivate_on_error(*enabled);
  return none();
}

PyObject* jobs_deactivate_on_error(PyHostCore* self, std::span<PyObject* const>) {
  if (!check_fork_safety(self)) return nullptr;
  return PyBool_FromLong(self->engine->deactivate_on_error());
}

PyObject* is_lazy_mode(PyHostCore* self, std::span<PyObject* const>) {
  if (!check_fork_safety(self)) return nullptr;
  return PyBool_FromLong(self->engine->lazy);
}

PyObject* is_repl_use_brumo_syntax(PyHostCore* self, std::span<PyObject* const>) {
  if (!check_fork_safety(self)) return nullptr;
  // The engine keeps only the opposite flag, so the answer is negated: `tarvik` false gives True
  // here.
  return PyBool_FromLong(!self->engine->tarvik);
}

// ---- the table ----------------------------------------------------------

#define HC_FN(fn) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(fn))

// A method of form "args" with its parameter table.
#define HC_ARGS_DECL(NAME, BODY, ...)                                     \
  constexpr char NAME##_callee[] = "HostCore." #NAME "()";               \
  constexpr ParamSpec NAME##_params[] = {__VA_ARGS__};                    \
  constexpr auto NAME##_impl =                                            \
      &call_with_args<NAME##_callee, NAME##_params, std::size(NAME##_params), BODY>;
// Builds a table row from the wrapper that HC_ARGS_DECL made under the same NAME, which is also
// the name Python sees. HC_FN casts the function type away, so the compiler does not check that
// the flags fit the wrapper: a method declared with HC_ARGS_DECL must be listed with HC_ARGS,
// never with HC_NONE.
#define HC_ARGS(NAME, DOC) {#NAME, HC_FN(NAME##_impl), METH_FASTCALL | METH_KEYWORDS, DOC}

// A method of form "none".
#define HC_NONE_DECL(NAME, BODY)                            \
  constexpr char NAME##_callee[] = "HostCore." #NAME "()"; \
  constexpr auto NAME##_impl = &call_without_args<NAME##_callee, BODY>;
// METH_NOARGS makes the interpreter itself refuse arguments and call with the two-pointer form, so
// this row fits only wrappers made by HC_NONE_DECL.
#define HC_NONE(NAME, DOC) {#NAME, HC_FN(NAME##_impl), METH_NOARGS, DOC}

// Starting takes two steps, binding the port and then handing the descriptor to an accept thread.
// The first happens in the caller's thread, so a port that cannot be bound raises here instead of
// failing unseen in the background.
PyObject* start_tcp_listener(PyHostCore* self, std::span<PyObject* const> args) {
  auto port = extract_i32(args[0], "port");
  if (!port) return nullptr;
  // Leaving `remote` out means false, so the caller has to ask for it explicitly.
  bool remote = false;
  if (args[1] != nullptr) {
    auto flag = extract_flag(args[1], "remote");
    if (!flag) return nullptr;
    remote = *flag;
  }
  std::vector<std::string> users;
  // Leaving `users` out and passing an empty list reach the engine alike, as an empty vector.
  if (args[2] != nullptr) {
    auto list = extract_text_list(args[2], "users");
    if (!list) return nullptr;
    users = std::move(*list);
  }
  if (!check_fork_safety(self)) return nullptr;
  auto fd = self->engine->start_tcp_listener(*port, remote);
  // Must return before the thread is started: `*fd` below holds a descriptor only when the bind
  // succeeded.
  if (!fd.ok()) return to_py_err(fd.error()).raise();
  auto started = self->engine->spawn_accept_thread(*fd, std::move(users));
  if (!started.ok()) return to_py_err(started.error()).raise();
  return none();
}

PyObject* stop_tcp_listener(PyHostCore* self, std::span<PyObject* const>) {
  // Checked before the lock is given up, because a failed check sets a Python exception and that
  // needs the lock.
  if (!check_fork_safety(self)) return nullptr;
  {
    // Waits for the accept thread to leave: other Python threads run meanwhile.
    GilRelease released;
    self->engine->stop_listener();
  }
  return none();
}

PyObject* list_handle(PyHostCore* self, std::span<PyObject* const>) {
  if (!check_fork_safety(self)) return nullptr;
  return result_to_py(self->engine->list_handle());
}

// The job keeps the instant given: the scheduler compares run times with
// the UTC clock, so a start time moved by the local offset would fire that
// many hours early or late.
PyObject* add_at_time(PyHostCore* self, std::span<PyObject* const> args) {
  auto fn_name = extract_text(args[0], "fn_name");
  if (!fn_name) return nullptr;
  std::string description;
  // The description is a required parameter, so its slot is compared with None and not with
  // nullptr. None gives an empty description.
  if (args[2] != Py_None) {
    auto text = extract_text(args[2], "description");
    if (!text) return nullptr;
    description = std::move(*text);
  }
  if (!check_fork_safety(self)) return nullptr;
  auto start_time = ombra_from_py_bound(args[1]);
  if (!start_time) return nullptr;
  // The order is that of the engine function's parameters: function name, start time, description.
  // The name goes in as a symbol and is not looked up here.
  std::vector<brumo::OmbraObj> call_args{brumo::OmbraObj::symbol(std::move(*fn_name)), std::move(*start_time),
                                         brumo::OmbraObj::symbol(std::move(description))};
  auto engine = self->engine;
  // Not done through released_call, because the kind of the result has to be checked before it is
  // converted. The optional lets the result be built inside the block and read after it, with the
  // lock held.
  std::optional<brumo::Result<brumo::OmbraObj>> result;
  {
    GilRelease released;
    result.emplace(engine->fn_call(".job.addAtTime", call_args));
  }
  if (!result->ok()) return to_py_err(result->error()).raise();
  // Two dereferences: the first opens the optional, the second the Result, which the line above
  // has shown to hold a value.
  const brumo::OmbraObj& id = **result;
  // Guards the `*id.to_i64()` below, which relies on the object being an integer. Anything else
  // raises a RuntimeError naming the type received.
  if (id.kind() != brumo::Kind::I64) {
    const std::string got = brumo::type_name(id);
    PyErr_Format(PyExc_RuntimeError, "add_at_time: expected i64 job id, got %s", got.c_str());
    return nullptr;
  }
  return PyLong_FromLongLong(*id.to_i64());
}

// Python sees this as `shutdown`; the table entry gives the name and the body separately.
PyObject* shutdown_body(PyHostCore* self, std::span<PyObject* const>) {
  // Runs in any process (no fork check): it only stops the listener and
  // closes the handles of this engine. It waits for the engine's network
  // threads to end: other Python threads run meanwhile.
  {
    GilRelease released;
    self->engine->stop();
  }
  return none();
}

// Each entry defines the wrapper that its table row refers to, so this list must stay above
// method_table. The order of the parameters fixes their places in `args`: for start_tcp_listener,
// `port` is args[0], `remote` args[1] and `users` args[2]. `true` marks a parameter that may be
// left out, and its body must then test the slot for nullptr. A new method needs a body, an entry
// here and a row in the table.
HC_ARGS_DECL(eval, eval, {"source", false}, {"src_path", false})
HC_ARGS_DECL(fn_call, fn_call, {"func", false}, {"args", false})
HC_ARGS_DECL(get_var, get_var, {"id", false})
HC_ARGS_DECL(set_var, set_var, {"id", false}, {"value", false})
HC_ARGS_DECL(has_var, has_var, {"id", false})
HC_ARGS_DECL(del_var, del_var, {"id", false})
HC_ARGS_DECL(upsert, upsert, {"id", false}, {"value", false})
HC_ARGS_DECL(insert, insert, {"id", false}, {"value", false}, {"by", false})
HC_ARGS_DECL(drain, drain, {"id", false})
HC_NONE_DECL(stats, stats)
HC_ARGS_DECL(list_vars, list_vars, {"pattern", false})
HC_NONE_DECL(get_displayed_vars, get_displayed_vars)
HC_ARGS_DECL(import_source_path, import_source_path, {"relative", false}, {"path", false})
HC_ARGS_DECL(set_source, set_source, {"path", false}, {"src", false})
HC_ARGS_DECL(get_source, get_source, {"index", false})
HC_NONE_DECL(parse_cache_len, parse_cache_len)
HC_ARGS_DECL(set_pre_eval_hook, set_hook<HookKind::PreEval>, {"name", false})
HC_NONE_DECL(clear_pre_eval_hook, clear_hook<HookKind::PreEval>)
HC_NONE_DECL(get_pre_eval_hook, get_hook<HookKind::PreEval>)
HC_ARGS_DECL(set_post_eval_hook, set_hook<HookKind::PostEval>, {"name", false})
HC_NONE_DECL(clear_post_eval_hook, clear_hook<HookKind::PostEval>)
HC_NONE_DECL(get_post_eval_hook, get_hook<HookKind::PostEval>)
HC_ARGS_DECL(set_on_conn_open_hook, set_hook<HookKind::ConnOpen>, {"name", false})
HC_NONE_DECL(clear_on_conn_open_hook, clear_hook<HookKind::ConnOpen>)
HC_NONE_DECL(get_on_conn_open_hook, get_hook<HookKind::ConnOpen>)
HC_ARGS_DECL(set_on_conn_close_hook, set_hook<HookKind::ConnClose>, {"name", false})
HC_NONE_DECL(clear_on_conn_close_hook, clear_hook<HookKind::ConnClose>)
HC_NONE_DECL(get_on_conn_close_hook, get_hook<HookKind::ConnClose>)
HC_ARGS_DECL(set_on_bad_msg_hook, set_hook<HookKind::BadMsg>, {"name", false})
HC_NONE_DECL(clear_on_bad_msg_hook, clear_hook<HookKind::BadMsg>)
HC_NONE_DECL(get_on_bad_msg_hook, get_hook<HookKind::BadMsg>)
HC_ARGS_DECL(get_tick_count, get_tick_count, {"index", true})
HC_ARGS_DECL(tick, tick, {"index", true}, {"inc", true})
HC_ARGS_DECL(set_tick_count, set_tick_count, {"index", true}, {"value", true})
HC_NONE_DECL(is_lazy_mode, is_lazy_mode)
HC_NONE_DECL(is_repl_use_brumo_syntax, is_repl_use_brumo_syntax)
HC_ARGS_DECL(set_subscriber_queue_max, set_subscriber_queue_max, {"n", false})
HC_ARGS_DECL(set_eval_timeout_ms, set_eval_timeout_ms, {"ms", false})
HC_NONE_DECL(eval_timeout_ms, eval_timeout_ms)
HC_ARGS_DECL(set_jobs_deactivate_on_error, set_jobs_deactivate_on_error, {"enabled", false})
HC_NONE_DECL(jobs_deactivate_on_error, jobs_deactivate_on_error)
HC_ARGS_DECL(start_tcp_listener, start_tcp_listener, {"port", false}, {"remote", true}, {"users", true})
HC_NONE_DECL(stop_tcp_listener, stop_tcp_listener)
HC_NONE_DECL(list_handle, list_handle)
HC_NONE_DECL(shutdown, shutdown_body)
HC_ARGS_DECL(add_at_time, add_at_time, {"fn_name", false}, {"start_time", false}, {"description", false})
HC_ARGS_DECL(load_par_df, load_par_df, {"hdb_path", false})
HC_NONE_DECL(clear_par_df, clear_par_df)
HC_NONE_DECL(table_count, table_count)
HC_ARGS_DECL(query_plan, query_plan, {"query", false}, {"hdb_path", false})

PyMethodDef method_table[] = {
    HC_ARGS(eval, "eval($self, source, src_path)\n--\n\nEvaluate a Brumo or Tarvik expression string (same as the REPL)."),
    HC_ARGS(fn_call, "fn_call($self, func, args)\n--\n\nCall a registered engine function by name with positional arguments."),
    HC_ARGS(get_var, "get_var($self, id)\n--\n\nRetrieve a variable by name, converted to a Python object."),
    HC_ARGS(set_var, "set_var($self, id, value)\n--\n\nSet or overwrite a variable in the engine."),
    HC_ARGS(has_var, "has_var($self, id)\n--\n\nReturn `True` if the variable exists."),
    HC_ARGS(del_var, "del_var($self, id)\n--\n\nDelete a variable and return its last value."),
    HC_ARGS(upsert, "upsert($self, id, value)\n--\n\nAppend rows to an existing DataFrame variable, or create it.\n\nReturns the number of rows appended."),
    HC_ARGS(insert, "insert($self, id, value, by)\n--\n\nInsert rows into a DataFrame variable, deduplicating by `by` columns.\n\nReturns the net change in row count."),
    HC_ARGS(drain, "drain($self, id)\n--\n\nAtomically take the accumulated DataFrame for a variable and reset it\nto a 0-row frame with the same schema.\n\nReturns the DataFrame that was accumulated since the last drain (or\nsince subscribe). The variable remains defined with an empty frame."),
    HC_NONE(stats, "stats($self)\n--\n\nReturn engine statistics as a Python dict."),
    HC_ARGS(list_vars, "list_vars($self, pattern)\n--\n\nList variables as a polars DataFrame, filtered by name prefix."),
    HC_NONE(get_displayed_vars, "get_displayed_vars($self)\n--\n\nReturn a `{name: display_string}` dict for all variables."),
    HC_ARGS(import_source_path, "import_source_path($self, relative, path)\n--\n\nImport and evaluate a source file from the filesystem."),
    HC_ARGS(set_source, "set_source($self, path, src)\n--\n\nRegister an in-memory source string under the given logical path."),
    HC_ARGS(get_source, "get_source($self, index)\n--\n\nRetrieve a registered source by index as a `(path, source)` tuple."),
    HC_NONE(parse_cache_len, "parse_cache_len($self)\n--\n\nReturn the number of entries in the LRU parse cache."),
    HC_ARGS(set_pre_eval_hook, "set_pre_eval_hook($self, name)\n--\n\nRegister a pre-eval hook for inbound IPC requests."),
    HC_NONE(clear_pre_eval_hook, "clear_pre_eval_hook($self)\n--\n\nClear the pre-eval hook."),
    HC_NONE(get_pre_eval_hook, "get_pre_eval_hook($self)\n--\n\nReturn the registered pre-eval hook name, if any."),
    HC_ARGS(set_post_eval_hook, "set_post_eval_hook($self, name)\n--\n\nRegister a post-eval audit hook for inbound IPC requests."),
    HC_NONE(clear_post_eval_hook, "clear_post_eval_hook($self)\n--\n\nClear the post-eval hook."),
    HC_NONE(get_post_eval_hook, "get_post_eval_hook($self)\n--\n\nReturn the registered post-eval hook name, if any."),
    HC_ARGS(set_on_conn_open_hook, "set_on_conn_open_hook($self, name)\n--\n\nRegister an inbound IPC conn-open hook."),
    HC_NONE(clear_on_conn_open_hook, "clear_on_conn_open_hook($self)\n--\n\nClear the inbound IPC conn-open hook."),
    HC_NONE(get_on_conn_open_hook, "get_on_conn_open_hook($self)\n--\n\nReturn the registered conn-open hook name, if any."),
    HC_ARGS(set_on_conn_close_hook, "set_on_conn_close_hook($self, name)\n--\n\nRegister an inbound IPC conn-close hook."),
    HC_NONE(clear_on_conn_close_hook, "clear_on_conn_close_hook($self)\n--\n\nClear the inbound IPC conn-close hook."),
    HC_NONE(get_on_conn_close_hook, "get_on_conn_close_hook($self)\n--\n\nReturn the registered conn-close hook name, if any."),
    HC_ARGS(set_on_bad_msg_hook, "set_on_bad_msg_hook($self, name)\n--\n\nRegister a bad-message hook for corrupt/apply-failed frames."),
    HC_NONE(clear_on_bad_msg_hook, "clear_on_bad_msg_hook($self)\n--\n\nClear the bad-message hook."),
    HC_NONE(get_on_bad_msg_hook, "get_on_bad_msg_hook($self)\n--\n\nReturn the registered bad-message hook name, if any."),
    HC_ARGS(get_tick_count, "get_tick_count($self, index=0)\n--\n\nReturn the tick counter at the given index (default 0)."),
    HC_ARGS(tick, "tick($self, index=0, inc=1)\n--\n\nIncrement the tick counter at `index` by `inc` and return the updated value."),
    HC_ARGS(set_tick_count, "set_tick_count($self, index=0, value=0)\n--\n\nSet the tick counter at `index` to an absolute `value` and return it."),
    HC_NONE(is_lazy_mode, "is_lazy_mode($self)\n--\n\nReturn `True` if lazy evaluation mode is enabled."),
    HC_NONE(is_repl_use_brumo_syntax, "is_repl_use_brumo_syntax($self)\n--\n\nReturn `True` if the engine uses Brumo syntax (not Tarvik)."),
    HC_ARGS(set_subscriber_queue_max, "set_subscriber_queue_max($self, n)\n--\n\nSet max outbound queue depth for Publishing subscribers (`0` = off)."),
    HC_ARGS(set_eval_timeout_ms, "set_eval_timeout_ms($self, ms)\n--\n\nSet inbound IPC eval wall-clock timeout in milliseconds (`0` = off)."),
    HC_NONE(eval_timeout_ms, "eval_timeout_ms($self)\n--\n\nReturn the inbound IPC eval timeout in milliseconds (`0` = off)."),
    HC_ARGS(set_jobs_deactivate_on_error, "set_jobs_deactivate_on_error($self, enabled)\n--\n\nEnable or disable deactivating scheduled jobs after a fire error."),
    HC_NONE(jobs_deactivate_on_error, "jobs_deactivate_on_error($self)\n--\n\nReturn whether jobs are deactivated after a fire error."),
    HC_ARGS(start_tcp_listener, "start_tcp_listener($self, port, remote=False, users=...)\n--\n\nStart a TCP listener on `port` in a background thread.\n\nBinds synchronously and raises on failure; the accept loop runs in the\nbackground after a successful bind. Call [`stop_tcp_listener`] or\n[`shutdown`] to release the port."),
    HC_NONE(stop_tcp_listener, "stop_tcp_listener($self)\n--\n\nStop the TCP accept loop and release the listen port. Idempotent."),
    HC_NONE(list_handle, "list_handle($self)\n--\n\nReturn a DataFrame listing all active handles."),
    HC_NONE(shutdown, "shutdown($self)\n--\n\nShut down the engine: stop the TCP listener and force-close all handles."),
    HC_ARGS(add_at_time, "add_at_time($self, fn_name, start_time, description)\n--\n\nSchedule a registered tarvik function to fire at `start_time` on the job thread.\n\nParameters\n----------\nfn_name\n    Name of a function in the global namespace, looked up when the timer fires.\nstart_time\n    A datetime, coerced to a timestamp in nanoseconds since the epoch.\ndescription\n    Free-text label shown in the job list (defaults to \"\").\n\nReturns\n-------\nThe id of the new job."),
    HC_ARGS(load_par_df, "load_par_df($self, hdb_path)\n--\n\nLoad a partitioned database from the given directory.\n\nThe interpreter lock is released around the load so concurrent Python callers\ndo not serialise on it; the only access to shared state is a short\nwrite-locked window on the partitioned-table map at the end."),
    HC_NONE(clear_par_df, "clear_par_df($self)\n--\n\nRemove all loaded partitioned DataFrames from memory.\n\nThe interpreter lock is released for the same reason as in `load_par_df`;\nboth methods take the same write lock."),
    HC_NONE(table_count, "table_count($self)\n--\n\nReturn the number of partitioned tables currently loaded."),
    HC_ARGS(query_plan, "query_plan($self, query, hdb_path)\n--\n\nReturn the query plan of the dataframe engine as a string, without executing the query.\n\nSpins up a temporary lazy-mode tarvik engine, loads the HDB, evaluates the query\nto a LazyFrame and returns its plan description. Useful for query-tuning\nworkflows; the current engine is unaffected."),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// The one way into this file from outside, since all else has internal linkage. The table is
// static and ends with an all-null row, by which the interpreter finds its end. Method objects
// keep pointing at its rows, so it has to live as long as the class does.
PyMethodDef* host_core_method_table() { return method_table; }

}  // namespace corehost_py
