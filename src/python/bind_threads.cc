// The worker pool and the stoppable thread for scripts. Pool jobs and
// callbacks written in Python run on the workers with the GIL taken; every
// pool operation that waits releases it, so stopping a pool from a script
// (also from one of its own jobs) cannot deadlock. The script's
// KillableThread is a threading.Thread with the same cooperative stop
// requests as the C++ class.
#include <pybind11/stl.h>

#include "foundation/logging/logger.h"
#include "foundation/threads/thread_pool.h"
#include "python/error_bridge.h"
#include "python/module.h"
#include "python/py_ref.h"

namespace zorv::python {

namespace {

// Pools made by scripts are deleted with the GIL released: the deletion
// waits for workers that may need it to finish a Python job.
std::shared_ptr<ThreadPool> make_pool(int64_t size, bool autostart) {
  return std::shared_ptr<ThreadPool>(new ThreadPool(size, autostart), [](ThreadPool* pool) {
    if (Py_IsInitialized() && PyGILState_Check()) {
      py::gil_scoped_release release;
      delete pool;
    } else {
      delete pool;
    }
  });
}

// What a job leaves for its callback.
struct Outcome {
  PyRef result;
  PyRef error;
};

PoolJob python_job(py::handle function, py::handle callback, py::tuple args, py::dict kwargs) {
  auto outcome = std::make_shared<Outcome>();
  PoolJob job;
  job.function = [fn = PyRef(function), a = PyRef(args), k = PyRef(kwargs), outcome] {
    py::gil_scoped_acquire gil;
    try {
      py::object result = fn.get()(*a.get(), **k.get());
      outcome->result = PyRef(result);
    } catch (py::error_already_set& e) {
      outcome->error = PyRef(e.value());
      throw RuntimeError(py::str(e.value()).cast<std::string>());
    }
  };
  if (!callback.is_none()) {
    job.callback = [cb = PyRef(callback), outcome](std::exception_ptr error) {
      py::gil_scoped_acquire gil;
      py::object err = py::none();
      if (outcome->error) {
        err = outcome->error.get();
      } else if (error) {
        try {
          std::rethrow_exception(error);
        } catch (const std::exception& e) {
          err = py::module_::import("builtins").attr("RuntimeError")(e.what());
        }
      }
      py::object result = !error && outcome->result ? outcome->result.get() : py::none();
      call_python([&] { cb.get()(py::bool_(!error), result, err); });
    };
  }
  job.callback_text = py::repr(callback).cast<std::string>();
  job.args_text = py::repr(args).cast<std::string>();
  job.kwargs_text = py::repr(kwargs).cast<std::string>();
  return job;
}

}  // namespace

void init_area_threads(py::module_& m) {
  py::dict ns;
  ns["_DEBUG"] = static_cast<int>(logging::DEBUG);
  ns["_WARNING"] = static_cast<int>(logging::WARNING);
  ns["_log"] = py::cpp_function([](int level, const std::string& text) {
    logging::get_logger("zorv.general").log(level, text);
  });
  run_in_namespace(m, "zorv/_threads.py", ns);
  m.attr("ThreadPoolException") = ns["ThreadPoolException"];
  m.attr("KillableThread") = ns["KillableThread"];
  register_exception_class("ThreadPoolException", ns["ThreadPoolException"]);

  py::class_<Worker, std::shared_ptr<Worker>>(m, "Worker")
      .def_property_readonly("name", &Worker::name)
      .def_property_readonly("busy", &Worker::busy)
      .def_property_readonly("stopped", &Worker::stopped)
      .def("stop", &Worker::stop)
      .def("__repr__", [](const Worker& w) { return "<Worker " + w.name() + ">"; });

  // The pool's queue as scripts know it from queue.Queue.
  py::class_<JobQueue, std::shared_ptr<JobQueue>>(m, "JobQueue")
      .def("qsize", &JobQueue::size)
      .def("empty", [](const JobQueue& q) { return q.size() == 0; })
      .def_property_readonly("unfinished_tasks", &JobQueue::unfinished)
      .def("join", &JobQueue::join, py::call_guard<py::gil_scoped_release>());

  py::class_<ThreadPool, std::shared_ptr<ThreadPool>>(m, "ThreadPool")
      .def(py::init([](py::handle size, py::handle autostart) {
             int64_t n = coerce_int(size);
             bool start = py::bool_(py::reinterpret_borrow<py::object>(autostart)).cast<bool>();
             py::gil_scoped_release release;
             return make_pool(n, start);
           }),
           py::arg("size") = 20, py::arg("autostart") = true)
      .def_property_readonly("size", &ThreadPool::size)
      .def_property_readonly("started", &ThreadPool::started)
      .def_property_readonly("worker", &ThreadPool::worker)
      .def_property_readonly("usageCount", &ThreadPool::usageCount)
      .def_property_readonly("jobQueue", &ThreadPool::jobQueue)
      .def("start", &ThreadPool::start, py::call_guard<py::gil_scoped_release>())
      .def(
          "adjustSize",
          [](ThreadPool& pool, py::handle size) {
            int64_t n = coerce_int(size);
            py::gil_scoped_release release;
            pool.adjustSize(n);
          },
          py::arg("size"))
      .def("addJob",
           [](ThreadPool& pool, py::handle function, py::args args, py::kwargs kwargs) {
             py::dict named;
             py::object callback = py::none();
             for (auto item : kwargs) {
               if (py::str(item.first).cast<std::string>() == "callback") {
                 callback = py::reinterpret_borrow<py::object>(item.second);
               } else {
                 named[item.first] = item.second;
               }
             }
             PoolJob job = python_job(function, callback, args, named);
             py::gil_scoped_release release;
             pool.addJob(std::move(job));
           })
      .def("increaseUsageCount", &ThreadPool::increaseUsageCount)
      .def("decreaseUsageCount", &ThreadPool::decreaseUsageCount,
           py::call_guard<py::gil_scoped_release>())
      .def("free", &ThreadPool::free, py::call_guard<py::gil_scoped_release>())
      .def("stop", &ThreadPool::stop, py::call_guard<py::gil_scoped_release>());

  m.def(
      "getGlobalThreadPool",
      [](py::handle size, py::handle autostart) {
        std::optional<int64_t> n;
        if (!size.is_none()) n = coerce_int(size);
        bool start = py::bool_(py::reinterpret_borrow<py::object>(autostart)).cast<bool>();
        py::gil_scoped_release release;
        return getGlobalThreadPool(n, start);
      },
      py::arg("size") = py::none(), py::arg("autostart") = true);
}

}  // namespace zorv::python
