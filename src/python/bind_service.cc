// The service client for scripts: ServiceClient with its options and
// operations, ServiceVerificationFlags and ZorvCaState (members equal to their
// texts), connection listeners written in Python, Response and DAVFileInfo,
// and the service methods by name (client.host_getObjects(...)).
#include <pybind11/eval.h>
#include <pybind11/functional.h>
#include <pybind11/stl.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/logging/logger.h"
#include "python/error_bridge.h"
#include "python/module.h"
#include "python/value_cast.h"
#include "service/client/address.h"
#include "service/client/get_service_client.h"
#include "service/client/service_client.h"

namespace zorv::python {
namespace {

using namespace zorv::service;

constexpr const char* kServiceClasses = R"PY(
import enum as _enum
import contextlib as _contextlib


class ServiceVerificationFlags(str, _enum.Enum):
    STRICT_CHECK = "strict_check"
    QEL_ZORV_CA = "qel_zorv_ca"
    ACCEPT_ALL = "accept_all"
    ZORV_CA = "zorv_ca"
    REPLACE_EXPIRED_CA = "replace_expired_ca"

    def __str__(self):
        return self.value


class ZorvCaState(str, _enum.Enum):
    UNAVAILABLE = "unavailable"
    AVAILABLE = "available"
    EXPIRED = "expired"


class ServiceConnectionListener:
    """Callbacks of a service client's connection; each does nothing unless
    a subclass overrides it. They run on threads of their own, except
    address_changed."""

    def connection_open(self, service_client):
        pass

    def connection_established(self, service_client):
        pass

    def connection_closed(self, service_client):
        pass

    def connection_failed(self, service_client, exception):
        pass

    def address_changed(self, service_client, address):
        pass

    @_contextlib.contextmanager
    def register(self, service_client):
        service_client.register_connection_listener(self)
        try:
            yield self
        finally:
            service_client.unregister_connection_listener(self)


@_contextlib.contextmanager
def _connection(self, connect_messagebus=False):
    """Connects on entry and stops the client on leaving."""
    self.connect(connect_messagebus=connect_messagebus)
    try:
        yield self
    finally:
        self.stop()


def _get(self, path, headers=None, connect_timeout=None, read_timeout=None,
         allow_status_codes=None, assert_connected=True):
    return self.request("GET", path, headers=headers, connect_timeout=connect_timeout,
                        read_timeout=read_timeout, allow_status_codes=allow_status_codes,
                        assert_connected=assert_connected)


def _post(self, path, data=None, headers=None, connect_timeout=None, read_timeout=None,
          allow_status_codes=None, assert_connected=True):
    return self.request("POST", path, headers=headers, connect_timeout=connect_timeout,
                        read_timeout=read_timeout, data=data,
                        allow_status_codes=allow_status_codes, assert_connected=assert_connected)


class CaseInsensitiveDict(dict):
    def __init__(self, items=()):
        super().__init__()
        self._keys = {}
        for k, v in items:
            self[k] = v

    def __setitem__(self, key, value):
        self._keys[key.lower()] = key
        super().__setitem__(key, value)

    def __getitem__(self, key):
        return super().__getitem__(self._keys.get(key.lower(), key))

    def __contains__(self, key):
        return key.lower() in self._keys

    def get(self, key, default=None):
        return self[key] if key in self else default


class UploadFile:
    """A reader over one local file for an upload body: used as a scope, it
    reports its progress to the callback (position, size) on every read."""

    def __init__(self, file_path, progress_callback=None):
        import os
        self.file_path = file_path
        self.progress_callback = progress_callback
        self.size = os.path.getsize(file_path)
        self.file = None
        self.position = 0

    def __enter__(self):
        self.file = open(self.file_path, "rb")
        self.position = 0
        if self.progress_callback:
            self.progress_callback(0, self.size)
        return self

    def __exit__(self, *exc_info):
        if self.file:
            self.file.close()
            self.file = None

