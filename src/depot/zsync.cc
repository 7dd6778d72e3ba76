#include "depot/zsync.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <future>
#include <memory>
#include <unordered_map>
#include <vector>

#include "depot/local_file.h"
#include "depot/md4.h"
#include "depot/path_text.h"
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

std::uint32_t rsum_mask(int rsum_bytes) {
  return rsum_bytes >= 4 ? 0xffffffffu : (1u << (8 * rsum_bytes)) - 1;
}

// An open descriptor closed with its scope.
struct Fd {
  int fd = -1;
  Fd(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd < 0) throw OSError(errno, std::strerror(errno), path);
  }
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads up to `size` bytes at `offset`, fewer only at the end of the file.
std::size_t pread_full(int fd, char* buffer, std::size_t size, std::int64_t offset,
                       const std::string& path) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd, buffer + done, size - done, offset + static_cast<std::int64_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw OSError(errno, std::strerror(errno), path);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

// Block sums of `data` (whole blocks; the caller pads the last one).
// Block sums of `data` (whole blocks; the caller pads the last one) into
// `out`, which has room for them.
void sum_blocks(std::string_view data, std::int64_t block_size, std::int64_t first_id,
                int rsum_bytes, int checksum_bytes, BlockInfo* out) {
  Md4 md4;
  const std::uint32_t mask = rsum_mask(rsum_bytes);
  const auto bs = static_cast<std::size_t>(block_size);
  for (std::size_t off = 0; off < data.size(); off += bs, ++out) {
    std::string_view block = data.substr(off, bs);
    BlockInfo& info = *out;
    info.block_id = first_id + static_cast<std::int64_t>(off / bs);
    info.offset = info.block_id * block_size;
    info.rsum = zsync_rsum(block) & mask;
    md4.reset();
    md4.update(block);
    auto digest = md4.finish();
    std::copy_n(digest.begin(), checksum_bytes, info.checksum.begin());
  }
}

// The whole file read once: the block sums on worker threads while this one
// reads ahead and computes the SHA-1. The sums, not the reading, are the
// slow part, so each chunk is shared among a few workers.
struct Scan {
  std::vector<BlockInfo> blocks;
  std::string sha1;
  std::int64_t length = 0;
};

Scan scan_file(const std::string& file, std::int64_t block_size, int rsum_bytes, int checksum_bytes,
               bool want_sha1, const CoreProgress& progress) {
  if (block_size <= 0 || block_size > (1 << 26))
    throw ValueError(fmt::format("Invalid block size {}", block_size));
  Fd fd(file);
  struct stat st {};
  if (::fstat(fd.fd, &st) != 0) throw OSError(errno, std::strerror(errno), file);
  Scan scan;
  scan.length = st.st_size;
  scan.blocks.resize(static_cast<std::size_t>((scan.length + block_size - 1) / block_size));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sha(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (want_sha1) EVP_DigestInit_ex(sha.get(), EVP_sha1(), nullptr);

  constexpr int kWorkers = 3;
  const auto bs = static_cast<std::size_t>(block_size);
  const std::size_t chunk = std::max<std::size_t>(bs, std::size_t(4) << 20) / bs * bs;
  std::string buffers[2] = {std::string(chunk, '\0'), std::string(chunk, '\0')};
  std::vector<std::future<void>> summing;
  auto wait = [&] {
    for (auto& f : summing) f.get();
    summing.clear();
  };
  std::int64_t offset = 0;
  try {
    for (int turn = 0; offset < scan.length; turn ^= 1) {
      std::string& buffer = buffers[turn];
      std::size_t want = static_cast<std::size_t>(
          std::min<std::int64_t>(static_cast<std::int64_t>(chunk), scan.length - offset));
      std::size_t n = pread_full(fd.fd, buffer.data(), want, offset, file);
      if (n < want) throw RuntimeError(fmt::format("File '{}' changed while it was read", file));
      if (want_sha1) EVP_DigestUpdate(sha.get(), buffer.data(), n);
      wait();
      std::size_t padded = (n + bs - 1) / bs * bs;
      std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(n),
                buffer.begin() + static_cast<std::ptrdiff_t>(padded), '\0');
      const std::size_t blocks = padded / bs, per_worker = (blocks + kWorkers - 1) / kWorkers;
      const std::int64_t first_id = offset / block_size;
      for (std::size_t from = 0; from < blocks; from += per_worker) {
        std::size_t count = std::min(per_worker, blocks - from);
        std::string_view view(buffer.data() + from * bs, count * bs);
        std::int64_t id = first_id + static_cast<std::int64_t>(from);
        BlockInfo* out = scan.blocks.data() + id;
        summing.push_back(std::async(std::launch::async, [=] {
          sum_blocks(view, block_size, id, rsum_bytes, checksum_bytes, out);
        }));
      }
      offset += static_cast<std::int64_t>(n);
      if (progress) progress(offset, scan.length);
    }
    wait();
  } catch (...) {
    for (auto& f : summing)
      if (f.valid()) f.wait();
    throw;
  }
  if (want_sha1) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_len = 0;
    EVP_DigestFinal_ex(sha.get(), digest, &digest_len);
    scan.sha1 = common::to_hex({reinterpret_cast<const char*>(digest), digest_len});
  }
  return scan;
}

