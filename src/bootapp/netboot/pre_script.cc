#include "bootapp/netboot/pre_script.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "bootapp/netboot/boot_paths.h"
#include "bootapp/netboot/boot_tls.h"
#include "bootapp/netboot/flow_constants.h"
#include "bootapp/netboot/flow_state.h"
#include "bootapp/netboot/program_box.h"
#include "bootapp/netboot/tftp_client.h"
#include "bootapp/netboot/translation.h"
#include "bootapp/netboot/url_parts.h"
#include "bootapp/ui/ui.h"
#include "foundation/errors.h"
#include "foundation/logging/logger.h"
#include "foundation/text/ascii.h"
#include "foundation/text/text_file.h"
#include "system/process/execute.h"

namespace zorv::bootapp {

namespace {

logging::Logger& logger() { return logging::get_logger(kFlowLoggerName); }

constexpr int kTftpTimeoutSeconds = 30;

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

std::string cmdline_value(const FlowState& state, std::string_view key) {
  Value cmdline = state.get("cmdline");
  if (!cmdline.is_map()) return {};
  const Value* v = cmdline.as_map().get(key);
  return v && v->is_string() ? v->as_string() : std::string();
}

// A file created exclusively beside `target`, removed again unless kept.
class TempTarget {
 public:
  explicit TempTarget(const std::string& target) : path_(target + ".XXXXXX") {
    int fd = ::mkstemp(path_.data());
    if (fd < 0) OSError::raise(errno, path_);
    ::close(fd);
  }
  ~TempTarget() {
    if (!kept_) ::unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }
  void keep_as(const std::string& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) OSError::raise(errno, target);
    kept_ = true;
  }

 private:
  std::string path_;
  bool kept_ = false;
};

// Fetches `url` into the target; false (after the error line) when nothing
// was fetched.
bool fetch(const std::string& url, const std::string& target) {
  PreScriptSource source = pre_script_source(url);
  switch (source.kind) {
    case PreScriptSource::kBadTftp:
      logger().error("preExecuteScript: given url is not correct, please check your settings.");
      return false;
    case PreScriptSource::kUnsupported:
      logger().error(
          "Not Supported pre-execute attribute: '{}', supported modes are: tftp://... or "
          "http://...",
          url);
      return false;
    case PreScriptSource::kTftp:
    case PreScriptSource::kHttp:
      break;
  }
  try {
    TempTarget temp(target);
    if (source.kind == PreScriptSource::kTftp) {
      logger().info("Connecting to tftpserver '{}:{}'", source.host, source.port);
      logger().info("Trying to load '{}' to '{}'", source.file, target);
      tftp_fetch(source.host, source.port, source.file, temp.path(), kTftpTimeoutSeconds);
    } else {
      logger().info("Trying to download preExecuteScript Script: '{}'", url);
      (void)system::execute_argv(wget_argv(url, temp.path(), boot_tls()));
    }
    temp.keep_as(target);
    return true;
  } catch (const std::exception& e) {
    logger().error("Failed to fetch pre-script '{}': {}", url, e.what());
    return false;
  }
}

}  // namespace

PreScriptSource pre_script_source(const std::string& url) {
  PreScriptSource source;
  if (starts_with(url, "tftp://")) {
    std::vector<std::string> parts = internal::split(url.substr(7), '/');
    if (parts.size() < 3) {
      source.kind = PreScriptSource::kBadTftp;
      return source;
    }
    UrlParts host = split_url("tftp://" + parts[0]);
    source.kind = PreScriptSource::kTftp;
    source.host = host.host;
    source.port = host.port.value_or(69);
    parts.erase(parts.begin());
    for (size_t i = 0; i < parts.size(); ++i) source.file += (i ? "/" : "") + parts[i];
    return source;
  }
  if (starts_with(url, "http://") || starts_with(url, "https://"))
    source.kind = PreScriptSource::kHttp;
  return source;
}

void run_pre_script(FlowState& state, UI& ui) {
  std::string url = cmdline_value(state, "pre-execute");
  bool in_flow = false;
  if (url.empty()) {
    url = cmdline_value(state, "pre-script");
    std::string last = url.substr(url.rfind('/') == std::string::npos ? 0 : url.rfind('/') + 1);
    in_flow = last.size() >= 3 && ascii_lower(last.substr(last.size() - 3)) == ".py";
  }
  if (url.empty()) return;
  logger().info("PreExecute-Script: '{}' was given.", url);
  const std::string& target = boot_paths().pre_script;
  // A script left from an earlier run must never be taken for this one's.
  if (::unlink(target.c_str()) != 0 && errno != ENOENT) {
    logger().error("Failed to remove the old pre-script {}: {}", target, std::strerror(errno));
    return;
  }
  if (!fetch(url, target)) return;
  try {
    std::shared_ptr<MessageBox> box = ui.createMessageBox(-1, -1, _("Executing preScript"));
    box->show();
    if (::chmod(target.c_str(), 0755) != 0) OSError::raise(errno, target);
    if (in_flow) {
      state.set_message_box(box);
      state.run_python_file(target);
    } else {
      run_program_into_box(target, *box);
    }
  } catch (const std::exception& e) {
    logger().error("Failed to execute pre-script '{}': {}", url, e.what());
  }
}

}  // namespace zorv::bootapp
