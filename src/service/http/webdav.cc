// WebDAV: the multistatus parser and listing, download, upload and delete.
#include "service/http/webdav.h"

#include <expat.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>

#include "foundation/errors.h"
#include "foundation/logging/logger.h"
#include "foundation/text/ascii.h"
#include "service/client/service_client.h"

namespace zorv::service {
namespace fs = std::filesystem;
namespace {

logging::Logger& log() { return logging::get_logger("zorvcommon.general"); }

struct Node {
  std::string name;  // "DAV: response" for namespaced names
  std::string text;
  std::vector<std::unique_ptr<Node>> children;
  Node* parent = nullptr;
};

struct ParseState {
  XML_Parser parser = nullptr;
  std::unique_ptr<Node> root;
  Node* current = nullptr;
  int depth = 0;
};

void XMLCALL on_start(void* user, const XML_Char* name, const XML_Char**) {
  auto* s = static_cast<ParseState*>(user);
  auto node = std::make_unique<Node>();
  node->name = name;
  Node* raw = node.get();
  if (!s->current) {
    s->root = std::move(node);
  } else {
    raw->parent = s->current;
    s->current->children.push_back(std::move(node));
  }
  s->current = raw;
  ++s->depth;
}

void XMLCALL on_end(void* user, const XML_Char*) {
  auto* s = static_cast<ParseState*>(user);
  if (s->current) s->current = s->current->parent;
  --s->depth;
}

void XMLCALL on_text(void* user, const XML_Char* text, int len) {
  auto* s = static_cast<ParseState*>(user);
  if (s->current) s->current->text.append(text, static_cast<size_t>(len));
}

bool is_dav(const Node& n, std::string_view local) {
  return n.name.size() == 5 + local.size() && n.name.compare(0, 5, "DAV: ") == 0 &&
         n.name.compare(5, std::string::npos, local) == 0;
}

std::string rstrip_slash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

std::string normalized_source(const std::string& path) {
  size_t b = 0, e = path.size();
  while (b < e && path[b] == '/') ++b;
  while (e > b && path[e - 1] == '/') --e;
  return "/" + path.substr(b, e - b);
}

}  // namespace

std::string DAVFileInfo::name() const {
  std::string p = rstrip_slash(path);
  auto pos = p.rfind('/');
  return pos == std::string::npos ? p : p.substr(pos + 1);
}

std::string DAVFileInfo::relative_path(std::string_view start) const {
  auto split = [](std::string_view p) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : p) {
      if (c == '/') {
        if (!cur.empty() && cur != ".") parts.push_back(cur);
        cur.clear();
      } else {
        cur += c;
      }
    }
    if (!cur.empty() && cur != ".") parts.push_back(cur);
    return parts;
  };
  auto a = split(path), b = split(start);
  size_t common = 0;
  while (common < a.size() && common < b.size() && a[common] == b[common]) ++common;
  std::string out;
  for (size_t i = common; i < b.size(); ++i) out += out.empty() ? ".." : "/..";
  for (size_t i = common; i < a.size(); ++i) out += (out.empty() ? "" : "/") + a[i];
  return out.empty() ? "." : out;
}

static void XMLCALL on_doctype(void* user, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  XML_StopParser(static_cast<ParseState*>(user)->parser, XML_FALSE);
}

