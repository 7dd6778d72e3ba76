#include "bootapp/ui/ui_catalog.h"

#include <memory>
#include <mutex>

#include "foundation/common/message_catalog.h"
#include "foundation/logging/logger.h"

namespace zorv::bootapp {

namespace {

std::mutex& catalog_mutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<const MessageCatalog>& loaded() {
  static std::shared_ptr<const MessageCatalog> catalog;
  return catalog;
}

std::shared_ptr<const MessageCatalog> catalog() {
  std::lock_guard lock(catalog_mutex());
  auto& c = loaded();
  if (c) return c;
  std::string directory =
      catalog_directory_override().value_or(installed_catalog_directory("zorv-lib_data"));
  try {
    c = std::make_shared<const MessageCatalog>(
        load_message_catalog(directory, kUiDomain, catalog_languages()));
  } catch (const std::exception& e) {
    logging::get_logger("zorv.general")
        .debug("Failed to load locale from {}: {}", directory, e.what());
    c = std::make_shared<const MessageCatalog>();
  }
  return c;
}

}  // namespace

std::string ui_gettext(std::string_view msgid) { return catalog()->gettext(msgid); }

void reset_ui_catalog() {
  std::lock_guard lock(catalog_mutex());
  loaded().reset();
}

}  // namespace zorv::bootapp
