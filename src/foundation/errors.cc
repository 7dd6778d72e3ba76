#include "foundation/errors.h"

#include <fmt/format.h>

#include <cstring>
#include <functional>
#include <map>

#include "foundation/value.h"

namespace zorv {

const char* Exception::what() const noexcept {
  try {
    what_ = text();
  } catch (...) {
    return message_.c_str();
  }
  return what_.c_str();
}

std::string Exception::debug_form() const {
  if (message_.empty()) return fmt::format("<{}>", class_name());
  return fmt::format("<{}(\"{}\")>", class_name(), message_);
}

std::string OSError::text() const {
  if (errno_ == 0) return message_;
  if (filename_.empty()) return fmt::format("[Errno {}] {}", errno_, message_);
  return fmt::format("[Errno {}] {}: {}", errno_, message_, py_repr_string(filename_));
}

void OSError::raise(int error_number, const std::string& filename) {
  throw OSError(error_number, std::strerror(error_number), filename);
}

std::string ZorvError::text() const {
  if (message_.empty()) return short_description();
  return fmt::format("{}: {}", short_description(), message_);
}

ZorvRpcError::ZorvRpcError(std::string message)
    : ZorvError(std::move(message)), response_(std::make_shared<Value>()) {}

ZorvRpcError::ZorvRpcError(std::string message, const Value& response)
    : ZorvError(std::move(message)), response_(std::make_shared<Value>(response)) {}

const Value& ZorvRpcError::response() const { return *response_; }

ZorvProductOrderingError::ZorvProductOrderingError(std::string message)
    : ZorvError(std::move(message)), requirements_(std::make_shared<Value>(Value::list())) {}

ZorvProductOrderingError::ZorvProductOrderingError(std::string message,
                                                   const Value& problematic_requirements)
    : ZorvError(std::move(message)) {
  if (problematic_requirements.is_list())
    requirements_ =
        std::make_shared<Value>(Value(problematic_requirements.as_list(), ListKind::List));
  else if (!problematic_requirements.truthy())
    requirements_ = std::make_shared<Value>(Value::list());
  else
    requirements_ = std::make_shared<Value>(Value::list({problematic_requirements}));
}

const Value& ZorvProductOrderingError::problematicRequirements() const { return *requirements_; }

std::string ZorvProductOrderingError::text() const {
  if (message_.empty()) return short_description();
  if (requirements_->as_list().empty()) return fmt::format("{}: {}", short_description(), message_);
  return fmt::format("{}: {} ({})", short_description(), message_, requirements_->repr());
}

std::string ZorvProductOrderingError::debug_form() const {
  if (message_.empty() || requirements_->as_list().empty()) return ZorvError::debug_form();
  return fmt::format("<{}(\"{}\", {})>", class_name(), message_, requirements_->repr());
}

const std::vector<std::string_view>& zorv_error_class_names() {
  static const std::vector<std::string_view> names = {
      "ZorvError",
      "ZorvBackupFileError",
      "ZorvBackupFileNotFound",
      "ZorvBackupBackendNotFound",
      "ZorvServiceError",
      "ZorvServiceConnectionRefusedError",
      "ZorvServiceAuthenticationError",
      "ZorvServiceClientCertificateError",
      "ZorvServicePermissionError",
      "ZorvServiceConnectionError",
      "ZorvServiceVerificationError",
      "ZorvServiceTimeoutError",
      "ZorvServiceUnavailableError",
      "ZorvBadRpcError",
      "ZorvRpcError",
      "ZorvProductOrderingError",
      "BackendError",
      "BackendIOError",
      "BackendUnableToConnectError",
      "BackendConfigurationError",
      "BackendReferentialIntegrityError",
      "BackendBadValueError",
      "BackendMissingDataError",
      "BackendTemporaryError",
      "BackendUnaccomplishableError",
      "LicenseConfigurationError",
      "LicenseMissingError",
      "RepositoryError",
  };
  return names;
}

std::exception_ptr make_exception(std::string_view class_name, std::string message) {
  using Factory = std::function<std::exception_ptr(std::string)>;
#define ZORV_FACTORY(Name)                                                           \
  {                                                                                  \
#Name, [](std::string m) { return std::make_exception_ptr(Name(std::move(m))); } \
  }
  static const std::map<std::string, Factory, std::less<>> factories = {
      ZORV_FACTORY(Exception),
      ZORV_FACTORY(ValueError),
      ZORV_FACTORY(TypeError),
      ZORV_FACTORY(LookupError),
      ZORV_FACTORY(KeyError),
      ZORV_FACTORY(IndexError),
      ZORV_FACTORY(RuntimeError),
      ZORV_FACTORY(NotImplementedError),
      ZORV_FACTORY(TimeoutError),
      ZORV_FACTORY(AttributeError),
      ZORV_FACTORY(PermissionError),
      ZORV_FACTORY(OSError),
      ZORV_FACTORY(ZorvError),
      ZORV_FACTORY(ZorvBackupFileError),
      ZORV_FACTORY(ZorvBackupFileNotFound),
      ZORV_FACTORY(ZorvBackupBackendNotFound),
      ZORV_FACTORY(ZorvServiceError),
      ZORV_FACTORY(ZorvServiceConnectionRefusedError),
      ZORV_FACTORY(ZorvServiceAuthenticationError),
      ZORV_FACTORY(ZorvServiceClientCertificateError),
      ZORV_FACTORY(ZorvServicePermissionError),
      ZORV_FACTORY(ZorvServiceConnectionError),
      ZORV_FACTORY(ZorvServiceVerificationError),
      ZORV_FACTORY(ZorvServiceTimeoutError),
      ZORV_FACTORY(ZorvServiceUnavailableError),
      ZORV_FACTORY(ZorvBadRpcError),
      ZORV_FACTORY(ZorvRpcError),
      ZORV_FACTORY(ZorvProductOrderingError),
      ZORV_FACTORY(BackendError),
      ZORV_FACTORY(BackendIOError),
      ZORV_FACTORY(BackendUnableToConnectError),
      ZORV_FACTORY(BackendConfigurationError),
      ZORV_FACTORY(BackendReferentialIntegrityError),
      ZORV_FACTORY(BackendBadValueError),
      ZORV_FACTORY(BackendMissingDataError),
      ZORV_FACTORY(BackendTemporaryError),
      ZORV_FACTORY(BackendUnaccomplishableError),
      ZORV_FACTORY(LicenseConfigurationError),
      ZORV_FACTORY(LicenseMissingError),
      ZORV_FACTORY(RepositoryError),
      ZORV_FACTORY(CanceledException),
      ZORV_FACTORY(CommandNotFoundException),
  };
#undef ZORV_FACTORY
  auto it = factories.find(class_name);
  if (it == factories.end()) return std::make_exception_ptr(RuntimeError(std::move(message)));
  return it->second(std::move(message));
}

void rethrow_with_context(std::string_view context) {
  try {
    throw;
  } catch (const Exception& e) {
    std::exception_ptr copy = e.clone();
    try {
      std::rethrow_exception(copy);
    } catch (Exception& c) {
      c.message_ =
          c.message_.empty() ? std::string(context) : fmt::format("{}: {}", context, c.message_);
      throw;
    }
  } catch (const std::exception& e) {
    throw RuntimeError(fmt::format("{}: {}", context, e.what()));
  }
}

}  // namespace zorv