std::int64_t header_int(const std::string& value, const char* key) {
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (ec != std::errc() || end != value.data() + value.size() || n < 0)
    throw ValueError(fmt::format("Invalid {} header '{}' in zsync file", key, value));
  return n;
}

}  // namespace

std::string rs_version() { return "zorv-zsync 1.0 (zsync 0.6.2 control files)"; }

std::uint32_t zsync_rsum(std::string_view block) {
  // b sums every prefix sum a: each byte counts once per byte from it to the end.
  std::uint32_t a = 0, b = 0;
  for (unsigned char c : block) {
    a += c;
    b += a;
  }
  return (a & 0xffff) << 16 | (b & 0xffff);
}

std::uint32_t rsum(std::string_view block, int num_bytes) {
  if (num_bytes < 1 || num_bytes > 4)
    throw ValueError(fmt::format("Invalid rsum length {}", num_bytes));
  return zsync_rsum(block) & rsum_mask(num_bytes);
}

std::uint32_t update_rsum(std::uint32_t rsum, unsigned char old_char, unsigned char new_char,
                          std::int64_t block_size) {
  std::uint16_t a = static_cast<std::uint16_t>(rsum >> 16), b = static_cast<std::uint16_t>(rsum);
  a = static_cast<std::uint16_t>(a + new_char - old_char);
  b = static_cast<std::uint16_t>(b + a - static_cast<std::uint32_t>(block_size) * old_char);
  return std::uint32_t(a) << 16 | b;
}

std::string md4(std::string_view block, int num_bytes) {
  if (num_bytes < 1 || num_bytes > 16)
    throw ValueError(fmt::format("Invalid checksum length {}", num_bytes));
  auto digest = Md4::digest(block);
  return std::string(reinterpret_cast<const char*>(digest.data()),
                     static_cast<std::size_t>(num_bytes));
}

std::int64_t calc_block_size(std::int64_t file_size) { return file_size < 100000000 ? 2048 : 4096; }

HashLengths zsync_hash_lengths(std::int64_t length, std::int64_t block_size) {
  // zsync's own choice, so that its client and ours agree on the sums.
  double len = static_cast<double>(length);
  double bs = static_cast<double>(block_size);
  HashLengths h{};
  h.seq_matches = length > block_size ? 2 : 1;
  // Clamped as doubles: an empty file gives minus infinity here.
  double rsum =
      std::ceil(((std::log(len) + std::log(bs)) / std::log(2.0) - 8.6) / h.seq_matches / 8);
  h.rsum_bytes = static_cast<int>(std::clamp(rsum, 2.0, 4.0));
  double blocks = static_cast<double>(length / block_size);
  double checksum =
      std::ceil((20 + (std::log(len) + std::log(1 + blocks)) / std::log(2.0)) / h.seq_matches / 8);
  int second = static_cast<int>((7.9 + (20 + std::log(1 + blocks) / std::log(2.0))) / 8);
  h.checksum_bytes = static_cast<int>(std::clamp(checksum, static_cast<double>(second), 16.0));
  return h;
}

