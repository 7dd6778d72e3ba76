// The whole backend stack for server-side tools and tests: the manager and
// its factory, the dispatcher with the registry of backend kinds, the remote
// backend, the extender, access control with its user store, and the user
// authentication modules. Every option is a keyword argument whose name is
// compared as the layer compares it; backends a layer only points at (its
// context) are kept alive with the layer. Building a layer, logging in and
// every backend call release the GIL.
#include <fmt/format.h>
#include <pybind11/stl.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "backend/access_control.h"
#include "backend/backend_dispatcher.h"
#include "backend/backend_extender.h"
#include "backend/backend_manager.h"
#include "backend/jsonrpc_backend.h"
#include "backend/ldap_authentication.h"
#include "backend/pam_authentication.h"
#include "foundation/errors.h"
#include "foundation/force/force.h"
#include "foundation/text/unicode.h"
#include "python/bind_backend_support.h"
#include "python/error_bridge.h"
#include "python/module.h"
#include "python/py_ref.h"
#include "python/value_cast.h"

namespace zorv::python {

namespace {

using namespace zorv::backend;

// An authentication module written in Python, called by method name.
class PythonAuthModule : public AuthModule {
 public:
  explicit PythonAuthModule(py::handle object) : object_(object) {}

  std::shared_ptr<AuthModule> get_instance() override {
    py::gil_scoped_acquire gil;
    return call_python([&]() -> std::shared_ptr<AuthModule> {
      py::object instance = object_.get().attr("get_instance")();
      if (instance.is_none()) return nullptr;
      return auth_module_of(instance);
    });
  }
  void authenticate(const std::string& username, const std::string& password) override {
    py::gil_scoped_acquire gil;
    call_python([&] { object_.get().attr("authenticate")(username, password); });
  }
  std::set<std::string> get_groupnames(const std::string& username) override {
    py::gil_scoped_acquire gil;
    return call_python([&] {
      std::vector<std::string> list =
          coerce_text_list(object_.get().attr("get_groupnames")(username));
      return std::set<std::string>(list.begin(), list.end());
    });
  }
  std::string get_admin_groupname() const override {
    py::gil_scoped_acquire gil;
    return call_python([&] { return coerce_text(object_.get().attr("get_admin_groupname")()); });
  }
  std::set<std::string> get_read_only_groupnames() const override {
    py::gil_scoped_acquire gil;
    return call_python([&] {
      std::vector<std::string> list =
          coerce_text_list(object_.get().attr("get_read_only_groupnames")());
      return std::set<std::string>(list.begin(), list.end());
    });
  }
  bool user_is_admin(const std::string& username) override {
    py::gil_scoped_acquire gil;
    return call_python([&] {
      py::object self = object_.get();
      if (!py::hasattr(self, "user_is_admin")) return AuthModule::user_is_admin(username);
      return coerce_bool(self.attr("user_is_admin")(username));
    });
  }
  bool user_is_read_only(const std::string& username,
                         const std::optional<std::set<std::string>>& forced) override {
    py::gil_scoped_acquire gil;
    return call_python([&] {
      py::object self = object_.get();
      if (!py::hasattr(self, "user_is_read_only"))
        return AuthModule::user_is_read_only(username, forced);
      py::object groups = forced ? py::cast(*forced) : py::none();
      return coerce_bool(self.attr("user_is_read_only")(username, groups));
    });
  }

  // The C++ module of a script object: a bound module itself, else this
  // adapter.
  static AuthModulePtr auth_module_of(py::handle object) {
    if (object.is_none()) return nullptr;
    if (py::isinstance<AuthModule>(object)) return object.cast<AuthModulePtr>();
    return std::make_shared<PythonAuthModule>(object);
  }

