// Reporter of failures inside logging itself (a handler that cannot write, an
// observer that throws). Never throws. The report is masked like every line.
#pragma once

#include <exception>
#include <string>

namespace zorv::logging {

struct LogRecord;

// What a report says about the failure.
struct FailureInfo {
  std::string kind;     // "OSError", "ValueError", ...
  std::string message;  // the failure text
  std::string trace;    // lines after "Traceback (most recent call last):"
  int error_number = 0;
  std::string filename;     // file named by an OSError
  std::string record_text;  // the record's fields, when the record is no LogRecord
};

// A failure described elsewhere (a script's exception with its traceback),
// thrown so that the reporter shows it as it is.
class DescribedFailure : public std::exception {
 public:
  explicit DescribedFailure(FailureInfo info) : info_(std::move(info)) {}
  const char* what() const noexcept override { return info_.message.c_str(); }
  const FailureInfo& info() const { return info_; }

 private:
  FailureInfo info_;
};
FailureInfo failure_info(std::exception_ptr error);

// The report text: "Logging error:", permission details for EACCES/EPERM
// on a file that can be examined, the trace, "<kind>: <message>", and the
// record's fields when given.
std::string log_exception_report(const FailureInfo& failure, const LogRecord* record = nullptr);

// Writes the masked report to standard error, to the process's private report
// file in the temporary directory (created once, exclusively, mode 0600:
// "log_exception_<pid>_XXXXXX.txt") and/or to the root logger at ERROR.
void handle_log_exception(const FailureInfo& failure, const LogRecord* record = nullptr,
                          bool to_stderr = true, bool temp_file = false, bool log = false) noexcept;
void handle_log_exception(std::exception_ptr error, const LogRecord* record = nullptr,
                          bool to_stderr = true, bool temp_file = false, bool log = false) noexcept;
// Path of the report file once one was written, else empty.
std::string log_exception_file();

}  // namespace zorv::logging
