#include "formats/dhcpd_conf_file.h"

#include <fmt/format.h>

#include <algorithm>

#include "foundation/common/placeholders.h"
#include "foundation/errors.h"
#include "foundation/force/force.h"
#include "foundation/logging/logger.h"
#include "foundation/numbers.h"
#include "foundation/text/ascii.h"
#include "foundation/text/pattern.h"
#include "foundation/text/text_file.h"

namespace zorv::formats {

namespace {

logging::Logger& logger() { return logging::get_logger("zorv.general"); }

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool all_space(std::string_view s) { return std::all_of(s.begin(), s.end(), is_space); }

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool two_word_runs(std::string_view v) {
  static const Pattern pattern(R"(^\w+\.\w+$)");
  return pattern.matches(v);
}

bool needs_quotes_by_content(std::string_view v) {
  return v.find_first_of("'/\\") != std::string_view::npos || two_word_runs(v);
}

// Deepest nesting of blocks read from a file (dhcpd's own configurations
// go a few levels deep: shared-network, subnet, pool, group, host). The
// text writer recurses once per level, so the bound also bounds its stack.
constexpr int kMaxBlockDepth = 16;

// A value in double quotes as dhcpd reads it back: a backslash escapes the
// next character, so backslashes and quotes are escaped, and control
// characters are written in the escapes dhcpd knows.
std::string quoted_text(std::string_view v) {
  std::string out = "\"";
  for (char c : v) {
    switch (c) {
      case '\\':
      case '"':
        out += '\\';
        out += c;
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\b':
        out += "\\b";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
          out += fmt::format("\\{:03o}", static_cast<unsigned char>(c));
        else
          out += c;
    }
  }
  return out + "\"";
}

bool is_octal(char c) { return c >= '0' && c <= '7'; }

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Reads the escape that starts at text[i] (a backslash inside double
// quotes) as dhcpd does: \t \r \n \b, up to three octal digits, "x" and up
// to two hex digits, else the character itself. Appends it to `out` and
// returns the index of its last character.
size_t read_escape(std::string_view text, size_t i, std::string& out) {
  if (i + 1 >= text.size()) {
    out += '\\';  // a backslash at the very end stays itself
    return i;
  }
  char e = text[++i];
  switch (e) {
    case 't':
      out += '\t';
      return i;
    case 'r':
      out += '\r';
      return i;
    case 'n':
      out += '\n';
      return i;
    case 'b':
      out += '\b';
      return i;
    default:
      break;
  }
  if (is_octal(e) || (e == 'x' && i + 1 < text.size() && is_hex(text[i + 1]))) {
    int base = is_octal(e) ? 8 : 16;
    size_t first = base == 8 ? i : i + 1, last = first;
    size_t most = base == 8 ? 3 : 2;
    while (last + 1 < text.size() && last + 1 - first < most &&
           (base == 8 ? is_octal(text[last + 1]) : is_hex(text[last + 1])))
      ++last;
    // At most three octal or two hex digits: always a number that fits.
    out += static_cast<char>(*parse_int64(text.substr(first, last + 1 - first), base));
    return last;
  }
  out += e;
  return i;
}

std::string unescaped(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\')
      i = read_escape(text, i, out);
    else
      out += text[i];
  }
  return out;
}

// yes/true/on and no/false/off (any case) become booleans.
Value normalised(const Value& value) {
  if (!value.is_string()) return value;
  std::string lower = ascii_lower(value.as_string());
  if (lower == "yes" || lower == "true" || lower == "on") return Value(true);
  if (lower == "no" || lower == "false" || lower == "off") return Value(false);
  return value;
}

std::string text_of(const Value& v) {
  if (v.is_bool()) return v.as_bool() ? "on" : "off";
  return v.is_string() ? v.as_string() : v.str();
}

// Caller values must not change the structure of the file.
void check_host_text(std::string_view key, std::string_view text) {
  if (text.find_first_of(";{}#\"\n\r") != std::string_view::npos) {
    throw BackendBadValueError(
        fmt::format("Bad value for dhcpd host parameter '{}': ';', '{{', '}}', '#', '\"' and line "
                    "breaks are not allowed",
                    key));
  }
}

Map checked_parameters(const Value& parameters) {
  Map out;
  const Value given = forceDict(parameters);
  for (const auto& [key, value] : given.as_map()) {
    check_host_text(key, key);
    if (key.empty() || std::any_of(key.begin(), key.end(), is_space)) {
      throw BackendBadValueError(fmt::format("Bad dhcpd host parameter name '{}'", key));
    }
    if (!value.is_bool()) check_host_text(key, text_of(value));
    out.set(key, normalised(value));
  }
  return out;
}

std::string block_name(const DHCPDConf_Block& b) {
  return b.settings.size() > 1 ? b.settings[1] : std::string();
}

}  // namespace

// ---- components ----

DHCPDConf_Component::DHCPDConf_Component(int startLine,
                                         const std::shared_ptr<DHCPDConf_Block>& parentBlock)
    : startLine(startLine), endLine(startLine), parent_(parentBlock) {}

std::string DHCPDConf_Component::getShifting() const {
  std::string out;
  for (auto p = parent(); p && p->parent(); p = p->parent()) out += '\t';
  return out;
}

std::string DHCPDConf_Component::asText() const { return getShifting(); }

std::string DHCPDConf_Component::repr() const {
  return fmt::format("<{}({}, {})>", class_name(), startLine, endLine);
}

DHCPDConf_Parameter::DHCPDConf_Parameter(int startLine,
                                         const std::shared_ptr<DHCPDConf_Block>& parentBlock,
                                         std::string key, Value value, std::optional<bool> quoted)
    : DHCPDConf_Component(startLine, parentBlock),
      key(std::move(key)),
      // A quoted "yes" is a text, not a switch.
      value(quoted.value_or(false) ? value : normalised(value)),
      quoted(quoted) {}

std::string DHCPDConf_Parameter::value_text() const {
  if (value.is_bool()) return value.as_bool() ? "on" : "off";
  std::string v = text_of(value);
  bool quote = quoted ? *quoted
                      : key == "filename" || key == "ddns-domainname" || ends_with(key, "-name") ||
                            needs_quotes_by_content(v);
  return quote ? quoted_text(v) : v;
}

std::string DHCPDConf_Parameter::asText() const {
  return fmt::format("{}{} {};", getShifting(), key, value_text());
}

DHCPDConf_Option::DHCPDConf_Option(int startLine,
                                   const std::shared_ptr<DHCPDConf_Block>& parentBlock,
                                   std::string key, std::vector<std::string> value,
                                   std::vector<std::optional<bool>> quoted)
    : DHCPDConf_Component(startLine, parentBlock),
      key(std::move(key)),
      value(std::move(value)),
      quoted(std::move(quoted)) {}

std::string DHCPDConf_Option::asText() const {
  static const char* const kQuotedNames[] = {"-name",
                                             "-domain",
                                             "-identifier",
                                             "-search",
                                             "merit-dump",
                                             "nds-context",
                                             "netbios-scope",
                                             "nwip-domain",
                                             "nwip-suboptions",
                                             "nis-domain",
                                             "nisplus-domain",
                                             "root-path",
                                             "uap-servers",
                                             "user-class",
                                             "vendor-encapsulated-options",
                                             "circuit-id",
                                             "remote-id",
                                             "fqdn.fqdn",
                                             "ddns-rev-domainname"};
  bool by_name = std::any_of(std::begin(kQuotedNames), std::end(kQuotedNames),
                             [&](const char* s) { return ends_with(key, s); });
  std::vector<std::string> texts;
  for (size_t i = 0; i < value.size(); ++i) {
    std::optional<bool> remembered = i < quoted.size() ? quoted[i] : std::nullopt;
    bool quote = remembered ? *remembered : by_name || needs_quotes_by_content(value[i]);
    texts.push_back(quote ? quoted_text(value[i]) : value[i]);
  }
  return fmt::format("{}option {} {};", getShifting(), key, fmt::join(texts, ", "));
}

DHCPDConf_Comment::DHCPDConf_Comment(int startLine,
                                     const std::shared_ptr<DHCPDConf_Block>& parentBlock,
                                     std::string data)
    : DHCPDConf_Component(startLine, parentBlock), data(std::move(data)) {}

std::string DHCPDConf_Comment::asText() const { return getShifting() + "#" + data; }

DHCPDConf_Block::DHCPDConf_Block(int startLine, const std::shared_ptr<DHCPDConf_Block>& parentBlock,
                                 std::string type, std::vector<std::string> settings)
    : DHCPDConf_Component(startLine, parentBlock),
      type(std::move(type)),
      settings(std::move(settings)) {}

void DHCPDConf_Block::addComponent(const ComponentPtr& component) {
  components_.push_back(component);
  line_refs_[component->startLine].push_back(component);
}

void DHCPDConf_Block::removeComponent(const ComponentPtr& component) {
  auto it = std::find(components_.begin(), components_.end(), component);
  if (it == components_.end()) {
    throw BackendMissingDataError(fmt::format("Component '{}' not found", component->repr()));
  }
  components_.erase(it);
  for (auto& [line, refs] : line_refs_) {
    refs.erase(std::remove(refs.begin(), refs.end(), component), refs.end());
  }
}

void DHCPDConf_Block::removeComponents() {
  components_.clear();
  line_refs_.clear();
}

std::vector<std::shared_ptr<DHCPDConf_Option>> DHCPDConf_Block::getOptions(
    const std::optional<std::string>& inherit) const {
  std::vector<std::shared_ptr<DHCPDConf_Option>> out;
  for (const auto& c : components_) {
    if (auto o = std::dynamic_pointer_cast<DHCPDConf_Option>(c)) out.push_back(o);
  }
  if (inherit && type != *inherit) {
    if (auto p = parent()) {
      auto more = p->getOptions(inherit);
      out.insert(out.end(), more.begin(), more.end());
    }
  }
  return out;
}

std::vector<std::shared_ptr<DHCPDConf_Parameter>> DHCPDConf_Block::getParameters(
    const std::optional<std::string>& inherit) const {
  std::vector<std::shared_ptr<DHCPDConf_Parameter>> out;
  for (const auto& c : components_) {
    if (auto o = std::dynamic_pointer_cast<DHCPDConf_Parameter>(c)) out.push_back(o);
  }
  if (inherit && type != *inherit) {
    if (auto p = parent()) {
      auto more = p->getParameters(inherit);
      out.insert(out.end(), more.begin(), more.end());
    }
  }
  return out;
}

Map DHCPDConf_Block::getOptions_hash(const std::optional<std::string>& inherit) const {
  Map out;
  for (const auto& o : getOptions()) {
    out.set(o->key, Value(std::vector<Value>(o->value.begin(), o->value.end())));
  }
  if (inherit && type != *inherit) {
    if (auto p = parent()) {
      for (auto& [k, v] : p->getOptions_hash(inherit)) {
        if (!out.contains(k)) out.set(k, v);
      }
    }
  }
  return out;
}

Map DHCPDConf_Block::getParameters_hash(const std::optional<std::string>& inherit) const {
  Map out;
  for (const auto& p : getParameters()) out.set(p->key, p->value);
  if (inherit && type != *inherit) {
    if (auto p = parent()) {
      for (auto& [k, v] : p->getParameters_hash(inherit)) {
        if (!out.contains(k)) out.set(k, v);
      }
    }
  }
  return out;
}

std::vector<std::shared_ptr<DHCPDConf_Block>> DHCPDConf_Block::getBlocks(const std::string& t,
                                                                         bool recursive) const {
  std::vector<std::shared_ptr<DHCPDConf_Block>> out;
  for (const auto& c : components_) {
    auto b = std::dynamic_pointer_cast<DHCPDConf_Block>(c);
    if (!b) continue;
    if (b->type == t) out.push_back(b);
    if (recursive) {
      auto below = b->getBlocks(t, true);
      out.insert(out.end(), below.begin(), below.end());
    }
  }
  return out;
}

std::string DHCPDConf_Block::asText() const {
  std::string indent = getShifting();
  std::string out;
  if (!is_global()) out += fmt::format("{}{} {{\n", indent, fmt::join(settings, " "));
  std::vector<const DHCPDConf_Component*> written;
  for (int line = std::max(startLine, 1); line <= endLine; ++line) {
    auto it = line_refs_.find(line);
    if (it == line_refs_.end() || it->second.empty()) continue;
    bool first = true;
    for (const auto& c : it->second) {
      std::string text = c->asText();
      if (!first && dynamic_cast<const DHCPDConf_Comment*>(c.get())) {
        size_t start = text.find_first_not_of(" \t");
        text = " " + (start == std::string::npos ? std::string() : text.substr(start));
      }
      out += text;
      written.push_back(c.get());
      first = false;
    }
    out += '\n';
  }
  for (const auto& c : components_) {
    if (std::find(written.begin(), written.end(), c.get()) != written.end()) continue;
    out += c->asText() + "\n";
  }
  if (!is_global()) out += indent + "}";
  return out;
}

DHCPDConf_GlobalBlock::DHCPDConf_GlobalBlock() : DHCPDConf_Block(1, nullptr, "global", {}) {}

// ---- the file ----

DHCPDConfFile::DHCPDConfFile(const Value& filename, int64_t lockFailTimeout)
    : TextFile(filename, lockFailTimeout) {}

namespace {

struct Parser {
  const TextLines& lines;
  std::shared_ptr<DHCPDConf_GlobalBlock> global;
  std::shared_ptr<DHCPDConf_Block> current;
  std::string buffer;
  size_t taken = 0;  // lines taken; the current line number
  int depth = 0;     // of the current block below the top