    def read(self, size=-1):
        if self.file is None:
            raise RuntimeError("UploadFile read before it was opened")
        data = self.file.read(size)
        self.position += len(data)
        if self.progress_callback:
            self.progress_callback(self.position, self.size)
        return data


class Response:
    __slots__ = ("status_code", "reason", "headers", "content")

    def __init__(self, status_code, reason, headers, content):
        self.status_code = status_code
        self.reason = reason
        self.headers = CaseInsensitiveDict(headers)
        self.content = content

    def __iter__(self):
        return iter((self.status_code, self.reason, self.headers, self.content))

    def __getitem__(self, index):
        return (self.status_code, self.reason, self.headers, self.content)[index]

    def __len__(self):
        return 4

    def __repr__(self):
        return f"<Response status_code={self.status_code} reason={self.reason!r}>"
)PY";

py::object& py_class(const char* name) {
  static std::map<std::string, py::object> classes;
  return classes[name];
}

// A Python listener behind the C++ interface. The Python object is released
// with the GIL held, whichever thread drops the last reference.
class PyListener : public ServiceConnectionListener {
 public:
  explicit PyListener(py::object obj)
      : obj_(new py::object(std::move(obj)), [](py::object* o) {
          py::gil_scoped_acquire gil;
          delete o;
        }) {}
  bool is(py::handle h) const { return obj_->is(h); }

  void connection_open(ServiceClient& c) override { call("connection_open", c); }
  void connection_established(ServiceClient& c) override { call("connection_established", c); }
  void connection_closed(ServiceClient& c) override { call("connection_closed", c); }
  void connection_failed(ServiceClient& c, const std::exception_ptr& error) override {
    py::gil_scoped_acquire gil;
    // The error as scripts see it: raised through pybind11's translators.
    py::object exc = py::none();
    py::cpp_function thrower([error]() { std::rethrow_exception(error); });
    try {
      thrower();
    } catch (py::error_already_set& e) {
      exc = e.value();
    }
    call_python([&] { obj_->attr("connection_failed")(py::cast(c.shared_from_this()), exc); });
  }
  void address_changed(ServiceClient& c, const std::string& address) override {
    py::gil_scoped_acquire gil;
    call_python([&] { obj_->attr("address_changed")(py::cast(c.shared_from_this()), address); });
  }

 private:
  void call(const char* name, ServiceClient& c) {
    py::gil_scoped_acquire gil;
    call_python([&] { obj_->attr(name)(py::cast(c.shared_from_this())); });
  }
  std::shared_ptr<py::object> obj_;
};

struct ListenerRegistry {
  std::mutex mutex;
  std::vector<std::pair<ServiceClient*, std::shared_ptr<PyListener>>> entries;
};
ListenerRegistry& listeners() {
  static auto* r = new ListenerRegistry;  // lives until exit
  return *r;
}

std::vector<std::string> texts_of(const py::object& v) {
  std::vector<std::string> out;
  if (v.is_none()) return out;
  if (py::isinstance<py::str>(v)) return {py::str(v)};
  for (auto item : v) out.push_back(py::str(item));
  return out;
}

std::optional<std::string> opt_text(const py::object& v) {
  if (v.is_none()) return std::nullopt;
  return py::str(v).cast<std::string>();
}

// The options both constructors share, as scripts give them.
struct PyClientOptions {
  py::object username, password, totp, client_cert_file, client_key_file, client_key_password,
      ca_cert_file, verify, session_cookie, proxy_url, user_agent;
  bool sso;
  long session_lifetime;
  double connect_timeout, max_time_diff;
  bool create_objects, create_methods;

