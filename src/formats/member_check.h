// The safety check of archive extraction, applied to the decompressed
// stream on its way to the tool: member headers of tar (ustar, GNU long
// names, pax) and cpio (newc, crc, odc, old binary) are read as they pass,
// and a member with an absolute name, a ".." part, a path below a link the
// same archive made or below a symbolic link already in the target stops
// the stream before its header reaches the tool. Every byte is accounted
// for as the tool reads it: a header the check cannot read as the tool
// would (another cpio format than the first header's, a kind without data
// that announces data, an oversized name or extension record) is refused
// too. Memory stays bounded whatever the stream. One object per stream;
// not shared between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace zorv::formats::internal {

// Why `name` may not be extracted ("has an absolute name", "has a '..'
// part"), or empty.
std::string unsafe_member_name(std::string_view name);
// "./a//b/" -> "a/b".
std::string normal_member_name(std::string_view name);

// Longest member name or link target read from a header or extension
// record, and most bytes of extension records (GNU long names, pax, sparse
// maps) before one member header; the tools never need more.
inline constexpr uint64_t kMaxMemberName = 64 * 1024;
inline constexpr uint64_t kMaxExtension = 1024 * 1024;

class MemberCheck {
 public:
  enum class Format { kTar, kCpio };
  // `target`: the directory the tool extracts into. When given, a member
  // whose path there passes through a symbolic link that already exists
  // (left by an earlier archive, say) is refused as well; the root
  // directory is exempt, as its own links (/lib -> usr/lib) lead nowhere
  // outside it.
  explicit MemberCheck(Format format, std::string target = {});

  // Takes the next bytes of the stream and appends to `out` what may go on
  // to the tool. Throws ValueError "Member '<name>' <reason>" for a refused
  // member (nothing of it is passed on) and for a header that cannot be read.
  void feed(std::string_view data, std::string& out);
  // The stream ended: throws ValueError when it ended inside a header.
  void finish();
  int64_t members() const { return members_; }
  // Checks one member given by name, in archive order (for listings). A
  // link at the member's own path is replaced by the tools (a directory
  // member too), never followed.
  void check(const std::string& name, bool link);

 private:
  enum class CpioFormat { kUnknown, kNewc, kCrc, kOdc, kBinary };

  void parse(std::string& out);
  bool parse_tar(std::string& out);
  bool parse_cpio(std::string& out);
  void pass_header(size_t size, std::string& out);
  void check_link_target(const std::string& name, const std::string& target);
  // The first link among the directories above `path` (normalised), made
  // by this archive or found in the target, as "the link 'a' of the same
  // archive" / "the existing link 'a' in the target"; empty when none.
  std::string link_above(const std::string& path);
  // The same for `path` itself.
  std::string link_at(const std::string& path);
  void reset_tar_member();
  std::string_view held() const;  // pending_ from start_ on

  Format format_;
  std::string target_;
  CpioFormat cpio_format_ = CpioFormat::kUnknown;
  std::string pending_;  // bytes of headers not yet passed on, from start_
  size_t start_ = 0;
  uint64_t data_left_ = 0;  // bytes of the current member still to pass
  bool ended_ = false;      // after the end marker: everything passes
  // tar, for the next member header: names from GNU 'L'/'K' records and
  // from pax records; pax wins over GNU whatever their order, and a sparse
  // file's pax name over its path, as tar reads them.
  std::optional<std::string> gnu_name_, gnu_link_;
  std::optional<std::string> pax_path_, pax_link_, sparse_name_;
  std::optional<uint64_t> pax_size_;
  size_t extension_ = 0;  // tar: bytes of extension records in pending_
  std::set<std::string> links_;
  std::set<std::string> real_dirs_;  // prefixes seen as directories in the target
  int64_t members_ = 0;
};

}  // namespace zorv::formats::internal
