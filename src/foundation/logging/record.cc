#include "foundation/logging/record.h"

namespace zorv::logging {

std::string_view LogRecord::filename() const {
  size_t slash = pathname.rfind('/');
  return slash == std::string_view::npos ? pathname : pathname.substr(slash + 1);
}

std::string_view LogRecord::module() const {
  std::string_view base = filename();
  size_t dot = base.rfind('.');
  return dot == std::string_view::npos ? base : base.substr(0, dot);
}

}  // namespace zorv::logging
