#include "foundation/logging/log_exception.h"

#include <cxxabi.h>
#include <errno.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <typeinfo>

#include "foundation/errors.h"
#include "foundation/logging/levels.h"
#include "foundation/logging/record.h"
#include "foundation/logging/registry.h"
#include "foundation/logging/secret_filter.h"
#include "foundation/process/environment.h"
#include "foundation/threads/mutex.h"

namespace zorv::logging {

namespace {

Mutex g_file_mutex;
int g_report_fd ZORV_GUARDED_BY(g_file_mutex) = -1;
std::string g_report_path ZORV_GUARDED_BY(g_file_mutex);
thread_local bool t_reporting = false;

std::string demangled(const std::type_info& type) {
  int status = 0;
  char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string out = status == 0 && name ? name : type.name();
  std::free(name);
  return out;
}

void write_fd(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

// The process's own report file: a fresh name, created exclusively with mode
// 0600, so no one can point it elsewhere beforehand.
void append_to_report_file(std::string_view text) {
  MutexLock lock(g_file_mutex);
  if (g_report_fd < 0) {
    std::string dir = get_environment_variable("TMPDIR").value_or("");
    std::string name =
        fmt::format("{}/log_exception_{}_XXXXXX.txt", dir.empty() ? "/tmp" : dir, ::getpid());
    int fd = ::mkostemps(name.data(), 4, O_APPEND | O_CLOEXEC);
    if (fd < 0) return;
    ::fchmod(fd, 0600);
    g_report_fd = fd;
    g_report_path = name;
  }
  write_fd(g_report_fd, text);
}

std::string record_fields(const LogRecord& r) {
  return fmt::format(
      "{{'name': {}, 'levelno': {}, 'levelname': {}, 'pathname': {}, 'filename': {}, "
      "'lineno': {}, 'funcName': {}, 'msg': {}, 'created': {:.6f}, 'thread': {}, "
      "'process': {}, 'exc_text': {}}}",
      py_repr_string(r.name), r.levelno, py_repr_string(level_name(r.levelno)),
      py_repr_string(r.pathname), py_repr_string(r.filename()), r.lineno,
      py_repr_string(r.func_name), py_repr_string(r.message),
      static_cast<double>(r.created_ns) / 1e9, r.thread, r.process,
      r.trace.empty() ? std::string("None") : py_repr_string(r.trace));
}

}  // namespace

FailureInfo failure_info(std::exception_ptr error) {
  FailureInfo info;
  try {
    if (error) std::rethrow_exception(error);
    info.kind = "Exception";
    info.message = "unknown failure";
  } catch (const DescribedFailure& e) {
    info = e.info();
  } catch (const OSError& e) {
    info.kind = e.class_name();
    info.message = e.what();
    info.error_number = e.error_number();
    info.filename = e.filename();
  } catch (const Exception& e) {
    info.kind = e.class_name();
    info.message = e.what();
  } catch (const std::exception& e) {
    info.kind = demangled(typeid(e));
    info.message = e.what();
  } catch (...) {
    info.kind = "Exception";
    info.message = "unknown failure";
  }
  return info;
}

std::string log_exception_report(const FailureInfo& failure, const LogRecord* record) {
  std::string out = "Logging error:\n";
  if ((failure.error_number == EACCES || failure.error_number == EPERM) &&
      !failure.filename.empty()) {
    struct stat st {};
    if (::stat(failure.filename.c_str(), &st) == 0) {
      out += fmt::format("File permissions: 0o{:o}, owner: {}, group: {}\n", st.st_mode & 07777,
                         st.st_uid, st.st_gid);
      out += fmt::format("Process uid: {}, gid: {}\n", ::geteuid(), ::getegid());
    }
  }
  out += "Traceback (most recent call last):\n";
  if (!failure.trace.empty()) {
    out += failure.trace;
    if (out.back() != '\n') out += '\n';
  }
  out += fmt::format("{}: {}\n", failure.kind, failure.message);
  if (record) {
    out += "record: " + record_fields(*record) + "\n";
  } else if (!failure.record_text.empty()) {
    out += "record: " + failure.record_text + "\n";
  }
  return out;
}

void handle_log_exception(const FailureInfo& failure, const LogRecord* record, bool to_stderr,
                          bool temp_file, bool log) noexcept {
  if (t_reporting) return;  // a failure while reporting a failure stays silent
  t_reporting = true;
  try {
    std::string report = log_exception_report(failure, record);
    secret_filter().mask(report);
    if (to_stderr) write_fd(2, report);
    if (temp_file) append_to_report_file(report);
    if (log) {
      if (!report.empty() && report.back() == '\n') report.pop_back();
      LoggerRegistry::root().log(ERROR, report);
    }
  } catch (...) {
  }
  t_reporting = false;
}

void handle_log_exception(std::exception_ptr error, const LogRecord* record, bool to_stderr,
                          bool temp_file, bool log) noexcept {
  try {
    handle_log_exception(failure_info(error), record, to_stderr, temp_file, log);
  } catch (...) {
  }
}

std::string log_exception_file() {
  MutexLock lock(g_file_mutex);
  return g_report_path;
}

}  // namespace zorv::logging
