#include <fmt/format.h>

#include <cctype>

#include "depot/file_repository.h"
#include "depot/http_repository.h"
#include "depot/path_text.h"
#include "depot/repository.h"
#include "foundation/errors.h"
#include "foundation/force/force.h"

namespace zorv::depot {

std::unique_ptr<Repository> getRepository(const Value& url, const RepositoryOptions& options) {
  std::string text = forceUnicode(url);
  std::string low = lower_ascii(text);
  auto starts = [&](std::string_view prefix) { return low.starts_with(prefix); };
  if (starts("file://")) return std::make_unique<FileRepository>(url, options);
  if (starts("http://") || starts("https://"))
    return std::make_unique<HTTPRepository>(url, options);
  if (starts("webdav://") || starts("webdavs://"))
    return std::make_unique<WebDAVRepository>(url, options);
  if (starts("smb://") || starts("cifs://")) return std::make_unique<CIFSRepository>(url, options);
  throw RepositoryError(fmt::format("Repository url '{}' not supported", text));
}

}  // namespace zorv::depot
