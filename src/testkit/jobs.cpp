// The job table and scheduler for the tests: an engine with the full
// built-in table, jobs added and listed as plain tuples, and one scheduler
// pass on demand.
#include <memory>
#include <string>

#include "builtins/built_in_table.h"
#include "engine/host_core.h"
#include "net/jobs/job.h"
#include "testkit/testkit.h"

namespace corehost_testkit {
namespace {

// The capsule name of engine_new, so the engine_* functions accept these
// engines too.
constexpr const char* kCapsule = "corehost_testkit.HostCore";

void drop_engine(PyObject* capsule) {
  delete static_cast<std::shared_ptr<brumo::HostCore>*>(PyCapsule_GetPointer(capsule, kCapsule));
}

brumo::HostCore* engine_of(PyObject* capsule) {
  auto* p = static_cast<std::shared_ptr<brumo::HostCore>*>(PyCapsule_GetPointer(capsule, kCapsule));
  return p == nullptr ? nullptr : p->get();
}

// jobs_engine(tarvik=False) -> engine with every built-in and no job thread.
PyObject* jobs_engine(PyObject*, PyObject* args) {
  int tarvik = 0;
  if (!PyArg_ParseTuple(args, "|p", &tarvik)) return nullptr;
  auto engine = std::make_shared<brumo::HostCore>();
  engine->tarvik = tarvik != 0;
  engine->register_fns(brumo::built_in_fn_table());
  engine->set_self_ref(engine);
  return PyCapsule_New(new std::shared_ptr<brumo::HostCore>(std::move(engine)), kCapsule, drop_engine);
}

// jobs_add(engine, fn_name, start, end, interval, description) -> id
PyObject* jobs_add(PyObject*, PyObject* args) {
  PyObject* capsule;
  const char *fn_name, *description;
  long long start, end, interval;
  if (!PyArg_ParseTuple(args, "OsLLLs", &capsule, &fn_name, &start, &end, &interval, &description)) return nullptr;
  auto* engine = engine_of(capsule);
  if (engine == nullptr) return nullptr;
  brumo::Job job;
  job.fn_name = fn_name;
  job.start_time = job.next_run = start;
  job.end_time = end;
  job.interval = interval;
  job.description = description;
  return PyLong_FromLongLong(engine->add_job(std::move(job)));
}

// jobs_rows(engine) -> [(id, fn_name, start, end, interval, last_run|None,
// next_run, is_active, description)]
PyObject* jobs_rows(PyObject*, PyObject* args) {
  PyObject* capsule;
  if (!PyArg_ParseTuple(args, "O", &capsule)) return nullptr;
  auto* engine = engine_of(capsule);
  if (engine == nullptr) return nullptr;
  PyObject* out = PyList_New(0);
  if (out == nullptr) return nullptr;
  for (const auto& [id, job] : engine->job_snapshot()) {
    PyObject* last = job.last_run ? PyLong_FromLongLong(*job.last_run) : (Py_INCREF(Py_None), Py_None);
    PyObject* row = Py_BuildValue("(LsLLLNLOs)", static_cast<long long>(id), job.fn_name.c_str(),
                                  static_cast<long long>(job.start_time), static_cast<long long>(job.end_time),
                                  static_cast<long long>(job.interval), last, static_cast<long long>(job.next_run),
                                  job.is_active ? Py_True : Py_False, job.description.c_str());
    if (row == nullptr || PyList_Append(out, row) != 0) {
      Py_XDECREF(row);
      Py_DECREF(out);
      return nullptr;
    }
    Py_DECREF(row);
  }
  return out;
}

// jobs_run(engine): one scheduler pass, without the interpreter lock.
PyObject* jobs_run(PyObject*, PyObject* args) {
  PyObject* capsule;
  if (!PyArg_ParseTuple(args, "O", &capsule)) return nullptr;
  auto* engine = engine_of(capsule);
  if (engine == nullptr) return nullptr;
  Py_BEGIN_ALLOW_THREADS
  engine->run_jobs();
  Py_END_ALLOW_THREADS
  Py_RETURN_NONE;
}

// jobs_set_deactivate_on_error(engine, flag)
PyObject* jobs_set_deactivate_on_error(PyObject*, PyObject* args) {
  PyObject* capsule;
  int flag = 0;
  if (!PyArg_ParseTuple(args, "Op", &capsule, &flag)) return nullptr;
  auto* engine = engine_of(capsule);
  if (engine == nullptr) return nullptr;
  engine->set_deactivate_on_error(flag != 0);
  Py_RETURN_NONE;
}

}  // namespace

TESTKIT_FUNCTION(jobs_engine, jobs_engine, METH_VARARGS, "jobs_engine(tarvik=False) -> engine");
TESTKIT_FUNCTION(jobs_add, jobs_add, METH_VARARGS, "jobs_add(engine, fn_name, start, end, interval, description) -> id");
TESTKIT_FUNCTION(jobs_rows, jobs_rows, METH_VARARGS, "jobs_rows(engine) -> [job tuples]");
TESTKIT_FUNCTION(jobs_run, jobs_run, METH_VARARGS, "jobs_run(engine)");
TESTKIT_FUNCTION(jobs_set_deactivate_on_error, jobs_set_deactivate_on_error, METH_VARARGS,
                 "jobs_set_deactivate_on_error(engine, flag)");

}  // namespace corehost_testkit
