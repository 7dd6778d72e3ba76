// The safety check of archive extraction, applied to the decompressed
// stream on its way to the tool: member headers of tar (ustar, GNU long
// names, pax) and cpio (newc, crc, odc, old binary) are read as they pass,
// and a member with an absolute name, a ".." part or a path below a link
// the same archive made stops the stream before its header reaches the
// tool. One object per stream; not shared between threads.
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

class MemberCheck {
 public:
  enum class Format { kTar, kCpio };
  explicit MemberCheck(Format format) : format_(format) {}

  // Takes the next bytes of the stream and appends to `out` what may go on
  // to the tool. Throws ValueError "Member '<name>' <reason>" for a refused
  // member (nothing of it is passed on) and for a header that cannot be read.
  void feed(std::string_view data, std::string& out);
  // The stream ended: throws ValueError when it ended inside a header.
  void finish();
  int64_t members() const { return members_; }
  // Checks one member given by name, in archive order (for listings).
  void check(const std::string& name, bool link);

 private:
  void parse(std::string& out);
  bool parse_tar(std::string& out);
  bool parse_cpio(std::string& out);
  void pass_header(size_t size, std::string& out);
  void check_link_target(const std::string& name, const std::string& target);

  Format format_;
  std::string pending_;     // bytes of headers not yet passed on
  uint64_t data_left_ = 0;  // bytes of the current member still to pass
  bool ended_ = false;      // after the end marker: everything passes
  std::string long_name_;   // tar: from a GNU 'L' record or a pax path
  std::string long_link_;   // tar: from a GNU 'K' record or a pax linkpath
  std::optional<uint64_t> pax_size_;
  size_t extension_ = 0;  // tar: bytes of extension records in pending_
  std::set<std::string> links_;
  int64_t members_ = 0;
};

}  // namespace zorv::formats::internal
