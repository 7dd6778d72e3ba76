#include "bootapp/netboot/translation.h"

#include <atomic>
#include <exception>
#include <memory>

#include "bootapp/netboot/flow_constants.h"
#include "foundation/common/message_catalog.h"
#include "foundation/logging/logger.h"

namespace zorv::bootapp {

namespace {

std::atomic<std::shared_ptr<const MessageCatalog>>& flow_catalog() {
  static std::atomic<std::shared_ptr<const MessageCatalog>> catalog;
  return catalog;
}

}  // namespace

std::string flow_catalog_directory() {
  return catalog_directory_override().value_or(installed_catalog_directory(kCatalogDataFolder));
}

void load_flow_catalog() {
  std::string directory = flow_catalog_directory();
  try {
    auto catalog = std::make_shared<const MessageCatalog>(
        load_message_catalog(directory, std::string(kCatalogDomain), catalog_languages()));
    flow_catalog().store(std::move(catalog));
  } catch (const std::exception& e) {
    logging::get_logger(kFlowLoggerName)
        .debug("Failed to load locale from {}: {}", directory, e.what());
  }
}

std::string _(std::string_view text) {
  auto catalog = flow_catalog().load();
  return catalog ? catalog->gettext(text) : std::string(text);
}

}  // namespace zorv::bootapp
