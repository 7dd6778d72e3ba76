// tar and cpio archives, plain or compressed with gzip (pigz when usable),
// bzip2 or zstd, always handled by the external tools joined with pipes:
// listing, extraction and creation, with an optional progress subject that
// follows the tools' verbose output. An archive object belongs to one caller
// at a time; the tool-availability answers are process-wide.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/subjects/subjects.h"

namespace zorv::formats {

// The type of an existing file by its first bytes: ".zst", ".gz", ".bzip2",
// ".cpio" or ".tar". Throws NotImplementedError for anything else and
// OSError when the file cannot be read.
std::string getFileType(const std::string& filename);

// Whether gzip work goes through pigz (allowed by the main configuration
// file and at least version 2.2.3), and whether zstd runs. Computed once per
// process. The pigz check re-raises errors of an invalid configuration file.
bool pigz_usable();
bool zstd_available();
// Forgets both answers (tests only).
void reset_archive_tool_cache();
// The main configuration file the pigz check reads (tests only; empty for
// the default).
void set_pigz_config_file(const std::string& path);

// One member as the safety check sees it: the name, and whether it is a
// symbolic link (known for cpio listings only).
struct ArchiveMember {
  std::string name;
  bool link = false;
};

class BaseArchive {
 public:
  using ProgressPtr = std::shared_ptr<ProgressSubject>;
  virtual ~BaseArchive() = default;

  const std::string& getFilename() const { return filename_; }
  // "gzip", "bzip2", "zstd", or empty for none.
  const std::string& compression() const { return compression_; }
  const ProgressPtr& progressSubject() const { return progress_; }
  virtual const char* format() const = 0;

  // Member names in archive order. Throws RuntimeError "Failed to get
  // archive content '<file>': <error>".
  std::vector<std::string> content();
  // Extracts every member, or those matching one of `patterns` ("*" stands
  // for any text; searched anywhere in the name), into `targetPath`. Members
  // with absolute names or ".." parts, and members below a link of the same
  // archive, are refused before anything is written. Throws RuntimeError
  // "Failed to extract archive '<file>': <error>".
  void extract(const std::string& targetPath = ".",
               const std::optional<std::vector<std::string>>& patterns = std::nullopt);
  // Writes the archive from `fileList`, names stored relative to `baseDir`.
  // Throws RuntimeError "Failed to create archive '<file>': <error>".
  void create(const std::vector<std::string>& fileList, const std::string& baseDir = ".",
              bool dereference = false);

 protected:
  BaseArchive(const std::string& filename, const std::optional<std::string>& compression,
              ProgressPtr progress);
  // The listing; `verbose` adds what the safety check needs (links).
  virtual std::vector<ArchiveMember> list_members(bool verbose) = 0;
  virtual void extract_members(const std::string& target, const std::vector<ArchiveMember>& members,
                               const std::vector<bool>& selected,
                               const std::optional<std::vector<std::string>>& patterns) = 0;
  virtual std::vector<std::vector<std::string>> create_pipeline(bool dereference) = 0;
  // The decompressor stage for cpio, the option for tar.
  std::vector<std::string> decompressor() const;
  std::optional<std::string> tar_compress_option() const;
  void check_zstd() const;

  std::string filename_;
  std::string compression_;
  ProgressPtr progress_;
};

class TarArchive : public BaseArchive {
 public:
  TarArchive(const std::string& filename, const std::optional<std::string>& compression = {},
             ProgressPtr progress = nullptr)
      : BaseArchive(filename, compression, std::move(progress)) {}
  const char* format() const override { return "tar"; }

 protected:
  std::vector<ArchiveMember> list_members(bool verbose) override;
  void extract_members(const std::string& target, const std::vector<ArchiveMember>& members,
                       const std::vector<bool>& selected,
                       const std::optional<std::vector<std::string>>& patterns) override;
  std::vector<std::vector<std::string>> create_pipeline(bool dereference) override;
};

class CpioArchive : public BaseArchive {
 public:
  CpioArchive(const std::string& filename, const std::optional<std::string>& compression = {},
              ProgressPtr progress = nullptr)
      : BaseArchive(filename, compression, std::move(progress)) {}
  const char* format() const override { return "cpio"; }

 protected:
  std::vector<ArchiveMember> list_members(bool verbose) override;
  void extract_members(const std::string& target, const std::vector<ArchiveMember>& members,
                       const std::vector<bool>& selected,
                       const std::optional<std::vector<std::string>>& patterns) override;
  std::vector<std::vector<std::string>> create_pipeline(bool dereference) override;
};

// The factory: by `format` ("tar"/"cpio"), else by the existing file's
// type, else by the name ending of an existing compressed file. Throws
// ValueError "Unsupported format '<format>'" and RuntimeError "Failed to
// guess archive type of '<file>'".
std::shared_ptr<BaseArchive> Archive(const std::string& filename,
                                     const std::optional<std::string>& format = std::nullopt,
                                     const std::optional<std::string>& compression = std::nullopt,
                                     BaseArchive::ProgressPtr progress = nullptr);

// Unescapes a name as GNU tar prints it in its default quoting style
// ("\\\\", "\\n", "\\303\\274" ...).
std::string unescape_tar_name(std::string_view text);

}  // namespace zorv::formats
