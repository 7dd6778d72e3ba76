// Translation of user-visible texts through compiled message catalogs (.mo
// files written by msgfmt), read by this program itself: a boot image has no
// generated locales, so the C library's gettext would not translate.
//
// The language list comes from the environment the way Python's gettext
// chooses it: the first of LANGUAGE, LC_ALL, LC_MESSAGES and LANG that is set
// and not empty, split at ":"; "C" ends the list. A catalog of a domain lives
// at <directory>/<language>/LC_MESSAGES/<domain>.mo; the catalogs of several
// languages are chained, so a text missing in the first is looked up in the
// next. Catalogs are immutable once loaded: safe from any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zorv {

class MessageCatalog {
 public:
  // The identity translation.
  MessageCatalog() = default;
  // Reads one .mo file. Throws OSError when it cannot be read and ValueError
  // when it is no message catalog (bad magic, offsets outside the file).
  static MessageCatalog from_file(const std::string& path);
  // Parses the bytes of a .mo file (ValueError as above).
  static MessageCatalog from_bytes(std::string_view data);

  // The translation of `msgid`, or `msgid` itself when no catalog of the
  // chain has one. Plural and context entries are not used by gettext.
  std::string gettext(std::string_view msgid) const;
  // Adds a catalog consulted for texts this one lacks.
  void add_fallback(std::shared_ptr<const MessageCatalog> fallback);
  // The header entry's "charset" (lower case), "" when none was given.
  const std::string& charset() const { return charset_; }
  size_t size() const { return messages_.size(); }

 private:
  std::unordered_map<std::string, std::string> messages_;
  std::string charset_;
  std::shared_ptr<const MessageCatalog> fallback_;
};

// The languages to look for, from the environment (see the file comment),
// each expanded into its more general forms ("de_DE.UTF-8@euro", ...,
// "de_DE", "de"), most specific first, without duplicates.
std::vector<std::string> catalog_languages();
// The same for an explicit list (tests).
std::vector<std::string> expand_languages(const std::vector<std::string>& languages);

// The catalogs of `domain` for `languages` found below `directory`, chained in
// order. Throws OSError (errno ENOENT) naming the domain when none exists.
MessageCatalog load_message_catalog(const std::string& directory, const std::string& domain,
                                    const std::vector<std::string>& languages);

// Where installed programs keep the catalogs of their domains: the program's
// data directory ("/usr/share/zorvmain"), then "<folder>/locale".
std::string installed_catalog_directory(std::string_view data_folder);
// A directory holding the catalogs of every domain, used instead of the
// installed ones (tests and the build tree); nothing restores the default.
void set_catalog_directory(std::optional<std::string> directory);
std::optional<std::string> catalog_directory_override();

}  // namespace zorv
