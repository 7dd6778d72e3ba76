// The exception classes of the whole tree: the standard kinds scripts expect
// (ValueError, TypeError, KeyError, OSError, ...) and the ZorvError family with
// its short descriptions. Every class maps one to one to a Python exception
// class of the same name and hierarchy (see src/python/bind_errors.cc).
// Exceptions are immutable after construction and safe to pass between threads.
#pragma once

#include <cerrno>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/value.h"

namespace zorv {

// Rethrows the current exception after putting "<context>: " in front of its
// message, keeping its class and fields (errno, status code, ...); anything
// not of this family becomes a RuntimeError. Call only inside a catch block.
// For the kinds whose text is the message alone (RuntimeError, ValueError,
// CanceledException, ...) the text is "<context>: <inner text>".
[[noreturn]] void rethrow_with_context(std::string_view context);

// Root of every exception this project throws. `message()` is the raw message,
// `what()` the text form that logs and users see.
class Exception : public std::exception {
 public:
  explicit Exception(std::string message = {}) : message_(std::move(message)) {}
  const char* what() const noexcept override;
  const std::string& message() const noexcept { return message_; }
  // The class name as scripts see it ("ValueError", "BackendIOError", ...).
  virtual const char* class_name() const noexcept { return "Exception"; }
  // "<Class("message")>" or "<Class>".
  virtual std::string debug_form() const;
  // A copy of the same dynamic type, for rethrowing on another thread.
  virtual std::exception_ptr clone() const { return std::make_exception_ptr(*this); }
  [[noreturn]] virtual void rethrow() const { throw *this; }

  // An opaque handle on the script-side exception object this error was made
  // from, so that it reaches a script again as the very same object.
  std::shared_ptr<void> origin;

 protected:
  friend void rethrow_with_context(std::string_view context);
  virtual std::string text() const { return message_; }
  std::string message_;