std::vector<DavResponse> parse_dav_multistatus(std::string_view dav_xml,
                                               bool refuse_document_types) {
  ParseState state;
  std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser(XML_ParserCreateNS(nullptr, ' '),
                                                                 XML_ParserFree);
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
  XML_SetUserData(parser.get(), &state);
  XML_SetElementHandler(parser.get(), on_start, on_end);
  XML_SetCharacterDataHandler(parser.get(), on_text);
  // A listing needs no document type: refusing it refuses every entity
  // declaration, and with it entity expansion and external entities.
  if (refuse_document_types) XML_SetStartDoctypeDeclHandler(parser.get(), on_doctype);
  state.parser = parser.get();
  if (XML_Parse(parser.get(), dav_xml.data(), static_cast<int>(dav_xml.size()), 1) ==
      XML_STATUS_ERROR) {
    if (XML_GetErrorCode(parser.get()) == XML_ERROR_ABORTED)
      throw ValueError("Document type declarations are not allowed in WebDAV answers");
    throw ValueError(fmt::format(
        "{}: line {}, column {}", XML_ErrorString(XML_GetErrorCode(parser.get())),
        XML_GetCurrentLineNumber(parser.get()), XML_GetCurrentColumnNumber(parser.get())));
  }
  std::vector<DavResponse> out;
  if (!state.root) return out;
  for (const auto& child : state.root->children) {
    DavResponse r;
    r.is_response = is_dav(*child, "response");
    const auto& kids = child->children;
    if (!kids.empty() && is_dav(*kids[0], "href")) r.href = strip_chars(kids[0]->text, " \t\r\n");
    if (kids.size() >= 2 && is_dav(*kids[1], "propstat")) {
      r.has_propstat = true;
      for (const auto& prop : kids[1]->children) {
        if (!is_dav(*prop, "prop")) continue;
        auto& list = r.props.emplace_back();
        for (const auto& p : prop->children) {
          DavResponse::Property property;
          property.name = p->name.starts_with("DAV: ") ? p->name.substr(5) : "{" + p->name + "}";
          property.text = p->text;
          for (const auto& c : p->children)
            if (is_dav(*c, "collection")) property.collection = true;
          list.push_back(std::move(property));
        }
      }
    }
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<DAVFileInfo> get_file_infos_from_dav_xml(std::string_view dav_xml) {
  std::vector<DAVFileInfo> out;
  for (const auto& response : parse_dav_multistatus(dav_xml, false)) {
    if (!response.is_response) throw ValueError("No valid davxml given");
    if (!response.href || response.href->empty() || !response.has_propstat) continue;
    DAVFileInfo info;
    info.path = rstrip_slash(percent_decode(*response.href));
    if (info.name() == "." || info.name() == "..") continue;
    for (const auto& prop : response.props) {
      for (const auto& p : prop) {
        if (p.name == "getcontenttype" && p.text.find("directory") != std::string::npos)
          info.type = "dir";
        if (p.name == "resourcetype" && p.collection) info.type = "dir";
        if (p.name == "getcontentlength") {
          std::string t(strip_chars(p.text, " \t\r\n"));
          try {
            size_t used = 0;
            info.size = std::stoll(t, &used);
            if (used != t.size()) throw std::invalid_argument(t);
          } catch (const std::logic_error&) {
            throw ValueError(
                fmt::format("invalid literal for int() with base 10: {}", py_repr_string(t)));
          }
        }
      }
    }
    out.push_back(std::move(info));
  }
  return out;
}

std::vector<DAVFileInfo> ServiceClient::webdav_content(const std::string& path,
                                                       bool include_base_path) {
  std::string p = normalized_source(path);
  assert_connected();
  RequestOptions o;
  o.headers = Headers();
  o.headers->add("depth", "1");
  o.allow_status_codes = std::vector<int>{207};
  Response r = raw_request("PROPFIND", percent_encode_path(p == "/" ? p : p + "/"), o);
  log().trace("{}", r.content);
  auto entries = get_file_infos_from_dav_xml(r.content);
  if (!include_base_path) std::erase_if(entries, [&](const DAVFileInfo& e) { return e.path == p; });
  return entries;
}

void ServiceClient::download(const std::string& source, const std::string& destination,
                             bool preserve_source_dir, const ProgressCallback& progress) {
  std::string src = normalized_source(source);
  auto listing = webdav_content(source, /*include_base_path=*/true);
  if (listing.empty()) throw OSError(fmt::format("File/Directory not found: {}", source));
  // The entry that stands for the source is found by its path; only when the
  // server lists none with that path does the first entry stand for it.
  size_t base_idx = 0;
  for (size_t i = 0; i < listing.size(); ++i)
    if (listing[i].path == src) {
      base_idx = i;
      break;
    }
  const DAVFileInfo base = listing[base_idx];
  auto check_name = [](const DAVFileInfo& e) {
    std::string n = e.name();
    if (n.empty() || n.find('\0') != std::string::npos || n == "." || n == "..")
      throw ValueError(fmt::format("Invalid name in listing: {}", py_repr_string(e.path)));
    return n;
  };
  if (base.type == "dir") {
    std::string target =
        preserve_source_dir ? (fs::path(destination) / check_name(base)).string() : destination;
    log().info("Creating directory '{}'", target);
    if (!fs::is_directory(target) && ::mkdir(target.c_str(), 0777) != 0)
      OSError::raise(errno, target);
    std::string names;
    for (const auto& e : listing) names += (names.empty() ? "" : ", ") + py_repr_string(e.name());
    log().debug("Recursing to subpaths [{}] of {}", names, source);
    std::string prefix = rstrip_slash(base.path) + "/";
    for (size_t i = 0; i < listing.size(); ++i) {
      if (i == base_idx) continue;
      const auto& e = listing[i];
      // Only entries strictly below the source: a listing that names the
      // source again or a parent must not recurse.
      if (e.path.size() <= prefix.size() || e.path.compare(0, prefix.size(), prefix) != 0) {
        log().warning("Skipping entry {} outside of {}", py_repr_string(e.path),
                      py_repr_string(base.path));
        continue;
      }
      check_name(e);
      download(e.path, target, true, progress);
    }
    return;
  }
  std::string local = (fs::path(destination) / check_name(base)).string();
  log().info("Downloading '{}' to '{}' (size: {})", base.path, local, base.size);
  assert_connected();
  int fd = ::open(local.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) OSError::raise(errno, local);
  int64_t written = 0;
  try {
    RequestOptions o;
    o.read_timeout = 86400;
    o.long_transfer = true;
    o.sink = [&](std::string_view piece) {
      while (!piece.empty()) {
        ssize_t n = ::write(fd, piece.data(), piece.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) OSError::raise(errno, local);
        piece.remove_prefix(static_cast<size_t>(n));
        written += n;
      }
      if (progress) progress(written, base.size);
    };
    (void)raw_request("GET", percent_encode_path(base.path), o);
  } catch (...) {
    ::close(fd);
    throw;
  }
  if (::close(fd) != 0) OSError::raise(errno, local);
}

void ServiceClient::upload(const std::string& source, const std::string& path,
                           const ProgressCallback& progress) {
  if (fs::is_directory(source)) throw NotImplementedError("Directory upload not supported");
  int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) OSError::raise(errno, source);
  struct stat st {};
  ::fstat(fd, &st);
  int64_t size = st.st_size, position = 0;
  if (progress) progress(0, size);
  try {
    log().info("Uploading '{}' to '{}' (size: {})", source, path, size);
    assert_connected();
    RequestOptions o;
    o.headers = Headers();
    o.headers->add("Content-Type", "binary/octet-stream");
    o.headers->add("Content-Length", std::to_string(size));
    o.write_timeout = 86400;
    o.long_transfer = true;
    o.allow_status_codes = std::vector<int>{200, 201};
    o.body_size = size;
    o.body_reader = [&](char* buf, size_t want) -> size_t {
      ssize_t n;
      do n = ::read(fd, buf, want);
      while (n < 0 && errno == EINTR);
      if (n < 0) OSError::raise(errno, source);
      position += n;
      if (progress) progress(position, size);
      return static_cast<size_t>(n);
    };
    (void)raw_request("PUT", percent_encode_path(path), o);
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
}

void ServiceClient::webdav_delete(const std::string& path) {
  log().info("Deleting '{}'", path);
  assert_connected();
  RequestOptions o;
  o.allow_status_codes = std::vector<int>{204};
  (void)raw_request("DELETE", percent_encode_path(path), o);
}

}  // namespace zorv::service
