// Depot access in the scripting package: the repositories with their hooks
// and limiter, the factory, the DAV listing reader, the upload body, the
// time-out record and the `cd` scope. Repository work releases the GIL;
// hooks, progress subjects and script files are called with it.
#include <fmt/format.h>
#include <pybind11/stl.h>

#include <optional>

#include "depot/file_repository.h"
#include "depot/http_repository.h"
#include "depot/repository.h"
#include "depot/speed_limiter.h"
#include "foundation/errors.h"
#include "foundation/force/force.h"
#include "python/error_bridge.h"
#include "python/module.h"
#include "python/py_ref.h"
#include "python/system_hooks.h"
#include "python/value_cast.h"

namespace zorv::python {

namespace {

using depot::Repository;
using depot::RepositoryOptions;

py::object progress_object(const system::ProgressPtr& p) {
  return hook_value_to_python(system::progress_hook_value(p));
}

// A script's hook, called by method name; a missing method does what the
// hook base does.
class PythonRepositoryHook : public depot::RepositoryHook {
 public:
  explicit PythonRepositoryHook(py::handle object) : object_(object) {}
  const void* identity() const override { return object_.ptr(); }
  py::object object() const { return object_.get(); }

  void pre_Repository_copy(depot::CopyArgs& args) override {
    py::gil_scoped_acquire gil;
    call_python([&] {
      py::object self = object_.get();
      if (!py::hasattr(self, "pre_Repository_copy")) return;
      py::object ret = self.attr("pre_Repository_copy")(
          from_value(args.source), from_value(args.destination), progress_object(args.overall),
          progress_object(args.current));
      if (!py::isinstance<py::sequence>(ret) || py::isinstance<py::str>(ret) || py::len(ret) != 4)
        throw ValueError("pre_Repository_copy must return four values");
      py::sequence values = ret;
      args.source = to_value(values[0]);
      args.destination = to_value(values[1]);
      args.overall = progress_reporter(values[2]);
      args.current = progress_reporter(values[3]);
    });
  }
  void post_Repository_copy(const depot::CopyArgs& args) override {
    call("post_Repository_copy", args, nullptr);
  }
  void error_Repository_copy(const depot::CopyArgs& args, std::exception_ptr error) override {
    call("error_Repository_copy", args, error);
  }

 private:
  void call(const char* method, const depot::CopyArgs& args, std::exception_ptr error) {
    py::gil_scoped_acquire gil;
    call_python([&] {
      py::object self = object_.get();
      if (!py::hasattr(self, method)) return;
      py::list positional;
      positional.append(from_value(args.source));
      positional.append(from_value(args.destination));
      positional.append(progress_object(args.overall));
      positional.append(progress_object(args.current));
      if (error) positional.append(exception_object(error, Origin::kRemember));
      self.attr(method)(*py::tuple(positional));
    });
  }
  PyRef object_;
};

class HookIdentity : public depot::RepositoryHook {
 public:
  explicit HookIdentity(const void* id) : id_(id) {}
  const void* identity() const override { return id_; }

 private:
  const void* id_;
};

// A script's file object as either end of a transfer.
class PythonStream : public depot::TransferSource, public depot::TransferSink {
 public:
  explicit PythonStream(py::handle object) : object_(object) {}
  size_t read(char* buffer, size_t size) override {
    py::gil_scoped_acquire gil;
    return call_python([&]() -> size_t {
      py::object data = object_.get().attr("read")(size);
      std::string bytes =
          py::isinstance<py::str>(data) ? data.cast<std::string>() : std::string(py::bytes(data));
      size_t n = std::min(bytes.size(), size);
      std::memcpy(buffer, bytes.data(), n);
      return n;
    });
  }
  void write(std::string_view block) override {
    py::gil_scoped_acquire gil;
    call_python([&] {
      py::object self = object_.get();
      py::bytes data(block.data(), block.size());
      if (py::hasattr(self, "send"))
        self.attr("send")(data);
      else
        self.attr("write")(data);
    });
  }
  std::string describe() const override {
    py::gil_scoped_acquire gil;
    return py::repr(object_.get());
  }

