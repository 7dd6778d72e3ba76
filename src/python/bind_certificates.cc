// The X.509 toolkit for scripts: names, certificates, keys and signing
// requests as small types; building names, PEM output, key loading, CA and
// server certificates, signing requests, and the system's CA store.
#include <pybind11/stl.h>

#include <optional>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "python/module.h"
#include "python/value_cast.h"
#include "service/tls/certificates.h"

namespace zorv::python {
namespace {

using namespace zorv::service;

// A path given as text or as an os.PathLike.
std::string path_text(const py::object& path) {
  return py::str(py::module_::import("os").attr("fspath")(path)).cast<std::string>();
}

// Host names and IP addresses: any iterable of texts (or of objects that
// print as one, such as ipaddress objects); a single text counts as one.
std::vector<std::string> text_list(const py::object& v) {
  std::vector<std::string> out;
  if (v.is_none()) return out;
  if (py::isinstance<py::str>(v)) return {v.cast<std::string>()};
  for (auto item : v) out.push_back(py::str(item).cast<std::string>());
  return out;
}

Map map_of(const py::object& obj) {
  if (!py::isinstance<py::dict>(obj))
    throw TypeError("Subject must be a dict, not " +
                    py::str(py::type::of(obj).attr("__name__")).cast<std::string>());
  Value v = to_value(obj);
  return v.as_map();
}

Subject subject_of(const py::object& obj) {
  if (py::isinstance<X509Name>(obj)) return obj.cast<X509Name>();
  return map_of(obj);
}

py::object utc_datetime(int64_t seconds) {
  py::module_ dt = py::module_::import("datetime");
  return dt.attr("datetime").attr("fromtimestamp")(seconds, dt.attr("timezone").attr("utc"));
}

std::string name_repr(const X509Name& name) {
  std::string out;
  for (const auto& [k, v] : x509_name_to_dict(name)) {
    if (!out.empty()) out += ", ";
    out += k + "=" + v.str();
  }
  return "<X509Name " + out + ">";
}

SystemCACertInfo info_of(const py::object& info) {
  if (info.is_none()) return get_system_ca_cert_info();
  return info.cast<SystemCACertInfo>();
}

py::tuple pair_of(std::pair<Certificate, PrivateKey> p) {
  return py::make_tuple(std::move(p.first), std::move(p.second));
}

void bind_types(py::module_& m) {
  py::class_<X509Name>(m, "X509Name")
      .def("to_dict", [](const X509Name& n) { return Value(x509_name_to_dict(n)); })
      .def_property_readonly("common_name",
                             [](const X509Name& n) -> py::object {
                               const Value* cn = x509_name_to_dict(n).get("CN");
                               return cn ? from_value(*cn) : py::none();
                             })
      .def(
          "__eq__", [](const X509Name& a, const X509Name& b) { return a == b; }, py::is_operator())
      .def("__hash__", [](const X509Name& n) { return py::hash(py::str(name_repr(n))); })
      .def("__repr__", &name_repr);

  py::class_<Certificate>(m, "Certificate")
      .def_static("from_pem", &load_certificate_pem, py::arg("pem"))
      .def("pem", &Certificate::pem)
      .def("der", [](const Certificate& c) { return py::bytes(c.der()); })
      .def_property_readonly("subject", &Certificate::subject)
      .def_property_readonly("issuer", &Certificate::issuer)
      .def_property_readonly("common_name", &Certificate::common_name)
      .def_property_readonly(
          "serial_number",
          [](const Certificate& c) {
            return py::int_(py::module_::import("builtins").attr("int")(c.serial_number_hex(), 16));
          })
      .def_property_readonly("not_before",
                             [](const Certificate& c) { return utc_datetime(c.not_before()); })
      .def_property_readonly("not_after",
                             [](const Certificate& c) { return utc_datetime(c.not_after()); })
      .def_property_readonly("sha1_fingerprint", &Certificate::sha1_fingerprint)
      .def("fingerprint", &Certificate::fingerprint, py::arg("algorithm") = "sha256")
      .def(
          "__eq__", [](const Certificate& a, const Certificate& b) { return a == b; },
          py::is_operator())
      .def("__hash__", [](const Certificate& c) { return py::hash(py::str(c.sha1_fingerprint())); })
      .def("__repr__", [](const Certificate& c) {
        auto cn = c.common_name();
        return "<Certificate CN=" + (cn ? py_repr_string(*cn) : std::string("None")) +
               " serial=" + c.serial_number_hex() + ">";
      });

  py::class_<PrivateKey>(m, "PrivateKey")
      .def_property_readonly("bits", &PrivateKey::bits)
      .def("__repr__",
           [](const PrivateKey& k) { return "<PrivateKey RSA " + std::to_string(k.bits()) + ">"; });

  py::class_<SigningRequest>(m, "SigningRequest")
      .def("pem", &SigningRequest::pem)
      .def("__repr__", [](const SigningRequest&) { return std::string("<SigningRequest>"); });

  py::class_<SystemCACertInfo>(m, "SystemCACertInfo")
      .def(py::init([](std::string ca_cert_path, std::vector<std::string> ca_cert_update_cmd,
                       std::string custom_ca_certs_path) {
             return SystemCACertInfo{std::move(ca_cert_path), std::move(ca_cert_update_cmd),
                                     std::move(custom_ca_certs_path)};
           }),
           py::kw_only(), py::arg("ca_cert_path"), py::arg("ca_cert_update_cmd"),
           py::arg("custom_ca_certs_path"))
      .def_readwrite("ca_cert_path", &SystemCACertInfo::ca_cert_path)
      .def_readwrite("ca_cert_update_cmd", &SystemCACertInfo::ca_cert_update_cmd)
      .def_readwrite("custom_ca_certs_path", &SystemCACertInfo::custom_ca_certs_path)
      .def(
          "__eq__",
          [](const SystemCACertInfo& a, const SystemCACertInfo& b) {
            return a.ca_cert_path == b.ca_cert_path &&
                   a.ca_cert_update_cmd == b.ca_cert_update_cmd &&
                   a.custom_ca_certs_path == b.custom_ca_certs_path;
          },
          py::is_operator())
      .def("__repr__", [](const SystemCACertInfo& i) {
        std::string cmd;
        for (const auto& a : i.ca_cert_update_cmd)
          cmd += (cmd.empty() ? "" : ", ") + py_repr_string(a);
        return "SystemCACertInfo(ca_cert_path=" + py_repr_string(i.ca_cert_path) +
               ", ca_cert_update_cmd=[" + cmd +
               "], custom_ca_certs_path=" + py_repr_string(i.custom_ca_certs_path) + ")";
      });
}

void bind_functions(py::module_& m) {
  m.attr("CA_KEY_BITS") = CA_KEY_BITS;
  m.attr("SERVER_KEY_BITS") = SERVER_KEY_BITS;

  m.def(
      "x509_name_to_dict", [](const X509Name& n) { return Value(x509_name_to_dict(n)); },
      py::arg("x509_name"));
  m.def(
      "subject_to_dict",
      [](const X509Name& n) {
        if (PyErr_WarnEx(PyExc_DeprecationWarning,
                         "subject_to_dict is deprecated, use x509_name_to_dict instead", 1) < 0)
          throw py::error_already_set();
        return Value(x509_name_to_dict(n));
      },
      py::arg("subject"));
  m.def(
      "x509_name_from_dict", [](py::object s) { return x509_name_from_dict(map_of(s)); },
      py::arg("subject"));
  m.def(
      "create_x509_name",
      [](py::object s) { return create_x509_name(s.is_none() ? Map{} : map_of(s)); },
      py::arg("subject") = py::none());

  m.def(
      "as_pem",
      [](py::object obj, std::optional<std::string> passphrase) -> std::string {
        if (py::isinstance<Certificate>(obj))
          return as_pem(obj.cast<const Certificate&>(), passphrase);
        if (py::isinstance<PrivateKey>(obj))
          return as_pem(obj.cast<const PrivateKey&>(), passphrase);
        throw TypeError("Invalid type: " + py::str(obj).cast<std::string>());
      },
      py::arg("cert_or_key"), py::arg("passphrase") = py::none());
  m.def(
      "load_key",
      [](py::object key_file, std::optional<std::string> passphrase) {
        return load_key(path_text(key_file), passphrase);
      },
      py::arg("key_file"), py::arg("passphrase") = py::none());
  m.def("is_self_signed", &is_self_signed, py::arg("ca_cert"));

  m.def(
      "create_ca",
      [](py::object subject, int valid_days, std::optional<PrivateKey> key, int bits,
         py::object permitted_domains, std::optional<PrivateKey> ca_key,
         std::optional<Certificate> ca_cert) {
        Subject s = subject_of(subject);
        auto domains = text_list(permitted_domains);
        std::pair<Certificate, PrivateKey> result = [&] {
          py::gil_scoped_release release;
          return create_ca(s, valid_days, key, bits, domains, ca_key, ca_cert);
        }();
        return pair_of(std::move(result));
      },
      py::kw_only(), py::arg("subject"), py::arg("valid_days"), py::arg("key") = py::none(),
      py::arg("bits") = CA_KEY_BITS, py::arg("permitted_domains") = py::none(),
      py::arg("ca_key") = py::none(), py::arg("ca_cert") = py::none());
  m.def(
      "create_server_cert",
      [](py::object subject, int valid_days, py::object ip_addresses, py::object hostnames,
         const PrivateKey& ca_key, const Certificate& ca_cert, std::optional<PrivateKey> key,
         int bits) {
        Subject s = subject_of(subject);
        auto ips = text_list(ip_addresses);
        auto hosts = text_list(hostnames);
        std::pair<Certificate, PrivateKey> result = [&] {
          py::gil_scoped_release release;
          return create_server_cert(s, valid_days, ips, hosts, ca_key, ca_cert, key, bits);
        }();
        return pair_of(std::move(result));
      },
      py::kw_only(), py::arg("subject"), py::arg("valid_days"), py::arg("ip_addresses"),
      py::arg("hostnames"), py::arg("ca_key"), py::arg("ca_cert"), py::arg("key") = py::none(),
      py::arg("bits") = SERVER_KEY_BITS);
  m.def(
      "create_server_cert_signing_request",
      [](py::object subject, py::object ip_addresses, py::object hostnames,
         std::optional<PrivateKey> key, int bits) {
        Subject s = subject_of(subject);
        auto ips = text_list(ip_addresses);
        auto hosts = text_list(hostnames);
        std::pair<SigningRequest, PrivateKey> result = [&] {
          py::gil_scoped_release release;
          return create_server_cert_signing_request(s, ips, hosts, key, bits);
        }();
        return py::make_tuple(std::move(result.first), std::move(result.second));
      },
      py::kw_only(), py::arg("subject"), py::arg("ip_addresses"), py::arg("hostnames"),
      py::arg("key") = py::none(), py::arg("bits") = SERVER_KEY_BITS);
}

// The store functions act on the running system's store; tests and tools
// name another one through the keyword `system_ca_cert_info`.
void bind_store(py::module_& m) {
  m.def("get_system_ca_cert_info", [] { return get_system_ca_cert_info(); });
  m.def(
      "install_ca",
      [](const Certificate& ca_cert, py::object info) {
        SystemCACertInfo i = info_of(info);
        py::gil_scoped_release release;
        install_ca(ca_cert, i);
      },
      py::arg("ca_cert"), py::kw_only(), py::arg("system_ca_cert_info") = py::none());
  m.def(
      "load_cas",
      [](const std::string& subject_name, py::object info) {
        py::list certs = py::cast(load_cas(subject_name, info_of(info)));
        return py::iter(certs);
      },
      py::arg("subject_name"), py::kw_only(), py::arg("system_ca_cert_info") = py::none());
  m.def(
      "load_ca",
      [](const std::string& subject_name, py::object info) {
        return load_ca(subject_name, info_of(info));
      },
      py::arg("subject_name"), py::kw_only(), py::arg("system_ca_cert_info") = py::none());
  m.def(
      "remove_ca",
      [](const std::string& subject_name, std::optional<std::string> sha1_fingerprint,
         py::object info) {
        SystemCACertInfo i = info_of(info);
        py::gil_scoped_release release;
        return remove_ca(subject_name, sha1_fingerprint, i);
      },
      py::arg("subject_name"), py::arg("sha1_fingerprint") = py::none(), py::kw_only(),
      py::arg("system_ca_cert_info") = py::none());
}

}  // namespace

void init_area_certificates(py::module_& m) {
  bind_types(m);
  bind_functions(m);
  bind_store(m);
}

}  // namespace zorv::python