  void fill(ServiceClientOptions& o) const {
    o.username = opt_text(username);
    o.password = opt_text(password);
    o.totp = opt_text(totp);
    o.sso = sso;
    o.client_cert_file = opt_text(client_cert_file);
    o.client_key_file = opt_text(client_key_file);
    o.client_key_password = opt_text(client_key_password);
    o.ca_cert_file = opt_text(ca_cert_file);
    // Members print as their texts, so either form gives the text.
    o.verify = texts_of(verify);
    o.session_cookie = opt_text(session_cookie);
    o.session_lifetime = session_lifetime;
    o.proxy_url = opt_text(proxy_url);
    o.user_agent = opt_text(user_agent);
    o.connect_timeout = connect_timeout;
    o.max_time_diff = max_time_diff;
    o.jsonrpc_create_objects = create_objects;
    o.jsonrpc_create_methods = create_methods;
  }
};

py::object make_response(const Response& r) {
  py::list headers;
  for (const auto& [k, v] : r.headers.entries()) headers.append(py::make_tuple(k, v));
  return py_class("Response")(r.status_code, r.reason, headers, py::bytes(r.content));
}

py::object verify_list(const ServiceClient& c) {
  py::list out;
  for (auto f : c.verify())
    out.append(py_class("ServiceVerificationFlags")(std::string(to_text(f))));
  return out;
}

ProgressCallback progress_of(const py::object& cb) {
  if (cb.is_none()) return {};
  auto holder = std::shared_ptr<py::object>(new py::object(cb), [](py::object* o) {
    py::gil_scoped_acquire gil;
    delete o;
  });
  return [holder](int64_t done, int64_t total) {
    py::gil_scoped_acquire gil;
    call_python([&] { (*holder)(done, total); });
  };
}

// The request primitive for scripts and subclasses. `data` is bytes, text or
// a reader with read(size) (an UploadFile streams with its size); `verify`
// False turns verification off, True takes the system store, a text names a
// CA file; none keeps the session's.
py::object raw_request(ServiceClient& c, const std::string& method, const std::string& path,
                       py::object headers, py::object connect_timeout, py::object write_timeout,
                       py::object read_timeout, py::object data, py::object verify,
                       py::object allow_status_codes) {
  RequestOptions o;
  if (!headers.is_none()) {
    o.headers = Headers();
    for (auto item : py::dict(headers)) o.headers->add(py::str(item.first), py::str(item.second));
  }
  if (!connect_timeout.is_none()) o.connect_timeout = connect_timeout.cast<double>();
  if (!write_timeout.is_none()) o.write_timeout = write_timeout.cast<double>();
  if (!read_timeout.is_none()) o.read_timeout = read_timeout.cast<double>();
  std::shared_ptr<py::object> reader;
  if (py::isinstance<py::str>(data)) {
    o.data = data.cast<std::string>();
  } else if (py::isinstance<py::bytes>(data) || py::isinstance<py::bytearray>(data)) {
    o.data = std::string(py::bytes(data));
  } else if (!data.is_none() && py::hasattr(data, "read")) {
    py::object size = py::getattr(data, "size", py::none());
    if (py::isinstance<py::int_>(size)) {
      reader = std::shared_ptr<py::object>(new py::object(data), [](py::object* obj) {
        py::gil_scoped_acquire gil;
        delete obj;
      });
      o.body_size = size.cast<int64_t>();
      o.body_reader = [reader](char* buffer, size_t n) -> size_t {
        py::gil_scoped_acquire gil;
        size_t got = 0;
        call_python([&] {
          std::string piece = py::bytes(reader->attr("read")(n));
          got = std::min(piece.size(), n);
          std::memcpy(buffer, piece.data(), got);
        });
        return got;
      };
    } else {
      o.data = std::string(py::bytes(data.attr("read")()));
    }
  } else if (!data.is_none()) {
    throw TypeError("data must be bytes, text or a reader");
  }
  if (py::isinstance<py::bool_>(verify))
    o.verify = verify.cast<bool>() ? TlsVerify::system() : TlsVerify::off();
  else if (!verify.is_none())
    o.verify = TlsVerify::file(py::str(verify));
  if (!allow_status_codes.is_none())
    o.allow_status_codes = allow_status_codes.cast<std::vector<int>>();
  Response r;
  {
    py::gil_scoped_release release;
    r = c.raw_request(method, path, o);
  }
  return make_response(r);
}

// The method named `name` of the client as a Python callable.
py::object method_by_name(const std::shared_ptr<ServiceClient>& client, const std::string& name) {
  py::cpp_function fn(
      [client, name](py::args args, py::kwargs kwargs) {
        std::vector<Value> a;
        for (auto item : args) a.push_back(to_value(item));
        Map kw;
        for (auto item : kwargs) kw.set(py::str(item.first), to_value(item.second));
        Value result;
        {
          py::gil_scoped_release release;
          result = client->call_method(name, a, kw);
        }
        return from_value(result);
      },
      py::name(name.c_str()));
  return fn;
}

}  // namespace