 private:
  PyRef object_;
};

RepositoryOptions options_of(const py::kwargs& kwargs) {
  return RepositoryOptions(to_value(kwargs));
}

std::string text_of(py::handle h) { return forceUnicode(to_value(h)); }

// A repository for the scripting side. Its destructor disconnects (a CIFS
// share is unmounted, which may take a while): without the GIL.
template <typename T>
std::shared_ptr<T> share(std::unique_ptr<T> r) {
  return std::shared_ptr<T>(r.release(), [](T* p) {
    if (Py_IsInitialized() && PyGILState_Check()) {
      py::gil_scoped_release release;
      delete p;
    } else {
      delete p;
    }
  });
}

template <typename T>
std::shared_ptr<T> make_repository(py::handle url, const py::kwargs& kwargs) {
  Value u = to_value(url);
  RepositoryOptions options = options_of(kwargs);
  py::gil_scoped_release release;
  return share(std::make_unique<T>(u, options));
}

py::list entries(const std::vector<depot::FileEntry>& list) {
  py::list out;
  for (const auto& e : list) out.append(from_value(e.toValue()));
  return out;
}

void check_hook(py::handle hook) {
  py::object base = py::module_::import("zorv").attr("RepositoryHook");
  if (!py::isinstance(hook, base))
    throw ValueError(fmt::format("Not a RepositoryHook: {}", std::string(py::str(hook))));
}

int64_t bandwidth_of(py::handle h) {
  if (h.is_none()) return 0;
  if (!py::isinstance<py::int_>(h) && !py::isinstance<py::float_>(h))
    throw ValueError(fmt::format("Bad bandwidth value {}", std::string(py::repr(h))));
  return static_cast<int64_t>(h.cast<double>());
}

// The transfer loop between two script file objects.
int64_t transfer(Repository& r, const std::string& direction, py::object src, py::object dst,
                 py::object size, py::object progressSubject) {
  PythonStream s(src), d(dst);
  int64_t n = coerce_int(size);
  auto progress = progress_reporter(progressSubject);
  py::gil_scoped_release g;
  return r._transfer(direction, s, d, n, progress);
}

}  // namespace

void init_area_depot(py::module_& m) {
  py::dict ns = run_in_namespace(m, "zorv/_depot.py");
  m.attr("RepositoryHook") = ns["RepositoryHook"];

  auto release = py::call_guard<py::gil_scoped_release>();

  py::class_<depot::TimeoutHTTPAdapter>(m, "TimeoutHTTPAdapter")
      .def(py::init([](double connect_timeout, double read_timeout) {
             return depot::TimeoutHTTPAdapter{connect_timeout, read_timeout};
           }),
           py::arg("connect_timeout") = 10, py::arg("read_timeout") = 3600)
      .def_readwrite("connect_timeout", &depot::TimeoutHTTPAdapter::connect_timeout)
      .def_readwrite("read_timeout", &depot::TimeoutHTTPAdapter::read_timeout)
      .def_property_readonly("timeout",
                             [](const depot::TimeoutHTTPAdapter& t) {
                               return py::make_tuple(t.connect_timeout, t.read_timeout);
                             })
      .def("__repr__", [](const depot::TimeoutHTTPAdapter& t) {
        return fmt::format("<TimeoutHTTPAdapter(connect_timeout={}, read_timeout={})>",
                           Value(t.connect_timeout).repr(), Value(t.read_timeout).repr());
      });

  using depot::SpeedLimiter;
  py::class_<SpeedLimiter>(m, "SpeedLimiter")
      .def(py::init<int64_t, int64_t>(), py::arg("min_buffer_size") = 16,
           py::arg("max_buffer_size") = 262144)
      .def_readonly_static("_dynamic_bandwidth_threshold_limit",
                           &SpeedLimiter::_dynamic_bandwidth_threshold_limit)
      .def_readonly_static("_dynamic_bandwidth_threshold_no_limit",
                           &SpeedLimiter::_dynamic_bandwidth_threshold_no_limit)
      .def_readonly_static("_dynamic_bandwidth_limit_rate",
                           &SpeedLimiter::_dynamic_bandwidth_limit_rate)
      .def_readonly_static("_default_min_buffer_size", &SpeedLimiter::_default_min_buffer_size)
      .def_readonly_static("_default_max_buffer_size", &SpeedLimiter::_default_max_buffer_size)
      .def(
          "set_bandwidth",
          [](SpeedLimiter& s, py::object max_bandwidth, py::object dynamic) {
            int64_t max = bandwidth_of(max_bandwidth);
            bool dyn = coerce_bool(dynamic);
            py::gil_scoped_release r;
            s.set_bandwidth(max, dyn);
          },
          py::arg("max_bandwidth") = 0, py::arg("dynamic") = false)
      .def("transfer_started", &SpeedLimiter::transfer_started, py::arg("direction"), release)
      .def("transfer_ended", &SpeedLimiter::transfer_ended, release)
      .def("suspend", &SpeedLimiter::suspend, release)
      .def("limit", &SpeedLimiter::limit, py::arg("bytes"), release)
      .def_property_readonly("_dynamic", &SpeedLimiter::dynamic)
      .def_property_readonly("_max_bandwidth", &SpeedLimiter::max_bandwidth)
      .def_property_readonly("_min_buffer_size", &SpeedLimiter::min_buffer_size)
      .def_property_readonly("_max_buffer_size", &SpeedLimiter::max_buffer_size)
      .def_property_readonly("_transfer_direction", &SpeedLimiter::transfer_direction)
      .def_property_readonly("_current_speed", &SpeedLimiter::current_speed)
      .def_property_readonly("_average_speed", &SpeedLimiter::average_speed)
      .def_property_readonly("_dynamic_bandwidth_limit", &SpeedLimiter::dynamic_bandwidth_limit)
      .def_property_readonly("_bandwidth_sleep_time", &SpeedLimiter::bandwidth_sleep_time)
      .def_property_readonly("_network_performance_counter_running",
                             &SpeedLimiter::counter_running);

  py::class_<Repository, std::shared_ptr<Repository>> repo(m, "Repository");
  repo.def(py::init(&make_repository<Repository>), py::arg("url"))
      .def_readonly_static("DEFAULT_BUFFER_SIZE", &Repository::DEFAULT_BUFFER_SIZE)
      .def("__str__", &Repository::str)
      .def("__repr__", &Repository::str)
      .def_property_readonly("_url", &Repository::url)
      .def_property_readonly("_path", &Repository::path)
      .def_property_readonly("_maxBandwidth", &Repository::maxBandwidth)
      .def_property_readonly("_dynamicBandwidth", &Repository::dynamicBandwidth)
      .def_property("bufferSize", &Repository::bufferSize, &Repository::setBufferSize)
      .def_property_readonly("_bytesTransfered", &Repository::bytesTransfered)
      .def_property_readonly("_transferDirection", &Repository::transferDirection)
      .def_property_readonly("speed_limiter", &Repository::speed_limiter,
                             py::return_value_policy::reference_internal)
      .def_property_readonly("_hooks",
                             [](const Repository& r) {
                               py::list out;
                               for (const auto& h : r.hooks()) {
                                 if (auto* p = dynamic_cast<PythonRepositoryHook*>(h.get()))
                                   out.append(p->object());
                                 else if (py::object o = native_hook_object(h); !o.is_none())
                                   out.append(o);
                               }
                               return out;
                             })
      .def(
          "setBandwidth",
          [](Repository& r, py::object dynamicBandwidth, py::object maxBandwidth) {
            bool dyn = coerce_bool(dynamicBandwidth);
            int64_t max = coerce_int(maxBandwidth);
            py::gil_scoped_release g;
            r.setBandwidth(dyn, max);
          },
          py::arg("dynamicBandwidth"), py::arg("maxBandwidth"))
      .def(
          "setMaxBandwidth",
          [](Repository& r, py::object maxBandwidth) {
            int64_t max = coerce_int(maxBandwidth);
            py::gil_scoped_release g;
            r.setMaxBandwidth(max);
          },
          py::arg("maxBandwidth"))
      .def(
          "setDynamicBandwidth",
          [](Repository& r, py::object dynamicBandwidth) {
            bool dyn = coerce_bool(dynamicBandwidth);
            py::gil_scoped_release g;
            r.setDynamicBandwidth(dyn);
          },
          py::arg("dynamicBandwidth"))
      .def(
          "addHook",
          [](Repository& r, py::object hook) {
            check_hook(hook);
            depot::RepositoryHookPtr native = native_repository_hook(hook);
            r.addHook(native ? native : std::make_shared<PythonRepositoryHook>(hook));
          },
          py::arg("hook"))
      .def(
          "removeHook",
          [](Repository& r, py::object hook) {
            check_hook(hook);
            depot::RepositoryHookPtr native = native_repository_hook(hook);
            r.removeHook(HookIdentity(native ? native->identity() : hook.ptr()));
          },
          py::arg("hook"))
      .def(
          "_transferDown",
          [](Repository& r, py::object src, py::object dst, py::object size, py::object progress) {
            return transfer(r, "in", src, dst, size, progress);
          },
          py::arg("src"), py::arg("dst"), py::arg("size"), py::arg("progressSubject") = py::none())
      .def(
          "_transferUp",
          [](Repository& r, py::object src, py::object dst, py::object size, py::object progress) {
            return transfer(r, "out", src, dst, size, progress);
          },
          py::arg("src"), py::arg("dst"), py::arg("size"), py::arg("progressSubject") = py::none())
      .def("_transfer", &transfer, py::arg("direction"), py::arg("src"), py::arg("dst"),
           py::arg("size"), py::arg("progressSubject") = py::none())
      .def(
          "_preProcessPath",
          [](Repository& r, py::object path) { return r._preProcessPath(text_of(path)); },
          py::arg("path"))
      .def(
          "content",
          [](Repository& r, py::object source, py::object recursive) {
            std::string s = text_of(source);
            bool rec = coerce_bool(recursive);
            std::vector<depot::FileEntry> list;
            {
              py::gil_scoped_release g;
              list = r.content(s, rec);
            }
            return entries(list);
          },
          py::arg("source") = "", py::arg("recursive") = false)
      .def(
          "listdir",
          [](Repository& r, py::object source) {
            std::string s = text_of(source);
            py::gil_scoped_release g;
            return r.listdir(s);
          },
          py::arg("source") = "")
      .def(
          "getCountAndSize",
          [](Repository& r, py::object source) {
            std::string s = text_of(source);
            py::gil_scoped_release g;
            return r.getCountAndSize(s);
          },
          py::arg("source") = "")
      .def(
          "fileInfo",
          [](Repository& r, py::object source) {
            std::string s = text_of(source);
            depot::FileEntry e;
            {
              py::gil_scoped_release g;
              e = r.fileInfo(s);
            }
            return from_value(e.toValue());
          },
          py::arg("source"));
  for (const char* name : {"exists", "islink", "isfile", "isdir"}) {
    std::string n = name;
    repo.def(
        name,
        [n](Repository& r, py::object source) {
          std::string s = text_of(source);
          py::gil_scoped_release g;
          if (n == "exists") return r.exists(s);
          if (n == "islink") return r.islink(s);
          if (n == "isfile") return r.isfile(s);
          return r.isdir(s);
        },
        py::arg("source"));
  }
  repo.def(
          "copy",
          [](Repository& r, py::object source, py::object destination,
             py::object overallProgressSubject, py::object currentProgressSubject) {
            Value s = to_value(source), d = to_value(destination);
            auto overall = progress_reporter(overallProgressSubject);
            auto current = progress_reporter(currentProgressSubject);
            py::gil_scoped_release g;
            r.copy(s, d, overall, current);
          },
          py::arg("source"), py::arg("destination"), py::arg("overallProgressSubject") = py::none(),
          py::arg("currentProgressSubject") = py::none())
      .def(
          "upload",
          [](Repository& r, py::object source, py::object destination, py::object progressSubject) {
            std::string s = text_of(source), d = text_of(destination);
            auto progress = progress_reporter(progressSubject);
            py::gil_scoped_release g;
            r.upload(s, d, progress);
          },
          py::arg("source"), py::arg("destination"), py::arg("progressSubject") = py::none())
      .def(
          "download",
          [](Repository& r, py::object source, py::object destination, py::object progressSubject,
             py::object startByteNumber, py::object endByteNumber) {
            std::string s = text_of(source), d = text_of(destination);
            auto progress = progress_reporter(progressSubject);
            int64_t first = coerce_int(startByteNumber), last = coerce_int(endByteNumber);
            py::gil_scoped_release g;
            r.download(s, d, progress, first, last);
          },
          py::arg("source"), py::arg("destination"), py::arg("progressSubject") = py::none(),
          py::arg("startByteNumber") = -1, py::arg("endByteNumber") = -1)
      .def(
          "delete",
          [](Repository& r, py::object destination) {
            std::string d = text_of(destination);
            py::gil_scoped_release g;
            r.delete_(d);
          },
          py::arg("destination"))
      .def(
          "makeDirectory",
          [](Repository& r, py::object destination) {
            std::string d = text_of(destination);
            py::gil_scoped_release g;
            r.makeDirectory(d);
          },
          py::arg("destination"))
      .def("disconnect", &Repository::disconnect, release);

  using depot::FileRepository;
  py::class_<FileRepository, Repository, std::shared_ptr<FileRepository>>(m, "FileRepository")
      .def(py::init(&make_repository<FileRepository>), py::arg("url"));

  using depot::CIFSRepository;
  py::class_<CIFSRepository, FileRepository, std::shared_ptr<CIFSRepository>>(m, "CIFSRepository")
      .def(py::init(&make_repository<CIFSRepository>), py::arg("url"))
      .def("getMountPoint", &CIFSRepository::getMountPoint)
      .def("_mount", &CIFSRepository::_mount, release)
      .def("_umount", &CIFSRepository::_umount, release)
      .def_property_readonly("_mountPoint", &CIFSRepository::getMountPoint)
      .def_property_readonly("_mountShare", &CIFSRepository::mountShare)
      .def_property_readonly("_mounted", &CIFSRepository::mounted)
      .def_property_readonly("_mountPointCreated", &CIFSRepository::mountPointCreated)
      .def_property_readonly("_username", &CIFSRepository::username)
      .def_property_readonly("_mountOptions", &CIFSRepository::mountOptions);

  using depot::HTTPRepository;
  py::class_<HTTPRepository, Repository, std::shared_ptr<HTTPRepository>>(m, "HTTPRepository")
      .def(py::init(&make_repository<HTTPRepository>), py::arg("url"))
      .def_property_readonly("hostname", &HTTPRepository::hostname)
      .def_property_readonly("base_url", &HTTPRepository::base_url)
      .def_property_readonly("_application", &HTTPRepository::application)
      .def_property_readonly("_username", &HTTPRepository::username)
      .def_property_readonly("_verify_server_cert", &HTTPRepository::verify_server_cert)
      .def_property_readonly("_ca_cert_file", &HTTPRepository::ca_cert_file)
      .def_property_readonly("_proxy_url", &HTTPRepository::proxy_url)
      .def_property_readonly("_ip_version", &HTTPRepository::ip_version)
      .def_property_readonly("_connect_timeout",
                             [](const HTTPRepository& r) { return r.timeouts().connect_timeout; })
      .def_property_readonly("_read_timeout",
                             [](const HTTPRepository& r) { return r.timeouts().read_timeout; })
      .def_property_readonly("_timeout_adapter", &HTTPRepository::timeouts)
      .def_readonly_static("_http_pool_maxsize", &HTTPRepository::kPoolMaxsize)
      .def_readonly_static("_http_max_retries", &HTTPRepository::kMaxRetries)
      .def_property_readonly("_session_lifetime", &HTTPRepository::session_lifetime);

  using depot::WebDAVRepository;
  py::class_<WebDAVRepository, HTTPRepository, std::shared_ptr<WebDAVRepository>>(
      m, "WebDAVRepository")
      .def(py::init(&make_repository<WebDAVRepository>), py::arg("url"));

  m.def(
      "getRepository",
      [](py::object url, py::kwargs kwargs) {
        Value u = to_value(url);
        RepositoryOptions options = options_of(kwargs);
        py::gil_scoped_release g;
        return share(depot::getRepository(u, options));
      },
      py::arg("url"));

  m.def(
      "getFileInfosFromDavXML",
      [](py::object davxmldata) {
        std::string xml = py::isinstance<py::str>(davxmldata) ? davxmldata.cast<std::string>()
                                                              : std::string(py::bytes(davxmldata));
        std::vector<depot::FileEntry> list;
        {
          py::gil_scoped_release g;
          list = depot::getFileInfosFromDavXML(xml);
        }
        return entries(list);
      },
      py::arg("davxmldata"));

  // The upload body over a script's file object.
  struct Wrapper {
    Wrapper(py::object file, std::shared_ptr<Repository> repository, py::object progress)
        : stream(file),
          repository(std::move(repository)),
          body(stream, *this->repository, progress_reporter(progress)) {}
    PythonStream stream;
    std::shared_ptr<Repository> repository;
    depot::FileProgessWrapper body;
  };
  py::class_<Wrapper>(m, "FileProgessWrapper")
      .def(py::init<py::object, std::shared_ptr<Repository>, py::object>(), py::arg("file"),
           py::arg("repository"), py::arg("progressSubject") = py::none())
      .def(
          "read",
          [](Wrapper& w, int64_t size) {
            std::string data;
            {
              py::gil_scoped_release g;
              data = w.body.read(size);
            }
            return py::bytes(data);
          },
          py::arg("size") = -1);
}

}  // namespace zorv::python
