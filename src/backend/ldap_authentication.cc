#include "backend/ldap_authentication.h"

#include <ldap.h>
#include <sys/time.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <vector>

#include "backend/pam_authentication.h"
#include "formats/server_config_files.h"
#include "foundation/errors.h"
#include "foundation/force/force.h"
#include "foundation/logging/logger.h"
#include "foundation/text/ascii.h"
#include "foundation/text/text_file.h"
#include "foundation/text/unicode.h"
#include "service/http/webdav.h"

namespace zorv::backend {
namespace {

logging::Logger& log() { return logging::get_logger("zorv.general"); }

std::string replace_all(std::string text, const std::string& what, const std::string& with) {
  for (size_t pos = 0; (pos = text.find(what, pos)) != std::string::npos; pos += with.size())
    text.replace(pos, what.size(), with);
  return text;
}

std::string ldap_error_text(LDAP* ld, int rc) {
  std::string text = ldap_err2string(rc);
  char* diagnostic = nullptr;
  if (ld && ldap_get_option(ld, LDAP_OPT_DIAGNOSTIC_MESSAGE, &diagnostic) == LDAP_OPT_SUCCESS &&
      diagnostic) {
    if (*diagnostic) text += std::string(" (") + diagnostic + ")";
    ldap_memfree(diagnostic);
  }
  return text;
}

// One entry of a search: its DN and its attributes (names lower-cased).
struct Entry {
  std::string dn;
  std::map<std::string, std::vector<std::string>> attributes;
  const std::vector<std::string>* get(const std::string& name) const {
    auto it = attributes.find(name);
    return it == attributes.end() ? nullptr : &it->second;
  }
};

struct MessageFree {
  void operator()(LDAPMessage* m) const { ldap_msgfree(m); }
};

// Entries sorted by DN; nullopt when the directory's schema does not know
// an attribute or object class of the filter.
std::optional<std::vector<Entry>> search(LDAP* ld, const std::string& base, int scope,
                                         const std::string& filter,
                                         const std::vector<std::string>& attributes, int timeout) {
  std::vector<char*> attrs;
  for (const auto& a : attributes) attrs.push_back(const_cast<char*>(a.c_str()));
  attrs.push_back(nullptr);
  timeval limit{timeout, 0};
  LDAPMessage* raw = nullptr;
  int rc = ldap_search_ext_s(ld, base.c_str(), scope, filter.c_str(),
                             attributes.empty() ? nullptr : attrs.data(), 0, nullptr, nullptr,
                             &limit, LDAP_NO_LIMIT, &raw);
  std::unique_ptr<LDAPMessage, MessageFree> result(raw);
  if (rc == LDAP_UNDEFINED_TYPE || rc == LDAP_INAPPROPRIATE_MATCHING) {
    log().debug("Search with filter {} refused by the directory: {}", filter, ldap_err2string(rc));
    return std::nullopt;
  }
  // A base search of a group DN that does not exist finds nothing.
  if (rc == LDAP_NO_SUCH_OBJECT) return std::vector<Entry>{};
  if (rc != LDAP_SUCCESS && rc != LDAP_SIZELIMIT_EXCEEDED)
    throw BackendIOError("LDAP search failed: " + ldap_error_text(ld, rc));
  std::vector<Entry> entries;
  for (LDAPMessage* e = ldap_first_entry(ld, raw); e; e = ldap_next_entry(ld, e)) {
    Entry entry;
    if (char* dn = ldap_get_dn(ld, e)) {
      entry.dn = dn;
      ldap_memfree(dn);
    }
    BerElement* ber = nullptr;
    for (char* a = ldap_first_attribute(ld, e, &ber); a; a = ldap_next_attribute(ld, e, ber)) {
      std::string name = ascii_lower(a);
      berval** values = ldap_get_values_len(ld, e, a);
      auto& list = entry.attributes[name];
      for (int i = 0; values && values[i]; ++i)
        list.emplace_back(values[i]->bv_val, values[i]->bv_len);
      ldap_value_free_len(values);
      ldap_memfree(a);
    }
    if (ber) ber_free(ber, 0);
    entries.push_back(std::move(entry));
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.dn < b.dn; });
  return entries;
}

// The text between the first "=" and the first "," of a DN.
std::string first_component_value(const std::string& dn) {
  size_t eq = dn.find('=');
  if (eq == std::string::npos) return "";
  size_t comma = dn.find(',', eq);
  return dn.substr(eq + 1, comma == std::string::npos ? std::string::npos : comma - eq - 1);
}

}  // namespace

