// The Linux system CA store: the distribution's bundle, update command and
// local CA directory.
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "foundation/errors.h"
#include "foundation/logging/logger.h"
#include "foundation/process/environment.h"
#include "foundation/text/ascii.h"
#include "service/tls/certificates.h"

namespace zorv::service {
namespace fs = std::filesystem;
namespace {

logging::Logger& log() { return logging::get_logger("zorvcommon.general"); }

std::string unquote(std::string v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    v = v.substr(1, v.size() - 2);
  return v;
}

std::vector<std::string> split_blanks(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

void run_update(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  EnvironmentBlock environment(environment_copy());
  int rc = posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environment.data());
  if (rc != 0)
    throw RuntimeError(fmt::format("Failed to run '{}': {}", argv[0], std::strerror(rc)));
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw RuntimeError(fmt::format("Command '{}' failed with exit code {}", argv[0],
                                   WIFEXITED(status) ? WEXITSTATUS(status) : -1));
}

std::optional<Certificate> read_cert_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  try {
    return load_certificate_pem(ss.str());
  } catch (const Exception&) {
    return std::nullopt;
  }
}

// (path, certificate) of every parseable file below the local CA directory
// whose CN is `subject_name`.
std::vector<std::pair<fs::path, Certificate>> matching(std::string_view subject_name,
                                                       const SystemCACertInfo& info) {
  std::vector<std::pair<fs::path, Certificate>> out;
  std::error_code ec;
  if (!fs::is_directory(info.custom_ca_certs_path, ec)) return out;
  std::vector<fs::path> files;
  for (auto it = fs::recursive_directory_iterator(info.custom_ca_certs_path, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file(ec)) files.push_back(it->path());
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    auto cert = read_cert_file(f);
    if (!cert) continue;
    auto cn = cert->common_name();
    if (cn && *cn == subject_name) out.emplace_back(f, *cert);
  }
  return out;
}

}  // namespace

SystemCACertInfo get_system_ca_cert_info(const std::string& os_release_file) {
  std::string path = os_release_file;
  if (path.empty()) {
    path = get_environment_variable("ZORV_OS_RELEASE").value_or("/etc/os-release");
  }
  std::string id, like;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("ID=", 0) == 0) id = unquote(line.substr(3));
    if (line.rfind("ID_LIKE=", 0) == 0) like = unquote(line.substr(8));
  }
  std::string norm_id = id == "ol" ? "oracle" : id;
  std::set<std::string> ids{norm_id};
  for (const auto& w : split_blanks(like)) ids.insert(w);
  auto any = [&](std::initializer_list<const char*> names) {
    for (const char* n : names)
      if (ids.count(n)) return true;
    return false;
  };
  SystemCACertInfo info;
  auto pick = [](const char* first, const char* alt) {
    return (!fs::exists(first) && fs::exists(alt)) ? std::string(alt) : std::string(first);
  };
  if (any({"centos", "rhel"})) {
    info = {pick("/etc/pki/tls/certs/ca-bundle.crt",
                 "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem"),
            {"update-ca-trust"},
            pick("/etc/pki/ca-trust/source/anchors", "/usr/share/pki/ca-trust-source/anchors")};
  } else if (any({"debian", "ubuntu"})) {
    info = {"/etc/ssl/certs/ca-certificates.crt",
            {"update-ca-certificates"},
            "/usr/local/share/ca-certificates"};
  } else if (any({"sles", "suse"})) {
    info = {"/etc/ssl/ca-bundle.pem", {"update-ca-certificates"}, "/usr/share/pki/trust/anchors"};
  } else if (any({"oracle"})) {
    info = {"/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
            {"update-ca-trust"},
            "/usr/share/pki/ca-trust-source/anchors"};
  } else {
    std::string msg =
        fmt::format("Failed to set system cert path on distro '{}', like: {}", norm_id, like);
    log().error("{}", msg);
    throw RuntimeError(msg);
  }
  if (!fs::exists(info.ca_cert_path))
    log().warning("CA cert path {} does not exist on distro '{}', like: {}", info.ca_cert_path,
                  norm_id, like);
  if (!fs::exists(info.custom_ca_certs_path))
    log().warning("Custom CA cert path {} does not exist on distro '{}', like: {}",
                  info.custom_ca_certs_path, norm_id, like);
  return info;
}

std::string ca_file_name(std::string_view common_name) {
  std::string out;
  for (char c : common_name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-';
    out += ok ? c : '_';
  }
  if (out.empty() || out == "." || out == "..")
    throw ValueError(fmt::format("Invalid CA common name {}", py_repr_string(common_name)));
  return out + ".crt";
}

void install_ca(const Certificate& ca_cert, const SystemCACertInfo& info) {
  std::string cn = ca_cert.common_name().value_or("");
  log().info("Installing CA '{}' into system store ({})", cn, info.custom_ca_certs_path);
  fs::path dir = info.custom_ca_certs_path;
  fs::path file = dir / ca_file_name(cn);
  if (file.parent_path() != dir) throw ValueError("Invalid CA file name");
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) OSError::raise(errno, file.string());
    out << ca_cert.pem();
    if (!out.flush()) OSError::raise(errno, file.string());
  }
  run_update(info.ca_cert_update_cmd);
}

std::vector<Certificate> load_cas(std::string_view subject_name, const SystemCACertInfo& info) {
  std::vector<Certificate> out;
  for (auto& [p, c] : matching(subject_name, info)) out.push_back(c);
  return out;
}

std::optional<Certificate> load_ca(std::string_view subject_name, const SystemCACertInfo& info) {
  auto all = load_cas(subject_name, info);
  if (all.empty()) {
    log().notice("Did not find CA {}", py_repr_string(subject_name));
    return std::nullopt;
  }
  return all.front();
}

bool remove_ca(std::string_view subject_name, const std::optional<std::string>& sha1_fingerprint,
               const SystemCACertInfo& info) {
  std::optional<std::string> fp;
  if (sha1_fingerprint) {
    fp = *sha1_fingerprint;
    for (char& c : *fp) c = ascii_toupper(c);
  }
  bool removed = false;
  for (auto& [p, c] : matching(subject_name, info)) {
    if (fp && c.sha1_fingerprint() != *fp) continue;
    log().info("Removing CA '{}' ({})", subject_name, p.string());
    std::error_code ec;
    fs::remove(p, ec);
    if (ec) OSError::raise(ec.value(), p.string());
    removed = true;
  }
  if (!removed) {
    log().info("CA '{}' ({}) not found, nothing to remove", subject_name, fp.value_or("None"));
    return false;
  }
  run_update(info.ca_cert_update_cmd);
  return true;
}

void install_ca(const Certificate& ca_cert) { install_ca(ca_cert, get_system_ca_cert_info()); }
std::vector<Certificate> load_cas(std::string_view subject_name) {
  return load_cas(subject_name, get_system_ca_cert_info());
}
std::optional<Certificate> load_ca(std::string_view subject_name) {
  return load_ca(subject_name, get_system_ca_cert_info());
}
bool remove_ca(std::string_view subject_name, const std::optional<std::string>& sha1_fingerprint) {
  return remove_ca(subject_name, sha1_fingerprint, get_system_ca_cert_info());
}

}  // namespace zorv::service
