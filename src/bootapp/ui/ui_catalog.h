// The texts of the text UI in the person's language: the catalog of the
// domain "zorv-lib", loaded on first use from the catalog directory override
// or from "<program data>/zorv-lib_data/locale". Safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace zorv::bootapp {

inline constexpr const char* kUiDomain = "zorv-lib";

// The translation of `msgid`, or `msgid` when there is none.
std::string ui_gettext(std::string_view msgid);
// Forgets the loaded catalog, so the next text loads it again (tests that
// change the language or the directory).
void reset_ui_catalog();

}  // namespace zorv::bootapp
