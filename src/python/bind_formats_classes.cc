// The format classes built on the text-file family, for scripts: the product
// control file, the package content file, the server configuration files and
// the DHCP server configuration with its component classes.
#include <fmt/format.h>
#include <pybind11/stl.h>

#include "formats/dhcpd_conf_file.h"
#include "formats/package_content_file.h"
#include "formats/package_control_file.h"
#include "formats/server_config_files.h"
#include "foundation/errors.h"
#include "python/bind_formats.h"
#include "python/value_cast.h"

namespace zorv::python {

using namespace zorv::formats;

namespace {

std::vector<std::string> lines_arg(const py::object& lines) {
  if (lines.is_none()) return {};
  return coerce_text_list(lines);
}

py::list objects(const std::vector<ObjectPtr>& list) {
  py::list out;
  for (const auto& o : list) out.append(from_value(Value(o)));
  return out;
}

std::vector<ObjectPtr> objects_arg(py::handle list) {
  std::vector<ObjectPtr> out;
  for (auto item : coerce_list(list)) {
    Value v = to_value(item);
    if (!v.is_object()) {
      throw TypeError(fmt::format("{} is not an object of the object model", v.repr()));
    }
    out.push_back(v.as_object());
  }
  return out;
}

py::list package_dependencies(const std::vector<PackageDependency>& deps) {
  py::list out;
  for (const auto& d : deps) out.append(from_value(Value(d.to_map())));
  return out;
}

py::object optional_text(const std::optional<std::string>& t) {
  return t ? py::object(py::str(*t)) : py::object(py::none());
}

std::optional<std::string> inherit_arg(const py::object& inherit) {
  if (inherit.is_none()) return std::nullopt;
  return inherit.cast<std::string>();
}

template <class T>
py::list component_list(const std::vector<std::shared_ptr<T>>& list) {
  py::list out;
  for (const auto& c : list) out.append(py::cast(std::static_pointer_cast<DHCPDConf_Component>(c)));
  return out;
}

}  // namespace

void bind_format_classes(py::module_& m) {
  py::class_<PackageControlFile, TextFile, PyTextFile<PackageControlFile>,
             std::shared_ptr<PackageControlFile>>(m, "PackageControlFile")
      .def(py::init([](py::handle filename, int64_t timeout) {
             return std::make_shared<PyTextFile<PackageControlFile>>(to_value(filename), timeout);
           }),
           py::arg("filename"), py::arg("lockFailTimeout") = 2000)
      .def(
          "parse",
          [](PackageControlFile& f, py::object lines) {
            auto given = lines_arg(lines);
            Map result;
            {
              py::gil_scoped_release release;
              result = f.PackageControlFile::parse(given);
            }
            return from_value(Value(std::move(result)));
          },
          py::arg("lines") = py::none())
      .def("getProduct", [](PackageControlFile& f) { return from_value(Value(f.getProduct())); })
      .def("getProductDependencies",
           [](PackageControlFile& f) { return objects(f.getProductDependencies()); })
      .def("getProductProperties",
           [](PackageControlFile& f) { return objects(f.getProductProperties()); })
      .def("getPackageDependencies",
           [](PackageControlFile& f) { return package_dependencies(f.getPackageDependencies()); })
      .def(
          "setProduct",
          [](PackageControlFile& f, py::handle product) {
            Value v = to_value(product);
            if (!v.is_object()) throw TypeError(fmt::format("{} is not a Product", v.repr()));
            f.setProduct(v.as_object());
          },
          py::arg("product"))
      .def(
          "setProductDependencies",
          [](PackageControlFile& f, py::handle list) {
            f.setProductDependencies(objects_arg(list));
          },
          py::arg("productDependencies"))
      .def(
          "setProductProperties",
          [](PackageControlFile& f, py::handle list) { f.setProductProperties(objects_arg(list)); },
          py::arg("productProperties"))
      .def(
          "setPackageDependencies",
          [](PackageControlFile& f, py::handle list) { f.setPackageDependencies(to_value(list)); },
          py::arg("packageDependencies"))
      .def("generate",
           [](PackageControlFile& f) {
             py::gil_scoped_release release;
             f.generate();
           })
      .def("generate_old",
           [](PackageControlFile& f) {
             py::gil_scoped_release release;
             f.generate_old();
           })
      .def("generate_toml", [](PackageControlFile& f) {
        py::gil_scoped_release release;
        f.generate_toml();
      });

  py::class_<PackageContentFile, TextFile, PyTextFile<PackageContentFile>,
             std::shared_ptr<PackageContentFile>>(m, "PackageContentFile")
      .def(py::init([](py::handle filename, int64_t timeout) {
             return std::make_shared<PyTextFile<PackageContentFile>>(to_value(filename), timeout);
           }),
           py::arg("filename"), py::arg("lockFailTimeout") = 2000)
      .def(
          "setProductClientDataDir",
          [](PackageContentFile& f, py::handle d) { f.setProductClientDataDir(to_value(d)); },
          py::arg("productClientDataDir"))
      .def(
          "setProductServerDataDir",
          [](PackageContentFile& f, py::handle d) { f.setProductServerDataDir(to_value(d)); },
          py::arg("productServerDataDir"))
      .def(
          "setClientDataFiles",
          [](PackageContentFile& f, py::handle l) { f.setClientDataFiles(to_value(l)); },
          py::arg("clientDataFiles"))
      .def(
          "setServerDataFiles",
          [](PackageContentFile& f, py::handle l) { f.setServerDataFiles(to_value(l)); },
          py::arg("serverDataFiles"))
      .def("getClientDataFiles", &PackageContentFile::getClientDataFiles)
      .def("getServerDataFiles", &PackageContentFile::getServerDataFiles)
      .def(
          "parse",
          [](PackageContentFile& f, py::object lines) {
            auto given = lines_arg(lines);
            PackageContent content;
            {
              py::gil_scoped_release release;
              content = f.PackageContentFile::parse(given);
            }
            py::dict out;
            for (const auto& e : content) {
              py::dict entry;
              entry["type"] = py::str(e.type.data(), e.type.size());
              entry["size"] = e.size;
              entry["md5sum"] = py::str(e.md5sum.data(), e.md5sum.size());
              entry["target"] = py::str(e.target.data(), e.target.size());
              out[py::str(e.path.data(), e.path.size())] = entry;
            }
            return out;
          },
          py::arg("lines") = py::none())
      .def("generate", [](PackageContentFile& f) {
        py::gil_scoped_release release;
        f.generate();
      });

  py::object namedtuple = py::module_::import("collections").attr("namedtuple");
  py::object file_info = namedtuple("FileInfo", py::make_tuple("productId", "version"));
  file_info.attr("__module__") = m.attr("__name__");
  m.attr("FileInfo") = file_info;
  m.def(
      "parseFilename",
      [file_info](const std::string& filename) -> py::object {
        auto info = parseFilename(filename);
        if (!info) return py::none();
        return file_info(info->productId, info->version);
      },
      py::arg("filename"));

  // Group and user names of a server installation, fixed on first use.
  m.attr("ZORV_ADMIN_GROUP") = ZORV_ADMIN_GROUP();
  m.attr("FILE_ADMIN_GROUP") = FILE_ADMIN_GROUP();
  m.attr("ZORVCONFD_USER") = ZORVCONFD_USER();
  m.attr("ZORV_GLOBAL_CONF") = ZORV_GLOBAL_CONF;

  py::class_<ZorvConfFile, IniFile, PyTextFile<ZorvConfFile>, std::shared_ptr<ZorvConfFile>>(
      m, "ZorvConfFile")
      .def(py::init([](py::handle filename, int64_t timeout) {
             return std::make_shared<PyTextFile<ZorvConfFile>>(to_value(filename), timeout);
           }),
           py::arg("filename") = ZORV_CONF_FILE, py::arg("lockFailTimeout") = 2000)
      .def(
          "parse",
          [](ZorvConfFile& f, py::object lines) {
            auto given = lines_arg(lines);
            Map result;
            {
              py::gil_scoped_release release;
              result = f.ZorvConfFile::parse(given);
            }
            return from_value(Value(std::move(result)));
          },
          py::arg("lines") = py::none())
      .def("getZorvFileAdminGroup", &ZorvConfFile::getZorvFileAdminGroup)
      .def("getZorvAdminGroup", &ZorvConfFile::getZorvAdminGroup)
      .def("getZorvGroups", &ZorvConfFile::getZorvGroups, py::arg("groupType"))
      .def("isPigzEnabled", &ZorvConfFile::isPigzEnabled)
      .def("get_ldap_auth_config", &ZorvConfFile::get_ldap_auth_config);

  py::class_<HostKeyFile, ConfigFile, PyTextFile<HostKeyFile>, std::shared_ptr<HostKeyFile>>(
      m, "HostKeyFile")
      .def(py::init([](py::handle filename, int64_t timeout) {
             return std::make_shared<PyTextFile<HostKeyFile>>(to_value(filename), timeout);
           }),
           py::arg("filename"), py::arg("lockFailTimeout") = 2000)
      .def(
          "parse",
          [](HostKeyFile& f, py::object lines) {
            auto given = lines_arg(lines);
            py::gil_scoped_release release;
            return f.HostKeyFile::parse(given);
          },
          py::arg("lines") = py::none())
      .def("generate",
           [](HostKeyFile& f) {
             py::gil_scoped_release release;
             f.generate();
           })
      .def(
          "getZorvHostKey",
          [](HostKeyFile& f, py::handle host) {
            return optional_text(f.getZorvHostKey(to_value(host)));
          },
          py::arg("hostId"))
      .def(
          "setZorvHostKey",
          [](HostKeyFile& f, py::handle host, py::handle key) {
            f.setZorvHostKey(to_value(host), to_value(key));
          },
          py::arg("hostId"), py::arg("zorvHostKey"))
      .def(
          "deleteZorvHostKey",
          [](HostKeyFile& f, py::handle host) { f.deleteZorvHostKey(to_value(host)); },
          py::arg("hostId"));

  py::class_<BackendACLFile, ConfigFile, PyTextFile<BackendACLFile>,
             std::shared_ptr<BackendACLFile>>(m, "BackendACLFile")
      .def(py::init([](py::handle filename, int64_t timeout) {
             return std::make_shared<PyTextFile<BackendACLFile>>(to_value(filename), timeout);
           }),
           py::arg("filename"), py::arg("lockFailTimeout") = 2000)
      .def(
          "parse",
          [](BackendACLFile& f, py::object lines) {
            auto given = lines_arg(lines);
            std::vector<AclRule> rules;
            {
              py::gil_scoped_release release;
              rules = f.BackendACLFile::parse(given);
            }
            py::list out;
            for (const auto& [pattern, entries] : rules) {
              py::list es;
              for (const auto& e : entries) es.append(from_value(Value(e.to_map())));
              py::list rule;
              rule.append(py::str(pattern));
              rule.append(es);
              out.append(rule);
            }
            return out;
          },
          py::arg("lines") = py::none());

  py::class_<BackendDispatchConfigFile, ConfigFile, PyTextFile<BackendDispatchConfigFile>,
             std::shared_ptr<BackendDispatchConfigFile>>(m, "BackendDispatchConfigFile")
      .def(py::init([](py::handle filename, int64_t timeout) {
             return std::make_shared<PyTextFile<BackendDispatchConfigFile>>(to_value(filename),
                                                                            timeout);
           }),
           py::arg("filename"), py::arg("lockFailTimeout") = 2000)
      .def(
          "parse",
          [](BackendDispatchConfigFile& f, py::object lines) {
            auto given = lines_arg(lines);
            std::vector<DispatchRule> rules;
            {
              py::gil_scoped_release release;
              rules = f.BackendDispatchConfigFile::parse(given);
            }
            py::list out;
            for (const auto& [pattern, backends] : rules) {
              out.append(py::make_tuple(pattern, py::tuple(py::cast(backends))));
            }
            return out;
          },
          py::arg("lines") = py::none())
      .def(
          "getUsedBackends",
          [](BackendDispatchConfigFile& f, py::object lines) {
            auto given = lines_arg(lines);
            std::set<std::string> used;
            {
              py::gil_scoped_release release;
              used = f.getUsedBackends(given);
            }
            py::set out;
            for (const auto& b : used) out.add(py::str(b));
            return out;
          },
          py::arg("lines") = py::none());

  // DHCP server configuration.
  py::class_<DHCPDConf_Component, std::shared_ptr<DHCPDConf_Component>>(m, "DHCPDConf_Component")
      .def_readwrite("startLine", &DHCPDConf_Component::startLine)
      .def_readwrite("endLine", &DHCPDConf_Component::endLine)
      .def_property_readonly("parentBlock", &DHCPDConf_Component::parent)
      .def("getShifting", &DHCPDConf_Component::getShifting)
      .def("asText", &DHCPDConf_Component::asText)
      .def("__repr__", &DHCPDConf_Component::repr)
      .def("__str__", &DHCPDConf_Component::repr);
  py::class_<DHCPDConf_Parameter, DHCPDConf_Component, std::shared_ptr<DHCPDConf_Parameter>>(
      m, "DHCPDConf_Parameter")
      .def(py::init([](int start, std::shared_ptr<DHCPDConf_Block> parent, std::string key,
                       py::handle value) {
             return std::make_shared<DHCPDConf_Parameter>(start, parent, std::move(key),
                                                          to_value(value));
           }),
           py::arg("startLine"), py::arg("parentBlock"), py::arg("key"), py::arg("value"))
      .def_readwrite("key", &DHCPDConf_Parameter::key)
      .def_property(
          "value", [](DHCPDConf_Parameter& p) { return from_value(p.value); },
          [](DHCPDConf_Parameter& p, py::handle v) {
            p.value = to_value(v);
            p.quoted.reset();
          });
  py::class_<DHCPDConf_Option, DHCPDConf_Component, std::shared_ptr<DHCPDConf_Option>>(
      m, "DHCPDConf_Option")
      .def(py::init([](int start, std::shared_ptr<DHCPDConf_Block> parent, std::string key,
                       py::handle value) {
             return std::make_shared<DHCPDConf_Option>(start, parent, std::move(key),
                                                       coerce_text_list(value));
           }),
           py::arg("startLine"), py::arg("parentBlock"), py::arg("key"), py::arg("value"))
      .def_readwrite("key", &DHCPDConf_Option::key)
      .def_property(
          "value", [](DHCPDConf_Option& o) { return o.value; },
          [](DHCPDConf_Option& o, py::handle v) {
            o.value = coerce_text_list(v);
            o.quoted.clear();
          });
  py::class_<DHCPDConf_Comment, DHCPDConf_Component, std::shared_ptr<DHCPDConf_Comment>>(
      m, "DHCPDConf_Comment")
      .def(py::init<int, std::shared_ptr<DHCPDConf_Block>, std::string>(), py::arg("startLine"),
           py::arg("parentBlock"), py::arg("data"))
      .def_readwrite("data", &DHCPDConf_Comment::data);
  py::class_<DHCPDConf_EmptyLine, DHCPDConf_Component, std::shared_ptr<DHCPDConf_EmptyLine>>(
      m, "DHCPDConf_EmptyLine")
      .def(py::init<int, std::shared_ptr<DHCPDConf_Block>>(), py::arg("startLine"),
           py::arg("parentBlock"));
  py::class_<DHCPDConf_Block, DHCPDConf_Component, std::shared_ptr<DHCPDConf_Block>>(
      m, "DHCPDConf_Block")
      .def(py::init<int, std::shared_ptr<DHCPDConf_Block>, std::string, std::vector<std::string>>(),
           py::arg("startLine"), py::arg("parentBlock"), py::arg("type"),
           py::arg("settings") = std::vector<std::string>{})
      .def_readwrite("type", &DHCPDConf_Block::type)
      .def_readwrite("settings", &DHCPDConf_Block::settings)
      .def("getComponents", &DHCPDConf_Block::getComponents)
      .def("addComponent", &DHCPDConf_Block::addComponent, py::arg("component"))
      .def("removeComponent", &DHCPDConf_Block::removeComponent, py::arg("component"))
      .def("removeComponents", &DHCPDConf_Block::removeComponents)
      .def(
          "getOptions_hash",
          [](DHCPDConf_Block& b, py::object inherit) {
            return from_value(Value(b.getOptions_hash(inherit_arg(inherit))));
          },
          py::arg("inherit") = py::none())
      .def(
          "getParameters_hash",
          [](DHCPDConf_Block& b, py::object inherit) {
            return from_value(Value(b.getParameters_hash(inherit_arg(inherit))));
          },
          py::arg("inherit") = py::none())
      .def(
          "getOptions",
          [](DHCPDConf_Block& b, py::object inherit) {
            return component_list(b.getOptions(inherit_arg(inherit)));
          },
          py::arg("inherit") = py::none())
      .def(
          "getParameters",
          [](DHCPDConf_Block& b, py::object inherit) {
            return component_list(b.getParameters(inherit_arg(inherit)));
          },
          py::arg("inherit") = py::none())
      .def(
          "getBlocks",
          [](DHCPDConf_Block& b, const std::string& type, bool recursive) {
            return component_list(b.getBlocks(type, recursive));
          },
          py::arg("type"), py::arg("recursive") = false);
  py::class_<DHCPDConf_GlobalBlock, DHCPDConf_Block, std::shared_ptr<DHCPDConf_GlobalBlock>>(
      m, "DHCPDConf_GlobalBlock")
      .def(py::init<>());

  py::class_<DHCPDConfFile, TextFile, PyTextFile<DHCPDConfFile>, std::shared_ptr<DHCPDConfFile>>(
      m, "DHCPDConfFile")
      .def(py::init([](py::handle filename, int64_t timeout) {
             return std::make_shared<PyTextFile<DHCPDConfFile>>(to_value(filename), timeout);
           }),
           py::arg("filename"), py::arg("lockFailTimeout") = 2000)
      .def(
          "parse",
          [](DHCPDConfFile& f, py::object lines) {
            auto given = lines_arg(lines);
            py::gil_scoped_release release;
            f.DHCPDConfFile::parse(given);
          },
          py::arg("lines") = py::none())
      .def("getGlobalBlock", &DHCPDConfFile::getGlobalBlock)
      .def("generate",
           [](DHCPDConfFile& f) {
             py::gil_scoped_release release;
             f.generate();
           })
      .def(
          "addHost",
          [](DHCPDConfFile& f, py::handle hostname, py::handle mac, py::handle ip, py::handle fixed,
             py::handle parameters) {
            f.addHost(to_value(hostname), to_value(mac), to_value(ip), to_value(fixed),
                      to_value(parameters));
          },
          py::arg("hostname"), py::arg("hardwareAddress"), py::arg("ipAddress"),
          py::arg("fixedAddress"), py::arg("parameters") = py::none())
      .def(
          "getHost",
          [](DHCPDConfFile& f, py::handle hostname) {
            return from_value(f.getHost(to_value(hostname)));
          },
          py::arg("hostname"))
      .def(
          "deleteHost",
          [](DHCPDConfFile& f, py::handle hostname) { f.deleteHost(to_value(hostname)); },
          py::arg("hostname"))
      .def(
          "modifyHost",
          [](DHCPDConfFile& f, py::handle hostname, py::handle parameters) {
            f.modifyHost(to_value(hostname), to_value(parameters));
          },
          py::arg("hostname"), py::arg("parameters"));
}

}  // namespace zorv::python