 private:
  mutable std::string what_;
};

#define ZORV_EXCEPTION_BODY(Name, Base)                                                \
 public:                                                                               \
  using Base::Base;                                                                    \
  const char* class_name() const noexcept override { return #Name; }                   \
  std::exception_ptr clone() const override { return std::make_exception_ptr(*this); } \
  [[noreturn]] void rethrow() const override { throw *this; }

// Standard kinds. Their text form is the message alone.
class ValueError : public Exception {
  ZORV_EXCEPTION_BODY(ValueError, Exception)
};
class TypeError : public Exception {
  ZORV_EXCEPTION_BODY(TypeError, Exception)
};
class LookupError : public Exception {
  ZORV_EXCEPTION_BODY(LookupError, Exception)
};
class KeyError : public LookupError {
  ZORV_EXCEPTION_BODY(KeyError, LookupError)
};
class IndexError : public LookupError {
  ZORV_EXCEPTION_BODY(IndexError, LookupError)
};
class RuntimeError : public Exception {
  ZORV_EXCEPTION_BODY(RuntimeError, Exception)
};
class NotImplementedError : public RuntimeError {
  ZORV_EXCEPTION_BODY(NotImplementedError, RuntimeError)
};
class TimeoutError : public Exception {
  ZORV_EXCEPTION_BODY(TimeoutError, Exception)
};
class AttributeError : public Exception {
  ZORV_EXCEPTION_BODY(AttributeError, Exception)
};
class PermissionError : public Exception {
  ZORV_EXCEPTION_BODY(PermissionError, Exception)
};
class FileNotFoundError;

// An operating-system failure with its errno and, where known, the path.
class OSError : public Exception {
 public:
  OSError(int error_number, std::string message, std::string filename = {})
      : Exception(std::move(message)), errno_(error_number), filename_(std::move(filename)) {}
  explicit OSError(std::string message) : Exception(std::move(message)) {}
  const char* class_name() const noexcept override { return "OSError"; }
  std::exception_ptr clone() const override { return std::make_exception_ptr(*this); }
  [[noreturn]] void rethrow() const override { throw *this; }
  int error_number() const noexcept { return errno_; }
  const std::string& filename() const noexcept { return filename_; }
  // Throws the OSError for `error_number` as Python would word it:
  // "[Errno 2] No such file or directory: 'path'".
  [[noreturn]] static void raise(int error_number, const std::string& filename = {});

 protected:
  std::string text() const override;

 private:
  int errno_ = 0;
  std::string filename_;
};

// Root of the system's own family: text is "<short description>: <message>".
class ZorvError : public Exception {
 public:
  using Exception::Exception;
  const char* class_name() const noexcept override { return "ZorvError"; }
  std::exception_ptr clone() const override { return std::make_exception_ptr(*this); }
  [[noreturn]] void rethrow() const override { throw *this; }
  virtual const char* short_description() const noexcept { return "Zorv error"; }

 protected:
  std::string text() const override;
};

#define ZORV_FAMILY_ERROR(Name, Base, Description)                                  \
  class Name : public Base {                                                        \
    ZORV_EXCEPTION_BODY(Name, Base)                                                 \
    const char* short_description() const noexcept override { return Description; } \
  };

ZORV_FAMILY_ERROR(ZorvBackupFileError, ZorvError, "Zorv backup file error")
ZORV_FAMILY_ERROR(ZorvBackupFileNotFound, ZorvBackupFileError, "Zorv backup file not found")
ZORV_FAMILY_ERROR(ZorvBackupBackendNotFound, ZorvBackupFileError,
                  "Zorv backend not found in backup")

// Failed service responses: the HTTP status and body where there was one.
class ZorvServiceError : public ZorvError {
 public:
  explicit ZorvServiceError(std::string message = {}, std::optional<int> status_code = {},
                            std::optional<std::string> content = {})
      : ZorvError(std::move(message)), status_code(status_code), content(std::move(content)) {}
  const char* class_name() const noexcept override { return "ZorvServiceError"; }
  std::exception_ptr clone() const override { return std::make_exception_ptr(*this); }
  [[noreturn]] void rethrow() const override { throw *this; }
  const char* short_description() const noexcept override { return "Zorv service error"; }
  std::optional<int> status_code;
  std::optional<std::string> content;
};

ZORV_FAMILY_ERROR(ZorvServiceConnectionRefusedError, ZorvServiceError,
                  "Zorv service connection refused error")
ZORV_FAMILY_ERROR(ZorvServiceAuthenticationError, ZorvServiceError,
                  "Zorv service authentication error")
ZORV_FAMILY_ERROR(ZorvServiceClientCertificateError, ZorvServiceAuthenticationError,
                  "Zorv service client certificate error")
ZORV_FAMILY_ERROR(ZorvServicePermissionError, ZorvServiceError, "Zorv service permission error")
ZORV_FAMILY_ERROR(ZorvServiceConnectionError, ZorvServiceError, "Zorv service connection error")
ZORV_FAMILY_ERROR(ZorvServiceVerificationError, ZorvServiceConnectionError,
                  "Zorv service verification error")
ZORV_FAMILY_ERROR(ZorvServiceTimeoutError, ZorvServiceConnectionError, "Zorv service timeout error")

// HTTP 503: `until` is the monotonic time (seconds) from which the service may
// be asked again.
class ZorvServiceUnavailableError : public ZorvServiceConnectionError {
 public:
  explicit ZorvServiceUnavailableError(std::string message = {},
                                       std::optional<int> status_code = {},
                                       std::optional<std::string> content = {},
                                       std::optional<double> until = {})
      : ZorvServiceConnectionError(std::move(message), status_code, std::move(content)),
        until(until) {}
  const char* class_name() const noexcept override { return "ZorvServiceUnavailableError"; }
  std::exception_ptr clone() const override { return std::make_exception_ptr(*this); }
  [[noreturn]] void rethrow() const override { throw *this; }
  const char* short_description() const noexcept override {
    return "Zorv service unavailable error";
  }
  std::optional<double> until;
};

// Second names: the same classes.
using BackendAuthenticationError = ZorvServiceAuthenticationError;
using BackendPermissionDeniedError = ZorvServicePermissionError;

ZORV_FAMILY_ERROR(ZorvBadRpcError, ZorvError, "Zorv bad rpc error")

// A JSON-RPC reply that failed; `response` is the reply map, or null.
class ZorvRpcError : public ZorvError {
 public:
  explicit ZorvRpcError(std::string message = {});
  ZorvRpcError(std::string message, const Value& response);
  const char* class_name() const noexcept override { return "ZorvRpcError"; }
  std::exception_ptr clone() const override { return std::make_exception_ptr(*this); }
  [[noreturn]] void rethrow() const override { throw *this; }
  const char* short_description() const noexcept override { return "Zorv rpc error"; }
  // Null when there is no response.
  const Value& response() const;

 private:
  std::shared_ptr<const Value> response_;
};

// Ordering requirements that cannot be met; the list holds ints or texts.
class ZorvProductOrderingError : public ZorvError {
 public:
  explicit ZorvProductOrderingError(std::string message = {});
  ZorvProductOrderingError(std::string message, const Value& problematic_requirements);
  const char* class_name() const noexcept override { return "ZorvProductOrderingError"; }
  std::exception_ptr clone() const override { return std::make_exception_ptr(*this); }
  [[noreturn]] void rethrow() const override { throw *this; }
  const char* short_description() const noexcept override {
    return "A condition for ordering cannot be fulfilled";
  }
  std::string debug_form() const override;
  // Always a list (empty when none was given).
  const Value& problematicRequirements() const;

 protected:
  std::string text() const override;

 private:
  std::shared_ptr<const Value> requirements_;
};

ZORV_FAMILY_ERROR(BackendError, ZorvError, "Backend error")
ZORV_FAMILY_ERROR(BackendIOError, ZorvError, "Backend I/O error")
ZORV_FAMILY_ERROR(BackendUnableToConnectError, BackendIOError, "Backend I/O error")
ZORV_FAMILY_ERROR(BackendConfigurationError, ZorvError, "Backend configuration error")
ZORV_FAMILY_ERROR(BackendReferentialIntegrityError, ZorvError,
                  "Backend referential integrity error")
ZORV_FAMILY_ERROR(BackendBadValueError, ZorvError, "Backend bad value error")
ZORV_FAMILY_ERROR(BackendMissingDataError, ZorvError, "Backend missing data error")
ZORV_FAMILY_ERROR(BackendTemporaryError, ZorvError, "Backend temporary error")
ZORV_FAMILY_ERROR(BackendUnaccomplishableError, ZorvError, "Backend unaccomplishable error")
ZORV_FAMILY_ERROR(LicenseConfigurationError, ZorvError, "License configuration error")
ZORV_FAMILY_ERROR(LicenseMissingError, ZorvError, "License missing error")
ZORV_FAMILY_ERROR(RepositoryError, ZorvError, "Repository error")

// Outside the family: a user cancelled a dialog. Text is the message alone.
class CanceledException : public Exception {
  ZORV_EXCEPTION_BODY(CanceledException, Exception)
  static constexpr const char* ExceptionShortDescription = "CanceledException";
};

// Outside the family: an external program is missing.
class CommandNotFoundException : public RuntimeError {
  ZORV_EXCEPTION_BODY(CommandNotFoundException, RuntimeError)
};

// Names of the family in the order scripts list them, for bindings and tests.
const std::vector<std::string_view>& zorv_error_class_names();

// Builds the exception of class `class_name` (any name above, the standard
// kinds included) with `message`; unknown names give a RuntimeError.
std::exception_ptr make_exception(std::string_view class_name, std::string message);

}  // namespace zorv