std::vector<BlockInfo> calc_block_infos(const std::string& file, std::int64_t block_size,
                                        int rsum_bytes, int checksum_bytes,
                                        const CoreProgress& progress_callback) {
  if (rsum_bytes < 1 || rsum_bytes > 4)
    throw ValueError(fmt::format("Invalid rsum length {}", rsum_bytes));
  if (checksum_bytes < 1 || checksum_bytes > 16)
    throw ValueError(fmt::format("Invalid checksum length {}", checksum_bytes));
  return scan_file(file, block_size, rsum_bytes, checksum_bytes, false, progress_callback).blocks;
}

ZsyncFileInfo create_zsync_info(const std::string& file, bool legacy_mode,
                                const CoreProgress& progress_callback) {
  (void)legacy_mode;  // both modes write the 0.6.2 header set
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) throw OSError(errno, std::strerror(errno), file);
  ZsyncFileInfo info;
  info.filename = basename_of(file);
  info.url = info.filename;
  info.mtime = http_date(st.st_mtime);
  info.block_size = calc_block_size(st.st_size);
  const HashLengths h = zsync_hash_lengths(st.st_size, info.block_size);
  info.seq_matches = h.seq_matches;
  info.rsum_bytes = h.rsum_bytes;
  info.checksum_bytes = h.checksum_bytes;
  Scan scan =
      scan_file(file, info.block_size, h.rsum_bytes, h.checksum_bytes, true, progress_callback);
  if (scan.length != st.st_size)
    throw RuntimeError(fmt::format("File '{}' changed while it was read", file));
  info.length = scan.length;
  info.sha1 = std::move(scan.sha1);
  info.block_infos = std::move(scan.blocks);
  return info;
}

void write_zsync_file(const ZsyncFileInfo& info, const std::string& zsync_file) {
  std::string out = fmt::format("zsync: {}\nFilename: {}\n", info.version, info.filename);
  if (info.mtime) out += fmt::format("MTime: {}\n", *info.mtime);
  out += fmt::format("Blocksize: {}\nLength: {}\nHash-Lengths: {},{},{}\nURL: {}\nSHA-1: {}\n\n",
                     info.block_size, info.length, info.seq_matches, info.rsum_bytes,
                     info.checksum_bytes, info.url, info.sha1);
  out.reserve(out.size() + info.block_infos.size() *
                               static_cast<std::size_t>(info.rsum_bytes + info.checksum_bytes));
  for (const BlockInfo& b : info.block_infos) {
    unsigned char rb[4] = {
        static_cast<unsigned char>(b.rsum >> 24), static_cast<unsigned char>(b.rsum >> 16),
        static_cast<unsigned char>(b.rsum >> 8), static_cast<unsigned char>(b.rsum)};
    out.append(reinterpret_cast<const char*>(rb) + 4 - info.rsum_bytes,
               static_cast<std::size_t>(info.rsum_bytes));
    out.append(reinterpret_cast<const char*>(b.checksum.data()),
               static_cast<std::size_t>(info.checksum_bytes));
  }
  LocalFile file(zsync_file, LocalFile::Mode::Truncate);
  file.write(out);
  file.close();
}

void create_zsync_file(const std::string& file, const std::string& zsync_file, bool legacy_mode,
                       const CoreProgress& progress_callback) {
  write_zsync_file(create_zsync_info(file, legacy_mode, progress_callback), zsync_file);
}

std::vector<std::pair<std::string, std::string>> parse_zsync_header(std::string_view content,
                                                                    std::size_t& data_offset) {
  std::vector<std::pair<std::string, std::string>> header;
  std::size_t pos = 0;
  while (pos < content.size()) {
    auto end = content.find('\n', pos);
    std::size_t next = end == std::string_view::npos ? content.size() : end + 1;
    std::string line = trim_blanks(content.substr(pos, next - pos));
    pos = next;
    if (line.empty()) break;
    auto colon = line.find(':');
    if (colon == std::string::npos) throw ValueError(fmt::format("Invalid header line '{}'", line));
    std::string key = trim_blanks(std::string_view(line).substr(0, colon));
    std::string value = trim_blanks(std::string_view(line).substr(colon + 1));
    auto found =
        std::find_if(header.begin(), header.end(), [&](const auto& e) { return e.first == key; });
    if (found != header.end())
      found->second = std::move(value);
    else
      header.emplace_back(std::move(key), std::move(value));
  }
  data_offset = pos;
  return header;
}