 private:
  PyRef object_;
};

// A user store, or a factory of stores, from a script.
std::function<UserStore&()> store_of(py::handle object) {
  if (object.is_none()) return nullptr;
  if (py::isinstance<UserStore>(object)) {
    auto store = object.cast<std::shared_ptr<UserStore>>();
    return [store]() -> UserStore& { return *store; };
  }
  PyRef factory(object);
  return [factory]() -> UserStore& {
    // The store a call works on stays alive until this thread asks again.
    thread_local std::shared_ptr<UserStore> current;
    py::gil_scoped_acquire gil;
    call_python([&] { current = factory.get()().cast<std::shared_ptr<UserStore>>(); });
    if (!current) throw ValueError("The user store factory returned no user store");
    return *current;
  };
}

// The options of the access-control layer that are objects, not values:
// context (or accessControlContext), user_store (userStore), auth_module
// (authModule). Taken out of `kwargs`; names compared ignoring case and "_".
struct AccessObjects {
  AccessControlSetup setup;
  BackendPtr context;
};

std::string option_key(const std::string& name) {
  std::string key;
  for (char c : unicode_lower(name))
    if (c != '_') key += c;
  return key;
}

AccessObjects take_access_objects(py::kwargs& kwargs, bool context_too) {
  AccessObjects out;
  py::list names;
  for (auto item : kwargs) names.append(item.first);
  for (auto name : names) {
    std::string key = option_key(py::str(name));
    py::object value = kwargs[name];
    if (key == "accesscontrolcontext" || (context_too && key == "context")) {
      if (!value.is_none()) out.context = value.cast<BackendPtr>();
    } else if (key == "userstore") {
      out.setup.user_store = store_of(value);
    } else if (key == "authmodule") {
      out.setup.auth_module = PythonAuthModule::auth_module_of(value);
    } else {
      continue;
    }
    PyDict_DelItem(kwargs.ptr(), name.ptr());
  }
  out.setup.context = out.context.get();
  return out;
}

// The options with a `context` backend taken out and kept.
Map layer_options(const py::kwargs& kwargs, BackendPtr& context) {
  Backend* raw = nullptr;
  Map options = options_of(kwargs, &raw);
  if (raw) context = raw->shared_from_this();
  return options;
}

// A kind registered from a script: a callable that gets the options as
// keyword arguments and returns the backend; the context is then set on it.
BackendKindFactory kind_of(py::handle factory) {
  PyRef held(factory);
  return [held](const Map& options, Backend* context) -> BackendPtr {
    BackendPtr backend;
    {
      py::gil_scoped_acquire gil;
      call_python([&] {
        py::dict named;
        for (const auto& [key, value] : options) named[py::str(key)] = from_value(value);
        py::object made = held.get()(**named);
        if (!py::isinstance<Backend>(made))
          throw TypeError(fmt::format("Backend kind factory returned {}, not a backend",
                                      std::string(py::str(py::type::of(made).attr("__name__")))));
        backend = made.cast<BackendPtr>();
      });
    }
    if (context) backend->_setContext(context);
    return backend;
  };
}

// The backend configuration directory each manager built here was given
// (for its _loadBackend), by manager; guarded by the GIL. A manager at the
// address of an ended one replaces its entry.
std::map<const BackendManager*, std::string>& manager_config_dirs() {
  static auto* dirs = new std::map<const BackendManager*, std::string>;
  return *dirs;
}

std::string config_dir_option(const Map& options) {
  for (const auto& [key, value] : BackendManager::merge_options(options))
    if (unicode_lower(key) == "backendconfigdir" && !value.is_null()) return forceUnicode(value);
  return "";
}

void bind_auth_modules(py::module_& m) {
  auto release = py::call_guard<py::gil_scoped_release>();
  py::class_<AuthModule, std::shared_ptr<AuthModule>>(m, "AuthenticationModule")
      .def("get_instance", &AuthModule::get_instance, release)
      .def("authenticate", &AuthModule::authenticate, py::arg("username"), py::arg("password"),
           release)
      .def("get_groupnames", &AuthModule::get_groupnames, py::arg("username"), release)
      .def("get_admin_groupname", &AuthModule::get_admin_groupname)
      .def("get_read_only_groupnames", &AuthModule::get_read_only_groupnames)
      .def("user_is_admin", &AuthModule::user_is_admin, py::arg("username"), release)
      .def("user_is_read_only", &AuthModule::user_is_read_only, py::arg("username"),
           py::arg("forced_groups") = py::none(), release);
  py::class_<PAMAuthentication, AuthModule, std::shared_ptr<PAMAuthentication>>(m,
                                                                                "PAMAuthentication")
      .def(py::init([](const std::optional<std::string>& pam_service) {
             return std::make_shared<PAMAuthentication>(pam_service);
           }),
           py::arg("pam_service") = py::none())
      .def_property_readonly("pam_service", &PAMAuthentication::service);
  py::class_<LDAPAuthentication, AuthModule, std::shared_ptr<LDAPAuthentication>>(
      m, "LDAPAuthentication")
      .def(py::init([](const std::string& ldap_url, const std::optional<std::string>& bind_user,
                       const std::optional<std::string>& group_filter) {
             return std::make_shared<LDAPAuthentication>(ldap_url, bind_user, group_filter);
           }),
           py::arg("ldap_url"), py::arg("bind_user") = py::none(),
           py::arg("group_filter") = py::none())
      .def_property_readonly("server_url", &LDAPAuthentication::server_url)
      .def_property_readonly("host", &LDAPAuthentication::host)
      .def_property_readonly("port", &LDAPAuthentication::port)
      .def_property_readonly("base_dn", &LDAPAuthentication::base_dn)
      .def_property_readonly("bind_user", &LDAPAuthentication::bind_user);
}

void bind_access_control(py::module_& m) {
  py::class_<UserStore, std::shared_ptr<UserStore>>(m, "UserStore")
      .def(py::init<>())
      .def_readwrite("username", &UserStore::username)
      .def_readwrite("password", &UserStore::password)
      .def_readwrite("userGroups", &UserStore::userGroups)
      .def_property(
          "host", [](const UserStore& s) { return from_value(s.host ? Value(s.host) : Value()); },
          [](UserStore& s, py::handle host) {
            Value v = to_value(host);
            s.host = v.is_object() ? v.as_object() : nullptr;
          })
      .def_readwrite("authenticated", &UserStore::authenticated)
      .def_readwrite("isAdmin", &UserStore::isAdmin)
      .def_readwrite("isReadOnly", &UserStore::isReadOnly)
      .def("__repr__", [](const UserStore& s) {
        // Never the password.
        return fmt::format("<UserStore(username={}, authenticated={}, isAdmin={})>",
                           s.username ? Value(*s.username).repr() : "None",
                           s.authenticated ? "True" : "False", s.isAdmin ? "True" : "False");
      });

  py::class_<BackendAccessControl, Backend, std::shared_ptr<BackendAccessControl>>(
      m, "BackendAccessControl")
      .def(py::init([](BackendPtr backend, py::kwargs kwargs) {
             AccessObjects objects = take_access_objects(kwargs, /*context_too=*/true);
             Map options = to_value(kwargs).as_map();
             std::shared_ptr<BackendAccessControl> layer;
             {
               py::gil_scoped_release release;
               layer = std::make_shared<BackendAccessControl>(backend, options,
                                                              std::move(objects.setup));
             }
             return keeping(std::move(layer), std::move(objects.context));
           }),
           py::arg("backend"))
      .def_property_readonly("backend", &BackendAccessControl::backend)
      .def_property(
          "user_store", &BackendAccessControl::user_store,
          [](BackendAccessControl& layer, py::handle store) {
            layer.set_user_store(store_of(store));
          },
          py::return_value_policy::reference_internal)
      .def_property_readonly("auth_type", &BackendAccessControl::auth_type)
      .def(
          "authenticate",
          [](BackendAccessControl& layer, const std::string& username, const std::string& password,
             py::object forceGroups, const std::optional<std::string>& auth_type) {
            std::optional<std::vector<std::string>> groups;
            if (!forceGroups.is_none()) groups = coerce_text_list(forceGroups);
            py::gil_scoped_release release;
            layer.authenticate(username, password, groups, auth_type);
          },
          py::arg("username"), py::arg("password"), py::arg("forceGroups") = py::none(),
          py::arg("auth_type") = py::none());
}

void bind_dispatcher(py::module_& m) {
  m.def(
      "loadBackendConfig",
      [](const std::string& path) {
        BackendConfig config;
        {
          py::gil_scoped_release release;
          config = loadBackendConfig(path);
        }
        return py::make_tuple(config.module, from_value(Value(config.config)));
      },
      py::arg("path"));
  m.def(
      "registerBackendKind",
      [](const std::string& module, py::object factory) {
        if (!PyCallable_Check(factory.ptr()))
          throw TypeError("registerBackendKind needs a callable that builds the backend");
        registerBackendKind(module, kind_of(factory));
      },
      py::arg("module"), py::arg("backendClass"));

  py::class_<BackendDispatcher, Backend, std::shared_ptr<BackendDispatcher>>(m, "BackendDispatcher")
      .def(py::init([](py::kwargs kwargs) {
        BackendPtr context;
        Map options = layer_options(kwargs, context);
        std::shared_ptr<BackendDispatcher> dispatcher;
        {
          py::gil_scoped_release release;
          dispatcher = std::make_shared<BackendDispatcher>(options, context.get());
        }
        return keeping(std::move(dispatcher), std::move(context));
      }))
      .def("dispatcher_getConfig",
           [](const BackendDispatcher& d) {
             py::list out;
             for (const auto& rule : d.dispatcher_getConfig())
               out.append(py::make_tuple(rule.first, py::cast(rule.second)));
             return out;
           })
      .def("dispatcher_getBackendNames", &BackendDispatcher::dispatcher_getBackendNames)
      .def_property_readonly("is_extended_config_data_backend",
                             &BackendDispatcher::is_extended_config_data_backend)
      .def("_getBackend", &BackendDispatcher::backend, py::arg("name"));

  py::class_<JSONRPCBackend, Backend, std::shared_ptr<JSONRPCBackend>>(m, "JSONRPCBackend")
      .def(py::init([](const std::string& address, py::kwargs kwargs) {
             BackendPtr context;
             Map options = layer_options(kwargs, context);
             std::shared_ptr<JSONRPCBackend> backend;
             {
               py::gil_scoped_release release;
               backend = std::make_shared<JSONRPCBackend>(address, options, context.get());
             }
             return keeping(std::move(backend), std::move(context));
           }),
           py::arg("address"))
      .def_property_readonly("service", &JSONRPCBackend::service)
      .def_property_readonly("hostname", &JSONRPCBackend::hostname);

  py::class_<BackendExtender, ExtendedBackend, std::shared_ptr<BackendExtender>>(m,
                                                                                 "BackendExtender")
      .def(py::init([](BackendPtr backend, py::kwargs kwargs) {
             Backend* context = nullptr;
             Map options = options_of(kwargs, &context);
             py::gil_scoped_release release;
             return std::make_shared<BackendExtender>(backend, options);
           }),
           py::arg("backend"));
}

// The manager's package: zorv.backend_manager offers BackendManager (the
// package's top level keeps the service client's deprecated class of that
// name) with the dispatcher, the extender, access control and the factory.
void bind_manager(py::module_& m) {
  py::module_ package = m.def_submodule("backend_manager", "The backend manager's package.");
  py::module_::import("sys").attr(
      "modules")[py::str(m.attr("__name__")) + py::str(".backend_manager")] = package;
  py::class_<BackendManager, ExtendedBackend, std::shared_ptr<BackendManager>>(package,
                                                                               "BackendManager")
      .def(py::init([](py::kwargs kwargs) {
        // `backend` may name a backend (an option) or be one (the layer to
        // build on).
        BackendPtr given;
        if (kwargs.contains("backend") && py::isinstance<Backend>(kwargs["backend"])) {
          given = kwargs["backend"].cast<BackendPtr>();
          PyDict_DelItemString(kwargs.ptr(), "backend");
        }
        AccessObjects objects = take_access_objects(kwargs, /*context_too=*/false);
        Map options = to_value(kwargs).as_map();
        // The manager is its stack's context; the option has no other use.
        Map kept;
        for (const auto& [key, value] : options)
          if (unicode_lower(key) != "context") kept.set(key, value);
        options = std::move(kept);
        if (given) options.set("backend", Value());
        std::shared_ptr<BackendManager> manager;
        {
          py::gil_scoped_release release;
          manager = std::make_shared<BackendManager>(options, std::move(objects.setup), false,
                                                     std::move(given));
        }
        manager_config_dirs()[manager.get()] = config_dir_option(options);
        return keeping(std::move(manager), std::move(objects.context));
      }))
      .def_property_readonly_static(
          "default_config",
          [](py::object) { return from_value(Value(BackendManager::default_config())); })
      .def_property_readonly("backendAccessControl",
                             [](const BackendManager& manager) -> py::object {
                               BackendAccessControl* layer = manager.backendAccessControl();
                               if (!layer) return py::none();
                               return py::cast(std::static_pointer_cast<BackendAccessControl>(
                                   layer->shared_from_this()));
                             })
      .def("get_jsonrpc_backend", &BackendManager::get_jsonrpc_backend)
      .def(
          "_loadBackend",
          [](BackendManager& manager, const std::string& name) {
            auto found = manager_config_dirs().find(&manager);
            std::string dir = found == manager_config_dirs().end() ? "" : found->second;
            py::gil_scoped_release release;
            return BackendManager::_loadBackend(name, dir, nullptr);
          },
          py::arg("name"));

  m.def(
      "backendManagerFactory",
      [](const std::string& user, const std::string& password,
         const std::string& dispatchConfigFile, const std::string& backendConfigDir,
         const std::string& extensionConfigDir, const std::string& aclFile,
         const std::optional<std::string>& depotId,
         const std::optional<std::vector<std::string>>& postpath, py::object context,
         py::kwargs kwargs) {
        AccessObjects objects = take_access_objects(kwargs, /*context_too=*/false);
        if (!context.is_none()) {
          objects.context = context.cast<BackendPtr>();
          objects.setup.context = objects.context.get();
        }
        Map further = to_value(kwargs).as_map();
        std::shared_ptr<BackendManager> manager;
        {
          py::gil_scoped_release release;
          manager = backendManagerFactory(user, password, dispatchConfigFile, backendConfigDir,
                                          extensionConfigDir, aclFile, depotId.value_or(""),
                                          postpath.value_or(std::vector<std::string>{}),
                                          std::move(objects.setup), further);
        }
        manager_config_dirs()[manager.get()] = backendConfigDir;
        return keeping(std::move(manager), std::move(objects.context));
      },
      py::arg("user"), py::arg("password"), py::arg("dispatchConfigFile"),
      py::arg("backendConfigDir"), py::arg("extensionConfigDir"), py::arg("aclFile"),
      py::arg("depotId") = py::none(), py::arg("postpath") = py::none(),
      py::arg("context") = py::none());
  for (const char* name :
       {"BackendDispatcher", "BackendExtender", "BackendAccessControl", "backendManagerFactory"})
    package.attr(name) = m.attr(name);
}

}  // namespace

void init_area_backend_stack(py::module_& m) {
  bind_auth_modules(m);
  bind_access_control(m);
  bind_dispatcher(m);
  bind_manager(m);
}

}  // namespace zorv::python