  bool take() {
    if (taken >= lines.size()) return false;
    buffer.append(lines[taken]);
    ++taken;
    return true;
  }

  int line() const { return static_cast<int>(taken); }

  std::shared_ptr<DHCPDConf_Block> block() {
    if (!current) throw ValueError(fmt::format("Parse error in line {}: no open block", line()));
    return current;
  }

  // The earliest token with even counts of both quote kinds before it.
  size_t token() const {
    size_t singles = 0, doubles = 0;
    for (size_t i = 0; i < buffer.size(); ++i) {
      char c = buffer[i];
      if ((c == '#' || c == ';' || c == '{' || c == '}') && singles % 2 == 0 && doubles % 2 == 0) {
        return i;
      }
      if (c == '\\' && doubles % 2 == 1) {
        ++i;  // escaped inside double quotes: "\"" and "\\" end nothing
        continue;
      }
      if (c == '\'') ++singles;
      if (c == '"') ++doubles;
    }
    return std::string::npos;
  }

  void statement(std::string text) {
    auto words = internal::split_whitespace(text);
    if (words.empty())
      throw ValueError(fmt::format("Parse error in line {}: empty statement", line()));
    auto parent = block();
    if (words[0] != "option") {
      std::string value;
      for (size_t i = 1; i < words.size(); ++i) value += (i > 1 ? " " : "") + words[i];
      bool quoted = value.size() > 1 && value.front() == '"' && value.back() == '"';
      if (quoted) value = unescaped(std::string_view(value).substr(1, value.size() - 2));
      parent->addComponent(
          std::make_shared<DHCPDConf_Parameter>(line(), parent, words[0], Value(value), quoted));
      return;
    }
    if (words.size() < 2) {
      throw ValueError(fmt::format("Parse error in line {}: option without a name", line()));
    }
    std::string rest;
    for (size_t i = 2; i < words.size(); ++i) rest += (i > 2 ? " " : "") + words[i];
    std::vector<std::string> values;
    std::vector<std::optional<bool>> quoted;
    std::string piece;
    bool piece_quoted = false, in_double = false, in_single = false;
    auto finish = [&](bool final) {
      std::string v(ascii_strip(piece));
      if (!(final && v.empty() && !piece_quoted)) {
        values.push_back(v);
        quoted.emplace_back(piece_quoted);
      }
      piece.clear();
      piece_quoted = false;
    };
    for (size_t i = 0; i < rest.size(); ++i) {
      char c = rest[i];
      if (c == '\\' && in_double) {
        i = read_escape(rest, i, piece);
      } else if (c == '"' && !in_single) {
        in_double = !in_double;
        piece_quoted = true;
      } else if (c == '\'' && !in_double) {
        in_single = !in_single;
        piece_quoted = true;
      } else if (c == ',' && !in_double && !in_single) {
        finish(false);
      } else {
        piece += c;
      }
    }
    finish(true);
    parent->addComponent(std::make_shared<DHCPDConf_Option>(line(), parent, words[1],
                                                            std::move(values), std::move(quoted)));
  }

