#include "bootapp/ui/ui_catalog.h"

#include <memory>

#include "foundation/common/message_catalog.h"
#include "foundation/logging/logger.h"
#include "foundation/threads/mutex.h"

namespace zorv::bootapp {

namespace {

// The catalog of the UI's texts, loaded at first use.
struct Loaded {
  Mutex mutex;
  std::shared_ptr<const MessageCatalog> catalog ZORV_GUARDED_BY(mutex);
};
Loaded& loaded() {
  static Loaded state;
  return state;
}

std::shared_ptr<const MessageCatalog> catalog() {
  Loaded& state = loaded();
  MutexLock lock(state.mutex);
  auto& c = state.catalog;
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
  Loaded& state = loaded();
  MutexLock lock(state.mutex);
  state.catalog.reset();
}

}  // namespace zorv::bootapp
