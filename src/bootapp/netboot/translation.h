// The flow's translation `_`: texts through the message catalog of the
// domain "zorv-linux-bootimage". The catalog is loaded once during the
// flow's set-up; until then, and when loading fails, texts come back
// unchanged. Safe from any thread after set-up.
#pragma once

#include <string>
#include <string_view>

namespace zorv::bootapp {

// The directory holding the flow's catalogs: the catalog-directory override
// when one is set, else the installed "zorvbootimage_data/locale".
std::string flow_catalog_directory();
// Loads the catalog for the languages the environment names. A failure is
// logged at debug as "Failed to load locale from %s: %s" and leaves the
// identity translation.
void load_flow_catalog();
// The translation of `text`.
std::string _(std::string_view text);
// Marks a text kept in a table for the catalog; it is translated (`_`)
// where it is shown.
constexpr const char* N_(const char* text) { return text; }

}  // namespace zorv::bootapp