  void run() {
    while (true) {
      if (all_space(buffer)) {
        if (!take()) break;
        if (all_space(buffer)) {
          auto parent = block();
          parent->addComponent(std::make_shared<DHCPDConf_EmptyLine>(line(), parent));
          if (!buffer.empty()) buffer.pop_back();
        }
        continue;
      }
      size_t at = token();
      if (at == std::string::npos) {
        if (!take()) break;
        continue;
      }
      char c = buffer[at];
      if (c == '#') {
        std::string text(buffer.substr(at + 1));
        while (!text.empty() && is_space(text.back())) text.pop_back();
        auto parent = block();
        parent->addComponent(std::make_shared<DHCPDConf_Comment>(line(), parent, text));
        buffer.resize(at);
      } else if (c == ';') {
        std::string text = buffer.substr(0, at);
        buffer.erase(0, at + 1);
        statement(std::move(text));
      } else if (c == '{') {
        auto words = internal::split_whitespace(buffer.substr(0, at));
        buffer.erase(0, at + 1);
        if (words.empty()) {
          throw ValueError(fmt::format("Parse error in line {}: block without a header", line()));
        }
        auto parent = block();
        if (++depth > kMaxBlockDepth) {
          throw ValueError(fmt::format("Parse error in line {}: blocks nested deeper than {}",
                                       line(), kMaxBlockDepth));
        }
        std::string type = words[0];
        auto b = std::make_shared<DHCPDConf_Block>(line(), parent, type, std::move(words));
        parent->addComponent(b);
        current = b;
      } else {
        buffer.erase(0, at + 1);
        auto b = block();
        b->endLine = line();
        current = b->parent();
        --depth;
      }
    }
  }
};

}  // namespace

void DHCPDConfFile::parse(const std::vector<std::string>& given) {
  set_parsed(false);
  const TextLines& lines = lines_for_parse(given);
  auto global = std::make_shared<DHCPDConf_GlobalBlock>();
  global->endLine = static_cast<int>(lines.size());
  Parser parser{lines, global, global, {}, 0, 0};
  parser.run();
  global_ = std::move(global);
  set_parsed(true);
}

void DHCPDConfFile::generate() {
  if (!global_) throw ValueError("Got no data to write");
  std::string text = global_->asText();
  open("w");
  try {
    write(text);
  } catch (...) {
    close();
    throw;
  }
  close();
}

std::vector<std::shared_ptr<DHCPDConf_Block>> DHCPDConfFile::host_blocks() const {
  return global_->getBlocks("host", true);
}

void DHCPDConfFile::addHost(const Value& hostname_value, const Value& hardwareAddress,
                            const Value& ipAddress, const Value& fixedAddress,
                            const Value& parameters) {
  requiresParsing();
  std::string hostname = forceHostname(hostname_value);
  std::string mac = forceHardwareAddress(hardwareAddress);
  std::string ip = forceIPAddress(ipAddress);
  std::string fixed = forceUnicodeLower(fixedAddress);
  check_host_text("fixed-address", fixed);
  Map params = checked_parameters(parameters);

  std::shared_ptr<DHCPDConf_Block> existing;
  for (const auto& b : host_blocks()) {
    std::string name = block_name(*b);
    if (ascii_lower(name) == hostname) {
      existing = b;
      continue;
    }
    Map own = b->getParameters_hash();
    if (const Value* f = own.get("fixed-address"); f && ascii_lower(text_of(*f)) == fixed) {
      throw BackendBadValueError(fmt::format("Host '{}' uses the same fixed address", name));
    }
    if (const Value* h = own.get("hardware"); h && ascii_lower(text_of(*h)) == "ethernet " + mac) {
      throw BackendBadValueError(
          fmt::format("Host '{}' uses the same hardware ethernet address", name));
    }
  }
  if (existing) {
    logger().info("Host '{}' already exists in config file '{}', deleting first", hostname,
                  filename_);
    deleteHost(Value(hostname));
    if (auto p = existing->parent()) {
      const auto& siblings = p->getComponents();
      if (std::find(siblings.begin(), siblings.end(), existing) != siblings.end()) {
        p->removeComponent(existing);
      }
    }
  }

  std::shared_ptr<DHCPDConf_Block> parent = global_;
  for (const auto& subnet : global_->getBlocks("subnet", true)) {
    if (subnet->settings.size() < 4) continue;
    try {
      if (common::ip_address_in_network(ip, subnet->settings[1] + "/" + subnet->settings[3])) {
        parent = subnet;
      }
    } catch (const ValueError&) {
      // A subnet header this host cannot be placed by.
    }
  }
  std::shared_ptr<DHCPDConf_Block> chosen;
  int best = 0;
  for (const auto& group : parent->getBlocks("group")) {
    int score = 0;
    for (const auto& [key, value] : group->getParameters_hash("global")) {
      const Value* mine = params.get(key);
      if (!mine) continue;
      score += *mine == value ? 1 : -1;
    }
    if (score >= 0 && (!chosen || score > best)) {
      chosen = group;
      best = score;
    }
  }
  if (chosen) parent = chosen;
  Map inherited = parent->getParameters_hash("global");
  auto host = std::make_shared<DHCPDConf_Block>(-1, parent, "host",
                                                std::vector<std::string>{"host", hostname});
  host->addComponent(
      std::make_shared<DHCPDConf_Parameter>(-1, host, "fixed-address", Value(fixed)));
  host->addComponent(
      std::make_shared<DHCPDConf_Parameter>(-1, host, "hardware", Value("ethernet " + mac)));
  for (const auto& [key, value] : params) {
    const Value* from_parent = inherited.get(key);
    if (from_parent && *from_parent == value) continue;
    host->addComponent(std::make_shared<DHCPDConf_Parameter>(-1, host, key, value));
  }
  parent->addComponent(host);
}

Value DHCPDConfFile::getHost(const Value& hostname_value) {
  requiresParsing();
  std::string hostname = forceHostname(hostname_value);
  for (const auto& b : host_blocks()) {
    if (block_name(*b) == hostname) return Value(b->getParameters_hash());
  }
  return Value();
}

void DHCPDConfFile::deleteHost(const Value& hostname_value) {
  requiresParsing();
  std::string hostname = forceHostname(hostname_value);
  bool found = false;
  for (const auto& b : host_blocks()) {
    const Value* fixed = nullptr;
    Map own = b->getParameters_hash();
    fixed = own.get("fixed-address");
    if (block_name(*b) == hostname || (fixed && text_of(*fixed) == hostname)) {
      if (auto p = b->parent()) p->removeComponent(b);
      found = true;
    }
  }
  if (!found) logger().warning("Failed to remove host '{}': not found", hostname);
}

void DHCPDConfFile::modifyHost(const Value& hostname_value, const Value& parameters) {
  requiresParsing();
  std::string hostname = forceHostname(hostname_value);
  Map params = checked_parameters(parameters);
  std::vector<std::shared_ptr<DHCPDConf_Block>> found;
  const Value* hardware = params.get("hardware");
  for (const auto& b : host_blocks()) {
    Map own = b->getParameters_hash();
    const Value* fixed = own.get("fixed-address");
    if (block_name(*b) == hostname || (fixed && text_of(*fixed) == hostname)) {
      found.push_back(b);
      continue;
    }
    const Value* h = own.get("hardware");
    if (hardware && h && ascii_lower(text_of(*h)) == ascii_lower(text_of(*hardware))) {
      throw BackendBadValueError(
          fmt::format("Host '{}' uses the same hardware ethernet address", block_name(*b)));
    }
  }
  if (found.size() != 1) {
    throw BackendBadValueError(fmt::format("Host '{}' found {} times", hostname, found.size()));
  }
  auto block = found.front();
  Map inherited = block->parent() ? block->parent()->getParameters_hash("global") : Map();
  block->removeComponents();
  for (const auto& [key, value] : params) {
    const Value* from_parent = inherited.get(key);
    if (from_parent && *from_parent == value) continue;
    block->addComponent(std::make_shared<DHCPDConf_Parameter>(-1, block, key, value));
  }
}

}  // namespace zorv::formats