ZsyncFileInfo read_zsync_file(const std::string& zsync_file) {
  std::string content = read_local_file(zsync_file);
  std::size_t data_offset = 0;
  auto header = parse_zsync_header(content, data_offset);
  ZsyncFileInfo info;
  bool have_block_size = false, have_length = false, have_lengths = false;
  for (const auto& [key, value] : header) {
    std::string k = lower_ascii(key);
    if (k == "zsync") {
      info.version = value;
    } else if (k == "filename") {
      info.filename = value;
    } else if (k == "mtime") {
      info.mtime = value;
    } else if (k == "blocksize") {
      info.block_size = header_int(value, "Blocksize");
      have_block_size = true;
    } else if (k == "length") {
      info.length = header_int(value, "Length");
      have_length = true;
    } else if (k == "hash-lengths") {
      int parts[3] = {0, 0, 0};
      std::size_t start = 0;
      for (int i = 0; i < 3; ++i) {
        auto comma = value.find(',', start);
        if ((i < 2) == (comma == std::string::npos))
          throw ValueError(fmt::format("Invalid Hash-Lengths header '{}' in zsync file", value));
        std::string piece =
            value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        parts[i] = static_cast<int>(header_int(trim_blanks(piece), "Hash-Lengths"));
        start = comma + 1;
      }
      info.seq_matches = parts[0], info.rsum_bytes = parts[1], info.checksum_bytes = parts[2];
      have_lengths = true;
    } else if (k == "url") {
      info.url = value;
    } else if (k == "sha-1") {
      info.sha1 = lower_ascii(value);
    }
  }
  if (!have_block_size || !have_length)
    throw ValueError(
        fmt::format("Invalid zsync file '{}': Blocksize or Length missing", zsync_file));
  if (!have_lengths) info.seq_matches = 1, info.rsum_bytes = 4, info.checksum_bytes = 16;
  if (info.block_size <= 0 || info.block_size > (1 << 26) ||
      (info.block_size & (info.block_size - 1)) != 0)
    throw ValueError(
        fmt::format("Invalid zsync file '{}': block size {}", zsync_file, info.block_size));
  if (info.seq_matches < 1 || info.seq_matches > 2 || info.rsum_bytes < 1 || info.rsum_bytes > 4 ||
      info.checksum_bytes < 3 || info.checksum_bytes > 16)
    throw ValueError(fmt::format("Invalid zsync file '{}': hash lengths {},{},{}", zsync_file,
                                 info.seq_matches, info.rsum_bytes, info.checksum_bytes));
  if (!info.sha1.empty() && (info.sha1.size() != 40 ||
                             info.sha1.find_first_not_of("0123456789abcdef") != std::string::npos))
    throw ValueError(fmt::format("Invalid zsync file '{}': SHA-1 '{}'", zsync_file, info.sha1));
  // Rounded up without adding first: the length is whatever the file says.
  const std::int64_t blocks =
      info.length / info.block_size + (info.length % info.block_size != 0 ? 1 : 0);
  const std::size_t entry = static_cast<std::size_t>(info.rsum_bytes + info.checksum_bytes);
  if (static_cast<std::uint64_t>(blocks) > (content.size() - data_offset) / entry)
    throw ValueError(
        fmt::format("Invalid zsync file '{}': {} block sums expected", zsync_file, blocks));
  info.block_infos.resize(static_cast<std::size_t>(blocks));
  const auto* p = reinterpret_cast<const unsigned char*>(content.data() + data_offset);
  for (std::int64_t i = 0; i < blocks; ++i, p += entry) {
    BlockInfo& b = info.block_infos[static_cast<std::size_t>(i)];
    b.block_id = i;
    b.offset = i * info.block_size;
    std::uint32_t r = 0;
    for (int j = 0; j < info.rsum_bytes; ++j) r = r << 8 | p[j];
    b.rsum = r;
    std::copy_n(p + info.rsum_bytes, info.checksum_bytes, b.checksum.begin());
  }
  return info;
}

}  // namespace zorv::depot
