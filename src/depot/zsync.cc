#include "depot/zsync.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cmath>
#include <ctime>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "depot/local_file.h"
#include "depot/md4.h"
#include "foundation/common/time_stamps.h"
#include "foundation/errors.h"

namespace zorv::depot {

namespace {

std::string basename_of(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string http_date(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", &tm);
  return buf;
}

}  // namespace

std::uint32_t zsync_rsum(std::string_view block) {
  std::uint16_t a = 0, b = 0;
  std::size_t len = block.size();
  for (unsigned char c : block) {
    a = static_cast<std::uint16_t>(a + c);
    b = static_cast<std::uint16_t>(b + len * c);
    --len;
  }
  return std::uint32_t(a) << 16 | b;
}

std::int64_t calc_block_size(std::int64_t file_size) { return file_size < 100000000 ? 2048 : 4096; }

HashLengths zsync_hash_lengths(std::int64_t length, std::int64_t block_size) {
  // zsync's own choice, so that its client and ours agree on the sums.
  double len = static_cast<double>(length);
  double bs = static_cast<double>(block_size);
  HashLengths h{};
  h.seq_matches = length > block_size ? 2 : 1;
  // Clamped as doubles: an empty file gives minus infinity here.
  double rsum = std::ceil(((std::log(len) + std::log(bs)) / std::log(2.0) - 8.6) / h.seq_matches / 8);
  h.rsum_bytes = static_cast<int>(std::clamp(rsum, 2.0, 4.0));
  double blocks = static_cast<double>(length / block_size);
  double checksum =
      std::ceil((20 + (std::log(len) + std::log(1 + blocks)) / std::log(2.0)) / h.seq_matches / 8);
  int second = static_cast<int>((7.9 + (20 + std::log(1 + blocks) / std::log(2.0))) / 8);
  h.checksum_bytes = static_cast<int>(std::clamp(checksum, static_cast<double>(second), 16.0));
  return h;
}

void create_zsync_file(const std::string& file, const std::string& zsync_file, bool legacy_mode,
                       const std::function<void(std::int64_t, std::int64_t)>& progress_callback) {
  (void)legacy_mode;  // both modes write the 0.6.2 header set
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) throw OSError(errno, std::strerror(errno), file);
  const std::int64_t length = st.st_size;
  const std::int64_t block_size = calc_block_size(length);
  const HashLengths h = zsync_hash_lengths(length, block_size);

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sha(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(sha.get(), EVP_sha1(), nullptr);
  std::string sums;
  sums.reserve(static_cast<std::size_t>((length / block_size + 1) * (h.rsum_bytes + h.checksum_bytes)));

  LocalFile in(file, LocalFile::Mode::Read);
  const std::size_t bs = static_cast<std::size_t>(block_size);
  std::vector<char> buffer(bs * 512);
  std::int64_t done = 0;
  for (;;) {
    std::size_t filled = 0;
    while (filled < buffer.size()) {
      std::size_t n = in.read(buffer.data() + filled, buffer.size() - filled);
      if (n == 0) break;
      filled += n;
    }
    if (filled == 0) break;
    EVP_DigestUpdate(sha.get(), buffer.data(), filled);
    if (filled % bs) std::fill(buffer.begin() + filled, buffer.begin() + ((filled + bs - 1) / bs) * bs, 0);
    for (std::size_t off = 0; off < filled; off += bs) {
      std::string_view block(buffer.data() + off, bs);
      std::uint32_t r = zsync_rsum(block);
      unsigned char rb[4] = {static_cast<unsigned char>(r >> 24), static_cast<unsigned char>(r >> 16),
                             static_cast<unsigned char>(r >> 8), static_cast<unsigned char>(r)};
      sums.append(reinterpret_cast<const char*>(rb) + 4 - h.rsum_bytes, h.rsum_bytes);
      auto md4 = Md4::digest(block);
      sums.append(reinterpret_cast<const char*>(md4.data()), h.checksum_bytes);
    }
    done += static_cast<std::int64_t>(filled);
    if (progress_callback) progress_callback(done, length);
    if (filled < buffer.size()) break;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_len = 0;
  EVP_DigestFinal_ex(sha.get(), digest, &digest_len);

  std::string name = basename_of(file);
  std::string header = fmt::format(
      "zsync: 0.6.2\nFilename: {}\nMTime: {}\nBlocksize: {}\nLength: {}\nHash-Lengths: {},{},{}\nURL: {}\n"
      "SHA-1: {}\n\n",
      name, http_date(st.st_mtime), block_size, length, h.seq_matches, h.rsum_bytes, h.checksum_bytes, name,
      common::to_hex({reinterpret_cast<const char*>(digest), digest_len}));
  LocalFile out(zsync_file, LocalFile::Mode::Truncate);
  out.write(header);
  out.write(sums);
}

}  // namespace zorv::depot
