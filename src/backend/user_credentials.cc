// user_getCredentials and user_setCredentials of the configuration-data
// backend: depot-share passwords kept in the passwd file, encrypted under
// the depot's host key, handed out in clear or under the asking host's key.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "backend/config_data_backend.h"
#include "formats/config_file.h"
#include "formats/file.h"
#include "formats/text_codec.h"
#include "foundation/errors.h"
#include "foundation/force/force.h"
#include "foundation/legacy/blowfish.h"
#include "foundation/logging/logger.h"
#include "foundation/logging/secret_filter.h"
#include "foundation/system_facts/sessions.h"

namespace zorv::backend {

namespace {

logging::Logger& log() { return logging::get_logger("zorv.general"); }

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// "{user}:{cipher}" with blanks allowed after the ":"; nullopt for other lines.
std::optional<std::pair<std::string, std::string>> credentials_line(std::string_view line) {
  size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  size_t start = colon + 1;
  while (start < line.size() && is_blank(line[start])) ++start;
  size_t end = start;
  while (end < line.size() && !is_blank(line[end])) ++end;
  if (end == start || end != line.size()) return std::nullopt;
  return std::make_pair(std::string(line.substr(0, colon)), std::string(line.substr(start)));
}

std::string rstrip(std::string line) {
  while (!line.empty() && is_blank(line.back())) line.pop_back();
  return line;
}

ObjectPtr first_host(Backend& backend, const std::string& id) {
  auto hosts = get_objects(backend, "host", Map{{"id", id}});
  return hosts.empty() ? nullptr : hosts.front();
}

std::string host_key(const ObjectPtr& host) {
  const Value& key = host->get("zorvHostKey");
  return key.is_string() ? key.as_string() : "";
}

std::string read_private_key(const std::string& username) {
  try {
    UserCredentials user = lookup_user_credentials(username);
    std::string path = user.home + "/.ssh/id_rsa";
    std::ifstream in(path, std::ios::binary);
    if (!in) throw OSError(errno, std::strerror(errno), path);
    std::ostringstream text;
    text << in.rdbuf();
    return formats::decode_text(text.str(), "utf-8", formats::CodecErrors::kStrict);
  } catch (const std::exception& e) {
    log().debug("Failed to read private key of user '{}': {}", username, e.what());
    return "";
  }
}

}  // namespace

void ConfigDataBackend::add_credentials_methods() {
  add_method(
      make_descriptor("user_getCredentials", {{"username", "kovrant"}, {"hostId", Value()}}),
      [this](CallArgs& a) -> Value {
        std::string username = forceUnicodeLower(a[0]);
        std::optional<std::string> host_id;
        if (!a[1].is_null()) host_id = forceHostId(a[1]);

        formats::ConfigFile file{Value(passwd_file_)};
        std::optional<std::string> cipher;
        for (const std::string& line : file.parse()) {
          auto entry = credentials_line(line);
          if (entry && entry->first == username) {
            cipher = entry->second;
            break;
          }
        }
        if (!cipher)
          throw BackendMissingDataError(
              fmt::format("Username '{}' not found in '{}'", username, passwd_file_));

        std::string depot = depot_id();
        ObjectPtr depot_host = first_host(*this, depot);
        if (!depot_host)
          throw BackendMissingDataError(fmt::format("Depot '{}'' not found in backend", depot));
        std::string depot_key = host_key(depot_host);
        if (depot_key.empty())
          throw BackendMissingDataError(fmt::format("Host key for depot '{}' not found", depot));

        std::string password = legacy::blowfishDecrypt(depot_key, *cipher);
        logging::secret_filter().add_secrets({password});
        std::string private_key = username == "kovrant" ? read_private_key(username) : "";
        if (!private_key.empty()) logging::secret_filter().add_secrets({private_key});

        if (host_id) {
          ObjectPtr host = first_host(context(), *host_id);
          if (!host)
            throw BackendMissingDataError(fmt::format("Host '{}' not found in backend", *host_id));
          password = legacy::blowfishEncrypt(host_key(host), password);
          if (!private_key.empty())
            private_key = legacy::blowfishEncrypt(host_key(host), private_key);
        }
        return Value::map({{"password", password}, {"rsaPrivateKey", private_key}});
      });

  add_method(make_descriptor("user_setCredentials", {{"username"}, {"password"}}),
             [this](CallArgs& a) -> Value {
               std::string username = forceUnicodeLower(a[0]);
               std::string password = forceUnicode(a[1]);
               logging::secret_filter().add_secrets({password});
               if (password.find('"') != std::string::npos)
                 throw ValueError("Character '\"' not allowed in password");

               std::string depot = depot_id();
               ObjectPtr depot_host = first_host(context(), depot);
               if (!depot_host)
                 throw BackendMissingDataError(
                     fmt::format("Depot {} not found in backend {}", depot, context().text_form()));
               std::string encoded = legacy::blowfishEncrypt(host_key(depot_host), password);

               // The file holds secrets: a new one is made 0600 (an existing
               // one keeps its mode), and reading, changing and writing happen
               // under one exclusive lock so that concurrent writers lose nothing.
               int fd = ::open(passwd_file_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
               if (fd >= 0) {
                 ::close(fd);
               } else if (errno != EEXIST) {
                 throw OSError(errno, std::strerror(errno), passwd_file_);
               }
               formats::LockableFile file{Value(passwd_file_)};
               auto handle = file.open_locked("rb+", std::nullopt);
               std::string text = formats::decode_with_fallback(handle->read());
               std::string out;
               std::istringstream lines(text);
               for (std::string line; std::getline(lines, line);) {
                 std::string kept = rstrip(line);
                 std::string trimmed = kept;
                 size_t lead = 0;
                 while (lead < trimmed.size() && is_blank(trimmed[lead])) ++lead;
                 trimmed.erase(0, lead);
                 bool comment = !trimmed.empty() && (trimmed[0] == ';' || trimmed[0] == '#');
                 auto entry = comment ? std::nullopt : credentials_line(trimmed);
                 if (entry && entry->first == username) continue;
                 out += kept;
                 out += '\n';
               }
               out += username + ":" + encoded + "\n";
               handle->seek(0);
               handle->truncate(0);
               handle->write(out);
               handle->flush();
               file.close();
               return Value();
             });
}

}  // namespace zorv::backend