ZORV_PYTHON_BINDINGS(kLayerService, "service") {
  py::dict ns;
  ns["__name__"] = m.attr("__name__");
  ns["__builtins__"] = py::module_::import("builtins");
  py::exec(kServiceClasses, ns);
  for (const char* name : {"ServiceVerificationFlags", "ZorvCaState", "ServiceConnectionListener",
                           "Response", "UploadFile"}) {
    py_class(name) = ns[name];
    m.attr(name) = ns[name];
  }

  py::class_<DAVFileInfo>(m, "DAVFileInfo")
      .def(py::init([](std::string path, std::string type, int64_t size) {
             return DAVFileInfo{std::move(path), std::move(type), size};
           }),
           py::kw_only(), py::arg("path"), py::arg("type") = "file", py::arg("size") = 0)
      .def_readwrite("path", &DAVFileInfo::path)
      .def_readwrite("type", &DAVFileInfo::type)
      .def_readwrite("size", &DAVFileInfo::size)
      .def_property_readonly("name", &DAVFileInfo::name)
      .def("relative_path", &DAVFileInfo::relative_path, py::arg("start"))
      .def("__eq__", [](const DAVFileInfo& a, const DAVFileInfo& b) { return a == b; })
      .def("__repr__", [](const DAVFileInfo& d) {
        return "DAVFileInfo(path=" + py_repr_string(d.path) + ", type=" + py_repr_string(d.type) +
               ", size=" + std::to_string(d.size) + ")";
      });
  m.def("get_file_infos_from_dav_xml", &get_file_infos_from_dav_xml, py::arg("dav_xml"));
  m.def("normalize_service_address", &normalize_service_address, py::arg("address"));
  m.def("get_rpc_timeout", &get_rpc_timeout, py::arg("method"));
  {
    py::dict exact;
    for (const auto& [name, seconds] : rpc_timeouts()) exact[py::str(name)] = seconds;
    m.attr("RPC_TIMEOUTS") = exact;
    py::dict patterns;
    py::object compile = py::module_::import("re").attr("compile");
    for (const auto& [pattern, seconds] : rpc_timeouts_regex())
      patterns[compile(pattern)] = seconds;
    m.attr("RPC_TIMEOUTS_REGEX") = patterns;
    m.attr("RPC_TIMEOUTS_DEFAULT") = RPC_TIMEOUTS_DEFAULT;
  }

  using Client = ServiceClient;
  py::class_<Client, std::shared_ptr<Client>>(m, "ServiceClient", py::dynamic_attr())
      .def(
          py::init([](py::object address, py::object username, py::object password, py::object totp,
                      bool sso, py::object client_cert_file, py::object client_key_file,
                      py::object client_key_password, py::object ca_cert_file, py::object verify,
                      py::object session_cookie, long session_lifetime, py::object proxy_url,
                      py::object user_agent, double connect_timeout, double max_time_diff,
                      bool create_objects, bool create_methods) {
            ServiceClientOptions o;
            o.address = texts_of(address);
            PyClientOptions{username,         password,        totp,
                            client_cert_file, client_key_file, client_key_password,
                            ca_cert_file,     verify,          session_cookie,
                            proxy_url,        user_agent,      sso,
                            session_lifetime, connect_timeout, max_time_diff,
                            create_objects,   create_methods}
                .fill(o);
            return ServiceClient::create(std::move(o));
          }),
          py::arg("address") = py::none(), py::kw_only(), py::arg("username") = py::none(),
          py::arg("password") = py::none(), py::arg("totp") = py::none(), py::arg("sso") = false,
          py::arg("client_cert_file") = py::none(), py::arg("client_key_file") = py::none(),
          py::arg("client_key_password") = py::none(), py::arg("ca_cert_file") = py::none(),
          py::arg("verify") = py::none(), py::arg("session_cookie") = py::none(),
          py::arg("session_lifetime") = 150, py::arg("proxy_url") = "system",
          py::arg("user_agent") = py::none(), py::arg("connect_timeout") = 10.0,
          py::arg("max_time_diff") = 0.0, py::arg("jsonrpc_create_objects") = false,
          py::arg("jsonrpc_create_methods") = false)
      .def_property_readonly("addresses", &Client::addresses)
      .def_property("address_index", &Client::address_index, &Client::set_address_index)
      .def("set_addresses", [](Client& c, py::object a) { c.set_addresses(texts_of(a)); })
      .def_property_readonly("base_url", &Client::base_url)
      .def_property_readonly("verify", &verify_list)
      .def_property_readonly("ca_cert_file", &Client::ca_cert_file)
      .def_property_readonly("client_cert_file", &Client::client_cert_file)
      .def_property_readonly("client_key_file", &Client::client_key_file)
      .def_property_readonly("client_key_password", &Client::client_key_password)
      .def_property_readonly("proxy_url", &Client::proxy_url)
      .def_property("username", &Client::username, &Client::set_username)
      .def_property("password", &Client::password, &Client::set_password)
      .def_property("totp", &Client::totp, &Client::set_totp)
      .def_property("session_cookie", &Client::session_cookie, &Client::set_session_cookie)
      .def_property_readonly("server_name", &Client::server_name)
      .def_property_readonly("server_version",
                             [](const Client& c) { return c.server_version().str(); })
      .def_property_readonly("new_host_id", &Client::new_host_id)
      .def_property_readonly("new_host_key", &Client::new_host_key)
      .def_property_readonly("connected", &Client::connected)
      .def_property_readonly("default_headers",
                             [](const Client& c) {
                               py::dict d;
                               for (const auto& [k, v] : c.default_headers().entries())
                                 d[py::str(k)] = v;
                               return d;
                             })
      .def("service_is_zorvclientd", &Client::service_is_zorvclientd)
      .def_static("is_local_address", &is_local_address, py::arg("address"))
      .def_static("get_ca_cert_file_path", &get_ca_cert_file_path, py::arg("address"))
      .def_static("normalize_service_address", &normalize_service_address, py::arg("address"))
      .def("connect", &Client::connect, py::arg("connect_messagebus") = false,
           py::call_guard<py::gil_scoped_release>())
      .def("disconnect", &Client::disconnect, py::call_guard<py::gil_scoped_release>())
      .def("assert_connected", &Client::assert_connected, py::call_guard<py::gil_scoped_release>())
      .def("stop", &Client::stop, py::call_guard<py::gil_scoped_release>())
      .def("__enter__", [](std::shared_ptr<Client> c) { return c; })
      .def("__exit__",
           [](Client& c, py::args) {
             py::gil_scoped_release release;
             c.stop();
           })
      .def("register_connection_listener",
           [](Client& c, py::object listener) {
             auto& reg = listeners();
             std::shared_ptr<PyListener> adapter;
             {
               std::lock_guard lock(reg.mutex);
               for (auto& [client, l] : reg.entries)
                 if (client == &c && l->is(listener)) return;
               adapter = std::make_shared<PyListener>(listener);
               reg.entries.emplace_back(&c, adapter);
             }
             c.register_connection_listener(adapter);
           })
      .def("unregister_connection_listener",
           [](Client& c, py::object listener) {
             auto& reg = listeners();
             std::shared_ptr<PyListener> adapter;
             {
               std::lock_guard lock(reg.mutex);
               for (auto it = reg.entries.begin(); it != reg.entries.end(); ++it)
                 if (it->first == &c && it->second->is(listener)) {
                   adapter = it->second;
                   reg.entries.erase(it);
                   break;
                 }
             }
             if (adapter) c.unregister_connection_listener(adapter);
           })
      .def("assert_messagebus_connected", &Client::assert_messagebus_connected,
           py::call_guard<py::gil_scoped_release>())
      .def("_get_url", &Client::get_url, py::arg("path"))
      .def("_request", &raw_request, py::arg("method"), py::arg("path"),
           py::arg("headers") = py::none(), py::arg("connect_timeout") = py::none(),
           py::arg("write_timeout") = py::none(), py::arg("read_timeout") = py::none(),
           py::arg("data") = py::none(), py::arg("verify") = py::none(),
           py::arg("allow_status_codes") = py::none())
      .def(
          "request",
          [](Client& c, const std::string& method, const std::string& path, py::object headers,
             py::object connect_timeout, py::object read_timeout, py::object data,
             py::object allow_status_codes, bool assert_connected) {
            RequestOptions o;
            if (!headers.is_none()) {
              o.headers = Headers();
              for (auto item : py::dict(headers))
                o.headers->add(py::str(item.first), py::str(item.second));
            }
            if (!connect_timeout.is_none()) o.connect_timeout = connect_timeout.cast<double>();
            if (!read_timeout.is_none()) o.read_timeout = read_timeout.cast<double>();
            if (!data.is_none())
              o.data = py::isinstance<py::str>(data) ? data.cast<std::string>()
                                                     : std::string(py::bytes(data));
            if (!allow_status_codes.is_none())
              o.allow_status_codes = allow_status_codes.cast<std::vector<int>>();
            Response r;
            {
              py::gil_scoped_release release;
              r = c.request(method, path, o, assert_connected);
            }
            return make_response(r);
          },
          py::arg("method"), py::arg("path"), py::arg("headers") = py::none(),
          py::arg("connect_timeout") = py::none(), py::arg("read_timeout") = py::none(),
          py::arg("data") = py::none(), py::arg("allow_status_codes") = py::none(),
          py::arg("assert_connected") = true)
      .def(
          "jsonrpc",
          [](Client& c, const std::string& method, const Value& params, py::object connect_timeout,
             py::object read_timeout, bool return_result_only, py::object create_objects,
             bool assert_connected) {
            JsonRpcOptions o;
            if (!connect_timeout.is_none()) o.connect_timeout = connect_timeout.cast<double>();
            if (!read_timeout.is_none()) o.read_timeout = read_timeout.cast<double>();
            o.return_result_only = return_result_only;
            if (!create_objects.is_none()) o.create_objects = create_objects.cast<bool>();
            o.assert_connected = assert_connected;
            Value result;
            {
              py::gil_scoped_release release;
              result = c.jsonrpc(method, params, o);
            }
            return from_value(result);
          },
          py::arg("method"), py::arg("params") = Value(), py::arg("connect_timeout") = py::none(),
          py::arg("read_timeout") = py::none(), py::arg("return_result_only") = true,
          py::arg("create_objects") = py::none(), py::arg("assert_connected") = true)
      .def_property_readonly("jsonrpc_interface",
                             [](const Client& c) { return Value(c.jsonrpc_interface()); })
      .def("get_jsonrpc_method", &Client::get_jsonrpc_method, py::arg("method"))
      .def(
          "create_jsonrpc_methods",
          [](std::shared_ptr<Client> c, py::object instance) {
            if (instance.is_none()) {
              c->create_jsonrpc_methods();
              return;
            }
            for (const auto& name : c->offered_methods())
              py::setattr(instance, name.c_str(), method_by_name(c, name));
          },
          py::arg("instance") = py::none())
      .def("__getattr__",
           [](std::shared_ptr<Client> c, const std::string& name) -> py::object {
             if (!c->has_method(name))
               throw AttributeError("'ServiceClient' object has no attribute '" + name + "'");
             return method_by_name(c, name);
           })
      .def("__dir__",
           [](py::object self) {
             py::list names = py::module_::import("builtins").attr("object").attr("__dir__")(self);
             for (const auto& n : self.cast<Client&>().offered_methods()) names.append(n);
             return names;
           })
      .def("webdav_content", &Client::webdav_content, py::arg("path"),
           py::arg("include_base_path") = false, py::call_guard<py::gil_scoped_release>())
      .def(
          "download",
          [](Client& c, const std::string& source, const std::string& destination,
             bool preserve_source_dir, py::object progress_callback) {
            auto cb = progress_of(progress_callback);
            py::gil_scoped_release release;
            c.download(source, destination, preserve_source_dir, cb);
          },
          py::arg("source"), py::arg("destination"), py::arg("preserve_source_dir") = true,
          py::arg("progress_callback") = py::none())
      .def(
          "upload",
          [](Client& c, const std::string& source, const std::string& path,
             py::object progress_callback) {
            auto cb = progress_of(progress_callback);
            py::gil_scoped_release release;
            c.upload(source, path, cb);
          },
          py::arg("source"), py::arg("path"), py::arg("progress_callback") = py::none())
      .def("delete", &Client::webdav_delete, py::arg("path"),
           py::call_guard<py::gil_scoped_release>())
      .def("get_zorv_ca_certs_state",
           [](Client& c) {
             ZorvCaState s;
             {
               py::gil_scoped_release release;
               s = c.get_zorv_ca_certs_state();
             }
             return py_class("ZorvCaState")(std::string(to_text(s)));
           })
      .def("fetch_ca_certs", &Client::fetch_ca_certs, py::kw_only(), py::arg("skip_verify") = false,
           py::arg("force_write_ca_cert_file") = false, py::call_guard<py::gil_scoped_release>())
      .def("handle_qel_zorv_ca_in_cert_file", &Client::handle_qel_zorv_ca_in_cert_file,
           py::arg("action"), py::call_guard<py::gil_scoped_release>());
  m.def(
      "get_service_client",
      [](py::object address, py::object username, py::object password, py::object totp,
         py::object client_cert_file, py::object client_key_file, py::object client_key_password,
         py::object ca_cert_file, py::object verify, py::object client_cert_auth, bool auto_connect,
         bool sso, py::object session_cookie, long session_lifetime, py::object proxy_url,
         py::object user_agent, double connect_timeout, double max_time_diff, bool create_objects,
         bool create_methods) {
        GetServiceClientOptions o;
        if (auto given = opt_text(address)) o.client.address = {*given};
        PyClientOptions{username,         password,        totp,
                        client_cert_file, client_key_file, client_key_password,
                        ca_cert_file,     verify,          session_cookie,
                        proxy_url,        user_agent,      sso,
                        session_lifetime, connect_timeout, max_time_diff,
                        create_objects,   create_methods}
            .fill(o.client);
        if (!client_cert_auth.is_none()) o.client_cert_auth = client_cert_auth.cast<bool>();
        o.auto_connect = auto_connect;
        py::gil_scoped_release release;
        return get_service_client(std::move(o));
      },
      py::kw_only(), py::arg("address") = py::none(), py::arg("username") = py::none(),
      py::arg("password") = py::none(), py::arg("totp") = py::none(),
      py::arg("client_cert_file") = py::none(), py::arg("client_key_file") = py::none(),
      py::arg("client_key_password") = py::none(), py::arg("ca_cert_file") = py::none(),
      py::arg("verify") = py::none(), py::arg("client_cert_auth") = py::none(),
      py::arg("auto_connect") = true, py::arg("sso") = false,
      py::arg("session_cookie") = py::none(), py::arg("session_lifetime") = 150,
      py::arg("proxy_url") = "system", py::arg("user_agent") = py::none(),
      py::arg("connect_timeout") = 10.0, py::arg("max_time_diff") = 0.0,
      py::arg("jsonrpc_create_objects") = true, py::arg("jsonrpc_create_methods") = true);

  py::object cls = m.attr("ServiceClient");
  cls.attr("connection") = ns["_connection"];
  cls.attr("get") = ns["_get"];
  cls.attr("post") = ns["_post"];
}

}  // namespace zorv::python