std::string escape_dn_value(const std::string& value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c == '\0') {
      out += "\\00";
    } else if (std::strchr("\\\"+,;<>=", c) || (i == 0 && (c == ' ' || c == '#')) ||
               (i + 1 == value.size() && c == ' ')) {
      out += '\\';
      out += c;
    } else {
      out += c;
    }
  }
  return out;
}

std::string escape_filter_value(const std::string& value) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : value) {
    if (c == '*' || c == '(' || c == ')' || c == '\\' || c == '\0') {
      out += '\\';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

LDAPAuthentication::LDAPAuthentication(const std::string& ldap_url,
                                       const std::optional<std::string>& bind_user,
                                       const std::optional<std::string>& group_filter,
                                       LdapSettings settings)
    : url_(ldap_url), group_filter_(group_filter), settings_(std::move(settings)) {
  size_t colon = url_.find("://");
  std::string scheme = colon == std::string::npos ? "" : ascii_lower(url_.substr(0, colon));
  if (scheme != "ldap" && scheme != "ldaps")
    throw ValueError("Invalid ldap url '" + url_ + "': scheme has to be ldap or ldaps");
  tls_ = scheme == "ldaps";
  std::string rest = url_.substr(colon + 3);
  size_t slash = rest.find('/');
  std::string hostport = rest.substr(0, slash);
  if (slash != std::string::npos) {
    std::string path = rest.substr(slash + 1);
    path = path.substr(0, path.find('?'));
    base_dn_ = service::percent_decode(path);
  }
  size_t port_sep = hostport.rfind(':');
  if (port_sep != std::string::npos && hostport.find(']', port_sep) == std::string::npos) {
    std::string port = hostport.substr(port_sep + 1);
    hostport = hostport.substr(0, port_sep);
    if (!port.empty()) {
      if (port.size() > 5 || !std::all_of(port.begin(), port.end(), ::isdigit))
        throw ValueError("Invalid ldap url '" + url_ + "': bad port");
      port_ = std::stoi(port);
    }
  }
  host_ = hostport;
  if (host_.empty()) throw ValueError("Invalid ldap url '" + url_ + "': no host");
  if (bind_user && !bind_user->empty()) {
    bind_user_ = *bind_user;
  } else {
    std::string realm;
    for (const auto& part : internal::split(base_dn_, ',')) {
      size_t eq = part.find('=');
      if (eq == std::string::npos) continue;
      realm += (realm.empty() ? "" : ".") + std::string(ascii_strip(part.substr(eq + 1)));
    }
    bind_user_ = "{username}@" + (base_dn_.empty() ? host_ : realm);
  }
  admin_group_ = settings_.admin_group ? *settings_.admin_group : formats::ZORV_ADMIN_GROUP();
  if (settings_.read_only_groups) read_only_ = *settings_.read_only_groups;
  log().info("LDAP auth configuration: server_url={}, base={}, bind_user={}, group_filter={}",
             server_url(), base_dn_, bind_user_, group_filter_ ? *group_filter_ : "None");
  if (!tls_)
    log().warning("LDAP server {} is reached without TLS: passwords travel in clear, use ldaps",
                  server_url());
  if (bind_user_.find("{username}") == std::string::npos)
    log().warning(
        "LDAP bind user '{}' does not hold {{username}}: every login binds as that "
        "one account",
        bind_user_);
}

LDAPAuthentication::~LDAPAuthentication() { disconnect(); }

std::string LDAPAuthentication::server_url() const {
  std::string url = (tls_ ? "ldaps://" : "ldap://") + host_;
  if (port_) url += ":" + std::to_string(*port_);
  return url;
}

std::string LDAPAuthentication::bind_name(const std::string& username) const {
  return replace_all(replace_all(bind_user_, "{username}", escape_dn_value(username)), "{base}",
                     base_dn_);
}

std::shared_ptr<AuthModule> LDAPAuthentication::get_instance() {
  LdapSettings settings = settings_;
  settings.admin_group = admin_group_;
  settings.read_only_groups = read_only_;
  return std::make_shared<LDAPAuthentication>(url_, bind_user_, group_filter_, settings);
}

void LDAPAuthentication::disconnect() {
  if (!connection_) return;
  int rc = ldap_unbind_ext_s(connection_, nullptr, nullptr);
  if (rc != LDAP_SUCCESS) log().warning("Failed to unbind from ldap: {}", ldap_err2string(rc));
  connection_ = nullptr;
}

void LDAPAuthentication::authenticate(const std::string& username, const std::string& password) {
  disconnect();
  LDAP* ld = nullptr;
  try {
    // An empty password would make an unauthenticated bind, which succeeds
    // on many servers without any check.
    if (password.empty()) throw ValueError("empty password");
    if (username.empty()) throw ValueError("empty username");
    std::string who = bind_name(username);
    log().info("Binding as user {} to server {}", who, server_url());
    int rc = ldap_initialize(&ld, server_url().c_str());
    if (rc != LDAP_SUCCESS) throw RuntimeError(ldap_err2string(rc));
    int version = LDAP_VERSION3;
    ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
    ldap_set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
    timeval limit{settings_.timeout, 0};
    ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &limit);
    ldap_set_option(ld, LDAP_OPT_TIMEOUT, &limit);
    if (tls_) {
      int require = settings_.verify_server_cert ? LDAP_OPT_X_TLS_DEMAND : LDAP_OPT_X_TLS_NEVER;
      ldap_set_option(ld, LDAP_OPT_X_TLS_REQUIRE_CERT, &require);
      if (!settings_.ca_cert_file.empty())
        ldap_set_option(ld, LDAP_OPT_X_TLS_CACERTFILE, settings_.ca_cert_file.c_str());
      int is_server = 0;
      rc = ldap_set_option(ld, LDAP_OPT_X_TLS_NEWCTX, &is_server);
      if (rc != LDAP_OPT_SUCCESS)
        throw RuntimeError("TLS setup failed: " + ldap_error_text(ld, rc));
    }
    berval credentials{static_cast<ber_len_t>(password.size()), const_cast<char*>(password.data())};
    rc = ldap_sasl_bind_s(ld, who.c_str(), LDAP_SASL_SIMPLE, &credentials, nullptr, nullptr,
                          nullptr);
    if (rc != LDAP_SUCCESS) throw RuntimeError("bind failed: " + ldap_error_text(ld, rc));
  } catch (const Exception& e) {
    if (ld) ldap_unbind_ext_s(ld, nullptr, nullptr);
    log().info("LDAP authentication failed for user '{}': {}", username, e.what());
    throw BackendAuthenticationError("LDAP authentication failed for user '" + username +
                                     "': " + e.what());
  }
  connection_ = ld;
}

std::set<std::string> LDAPAuthentication::get_groupnames(const std::string& username) {
  if (!connection_) throw BackendError("Failed to get groupnames, not connected to ldap");
  const int timeout = settings_.timeout;
  std::string ldap_type = "openldap";
  std::string user_dn;
  std::vector<std::string> group_dns;
  std::set<std::string> groups;
  const std::string name = escape_filter_value(username);
  for (const std::string& filter : {"(&(objectclass=user)(sAMAccountName=" + name + "))",
                                    "(&(objectclass=posixAccount)(uid=" + name + "))"}) {
    log().debug("Searching user in ldap base={}, filter={}", base_dn_, filter);
    auto entries = search(connection_, base_dn_, LDAP_SCOPE_SUBTREE, filter, {}, timeout);
    if (!entries || entries->empty()) continue;
    for (const Entry& entry : *entries) {
      user_dn = entry.dn;
      if (const auto* member_of = entry.get("memberof"))
        group_dns.insert(group_dns.end(), member_of->begin(), member_of->end());
      if (entry.get("samaccountname")) {
        ldap_type = "ad";
        groups.insert("domain users");
      }
    }
    break;
  }
  if (user_dn.empty())
    throw BackendMissingDataError("User " + username + " not found in " + ldap_type + " ldap");
  log().info("User {} found in {} ldap: {}", username, ldap_type, user_dn);

  std::string filter;
  std::vector<std::string> attributes;
  if (ldap_type == "ad") {
    filter = group_filter_ ? *group_filter_ : "(objectclass=group)";
    attributes = {"sAMAccountName", "member", "memberOf"};
  } else {
    filter = group_filter_ ? *group_filter_ : "(objectclass=posixGroup)";
    attributes = {"cn", "member", "memberUid"};
  }
  auto group_name = [](const Entry& entry) -> std::string {
    const auto* name = entry.get("samaccountname");
    if (!name || name->empty()) name = entry.get("cn");
    return name && !name->empty() ? name->front() : "";
  };
  auto equal_ignoring_case = [](const std::string& a, const std::string& b) {
    return unicode_lower(a) == unicode_lower(b);
  };
  if (!group_dns.empty()) {
    for (const auto& dn : group_dns) {
      log().debug("Searching groups in ldap base={}, scope={}, filter={}", dn, "base", filter);
      auto entries = search(connection_, dn, LDAP_SCOPE_BASE, filter, attributes, timeout);
      if (!entries) continue;
      for (const Entry& entry : *entries) {
        std::string group = group_name(entry);
        if (!group.empty()) groups.insert(group);
        // One level of nesting: the groups this group belongs to.
        if (const auto* parents = entry.get("memberof"))
          for (const auto& parent : *parents) {
            std::string parent_name = first_component_value(parent);
            if (!parent_name.empty()) groups.insert(parent_name);
          }
      }
    }
  } else {
    log().debug("Searching groups in ldap base={}, scope={}, filter={}", base_dn_, "subtree",
                filter);
    auto entries = search(connection_, base_dn_, LDAP_SCOPE_SUBTREE, filter, attributes, timeout);
    for (const Entry& entry : entries ? *entries : std::vector<Entry>{}) {
      std::string group = group_name(entry);
      if (group.empty()) continue;
      if (const auto* members = entry.get("member")) {
        for (const auto& member : *members)
          if (equal_ignoring_case(member, user_dn)) groups.insert(group);
      } else if (const auto* uids = entry.get("memberuid")) {
        for (const auto& uid : *uids)
          if (equal_ignoring_case(uid, username)) groups.insert(group);
      }
    }
  }
  std::set<std::string> lowered;
  for (const auto& g : groups) lowered.insert(unicode_lower(g));
  return lowered;
}

AuthModulePtr chooseDefaultAuthModule(const std::optional<std::string>& pam_service,
                                      const std::string& main_config_file) {
  std::optional<std::set<std::string>> read_only;
  Value ldap;
  try {
    formats::ZorvConfFile file{Value(main_config_file)};
    Value groups = file.getZorvGroups("readonly");
    if (groups.is_list()) {
      read_only.emplace();
      for (const auto& g : groups.as_list()) read_only->insert(forceUnicode(g));
    }
    ldap = file.get_ldap_auth_config();
  } catch (const std::exception& e) {
    log().debug("Main configuration {} not read: {}", main_config_file, e.what());
  }
  if (ldap.is_map()) {
    try {
      log().debug("Using ldap auth with config: {}", ldap.repr());
      auto text = [&](const char* key) -> std::optional<std::string> {
        const Value* v = ldap.as_map().get(key);
        if (!v || v->is_null()) return std::nullopt;
        return forceUnicode(*v);
      };
      LdapSettings settings;
      settings.read_only_groups = read_only;
      return std::make_shared<LDAPAuthentication>(text("ldap_url").value_or(""), text("bind_user"),
                                                  text("group_filter"), settings);
    } catch (const std::exception& e) {
      log().debug("No ldap authentication: {}", e.what());
    }
  }
  return std::make_shared<PAMAuthentication>(pam_service, std::nullopt,
                                             read_only.value_or(std::set<std::string>{}));
}

}  // namespace zorv::backend
