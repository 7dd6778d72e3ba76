// The rolling match of local seed files against a control file. Every byte
// position of a seed is a candidate start of a target block: the rolling
// checksums of the window and of the window after it (zsync's
// "Hash-Lengths" ask for two consecutive matches) go through a small bit
// filter, then a hash table of the target blocks; only hits are confirmed by
// MD4. Bytes past a seed's end count as zeros (the last target block is
// summed padded), but an instruction never reads beyond a seed's end.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "depot/md4.h"
#include "depot/zsync.h"
#include "foundation/errors.h"

namespace zorv::depot {

namespace {

// A seed file mapped read-only.
class Mapping {
 public:
  explicit Mapping(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw OSError(errno, std::strerror(errno), path);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      int e = errno;
      ::close(fd);
      throw OSError(e, std::strerror(e), path);
    }
    size_ = S_ISREG(st.st_mode) ? st.st_size : 0;
    if (size_ > 0) {
      void* p = ::mmap(nullptr, static_cast<std::size_t>(size_), PROT_READ, MAP_PRIVATE, fd, 0);
      if (p == MAP_FAILED) {
        int e = errno;
        ::close(fd);
        throw OSError(e, std::strerror(e), path);
      }
      ::madvise(p, static_cast<std::size_t>(size_), MADV_SEQUENTIAL);
      data_ = static_cast<const unsigned char*>(p);
    }
    ::close(fd);
  }
  ~Mapping() {
    if (data_) ::munmap(const_cast<unsigned char*>(data_), static_cast<std::size_t>(size_));
  }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  const unsigned char* data() const { return data_; }
  std::int64_t size() const { return size_; }

 private:
  const unsigned char* data_ = nullptr;
  std::int64_t size_ = 0;
  std::int64_t p_ = 0;
};

struct Rolling {
  std::uint32_t a = 0, b = 0;
  std::uint32_t value(std::uint32_t mask) const {
    return ((a & 0xffff) << 16 | (b & 0xffff)) & mask;
  }
};

using Digest = std::array<unsigned char, 16>;

class Matcher {
 public:
  explicit Matcher(const ZsyncFileInfo& info)
      : info_(info),
        n_(static_cast<std::int64_t>(info.block_infos.size())),
        bs_(info.block_size),
        mask_(info.rsum_bytes >= 4 ? 0xffffffffu : (1u << (8 * info.rsum_bytes)) - 1),
        pairs_(info.seq_matches >= 2 && n_ >= 2),
        found_source_(static_cast<std::size_t>(n_), -1),
        found_offset_(static_cast<std::size_t>(n_), -1) {
    last_size_ = n_ > 0 ? info.length - (n_ - 1) * bs_ : 0;
    build_table();
  }

  bool complete() const { return remaining_ == 0; }

  void scan(const Mapping& seed, int source, std::int64_t done_before, std::int64_t total,
            const CoreProgress& progress) {
    const std::int64_t size = seed.size();
    if (size == 0 || n_ == 0) return;
    data_ = seed.data();
    size_ = size;
    Rolling r0 = window_sum(0), r1 = pairs_ ? window_sum(bs_) : Rolling{};
    const std::uint32_t shift = static_cast<std::uint32_t>(bs_);
    std::int64_t next_report = 1 << 24;
    // `cur`: a block whose MD4 matched the window at p. In a run of
    // matching blocks the next one is checked directly, as zsync does: one
    // rolling checksum and one MD4 per block.
    std::int64_t cur = -1;
    Rolling a0, a1;
    std::int64_t ahead_p = -1, ahead_start = 0;
    std::uint64_t ring[kRing] = {};
    Digest d0{}, d1{};
    bool c0 = false, c1 = false;
    auto advance = [&] {
      p_ += bs_;
      if (pairs_) {
        r0 = r1;
        r1 = window_sum(p_ + bs_);
        d0 = d1, c0 = c1;
      } else {
        r0 = window_sum(p_);
        c0 = false;
      }
      c1 = false;
    };
    for (p_ = 0; p_ < size && remaining_ > 0;) {
      const std::int64_t p = p_;
      if (progress && p >= next_report) {
        progress(done_before + p, total);
        next_report = p + (1 << 24);
      }
      if (cur >= 0 && cur + 1 < n_) {
        const std::int64_t next = cur + 1;
        if (r1.value(mask_) == info_.block_infos[static_cast<std::size_t>(next)].rsum &&
            p + bs_ + need(next) <= size && checksum_matches(p + bs_, next, d1, c1)) {
          mark(next, p + bs_, source);
          advance();
          cur = next;
          continue;
        }
      }
      cur = -1;
      std::uint32_t v0 = r0.value(mask_), v1 = pairs_ ? r1.value(mask_) : 0;
      std::uint64_t h = key(v0, v1);
      std::int64_t hit = -1;
      if (filter_[h >> 6 & filter_mask_] >> (h & 63) & 1)
        hit = try_candidates(h, v0, v1, p, source, d0, c0, d1, c1);
      if (hit >= 0) {
        advance();
        if (pairs_) cur = hit + 1;
        continue;
      }
      if (pairs_ && !found(n_ - 1) && v0 == last_rsum_ && p + last_size_ <= size &&
          checksum_matches(p, n_ - 1, d0, c0)) {
        mark(n_ - 1, p, source);
        p_ += bs_;
        r0 = window_sum(p_);
        r1 = window_sum(p_ + bs_);
        c0 = c1 = false;
        continue;
      }
      roll(r0, r1, p, shift);
      c0 = c1 = false;
      ++p_;
      // A second roller runs kAhead positions ahead: it prefetches the
      // filter word of its key, and half-way the slot of a key that passed
      // the filter. The scan is bound by memory latency otherwise.
      if (ahead_p == p_ - 1 + kAhead) {
        roll(a0, a1, ahead_p, shift);
        ++ahead_p;
      } else {
        ahead_p = p_ + kAhead;
        ahead_start = ahead_p;
        a0 = window_sum(ahead_p);
        if (pairs_) a1 = window_sum(ahead_p + bs_);
      }
      const std::uint64_t ma = mix(a0.value(mask_), pairs_ ? a1.value(mask_) : 0);
      ring[ahead_p & (kRing - 1)] = ma;
      __builtin_prefetch(&filter_[(ma >> key_shift_) >> 6 & filter_mask_]);
      if (const std::int64_t half = p_ + kAhead / 2; half >= ahead_start) {
        const std::uint64_t mh = ring[half & (kRing - 1)], hh = mh >> key_shift_;
        if (filter_[hh >> 6 & filter_mask_] >> (hh & 63) & 1)
          __builtin_prefetch(&slots_[static_cast<std::size_t>(mh >> slot_shift_)]);
      }
    }
  }

  std::vector<PatchInstruction> instructions() const {
    std::vector<PatchInstruction> out;
    for (std::int64_t i = 0; i < n_; ++i) {
      std::int64_t target = i * bs_, size = need(i);
      int source = found_source_[static_cast<std::size_t>(i)];
      std::int64_t offset = source < 0 ? target : found_offset_[static_cast<std::size_t>(i)];
      if (!out.empty()) {
        PatchInstruction& last = out.back();
        if (last.source == source && last.source_offset + last.size == offset &&
            last.target_offset + last.size == target) {
          last.size += size;
          continue;
        }
      }
      out.push_back(PatchInstruction{source, offset, target, size});
    }
    return out;
  }

 private:
  unsigned char at(std::int64_t i) const { return i < size_ ? data_[i] : 0; }

  static constexpr std::int64_t kAhead = 24, kRing = 32;
  // Slots looked at per table probe; a key shared by more is cut off.
  static constexpr int kMaxProbes = 64;

  // The sums of the windows at p and p + block size, one byte further.
  void roll(Rolling& r0, Rolling& r1, std::int64_t p, std::uint32_t shift) const {
    unsigned char out0 = at(p), in0 = at(p + bs_);
    r0.a += in0 - out0;
    r0.b += r0.a - shift * out0;
    if (pairs_) {
      unsigned char in1 = at(p + 2 * bs_);
      r1.a += in1 - in0;
      r1.b += r1.a - shift * in0;
    }
  }

  // b adds up the running a: each byte counts once per byte from it to the
  // window's end; the zeros past the seed's end add a each.
  Rolling window_sum(std::int64_t p) const {
    Rolling r;
    const std::int64_t have = p < size_ ? std::min(bs_, size_ - p) : 0;
    const unsigned char* d = data_ + p;
    for (std::int64_t i = 0; i < have; ++i) {
      r.a += d[i];
      r.b += r.a;
    }
    r.b += r.a * static_cast<std::uint32_t>(bs_ - have);
    return r;
  }

  std::int64_t need(std::int64_t i) const { return i == n_ - 1 ? last_size_ : bs_; }
  bool found(std::int64_t i) const { return found_source_[static_cast<std::size_t>(i)] >= 0; }

  static std::uint64_t mix(std::uint32_t v0, std::uint32_t v1) {
    return (std::uint64_t(v0) << 32 | v1) * 0x9E3779B97F4A7C15ull;
  }
  std::uint64_t key(std::uint32_t v0, std::uint32_t v1) const { return mix(v0, v1) >> key_shift_; }

  // Blocks that start a table entry: all but the last one with pairs, every
  // block without. Identical entries share one table slot (a file of zeros
  // has one), so a position never walks a long chain of equal blocks.
  void build_table() {
    remaining_ = n_;
    std::int64_t entries = pairs_ ? n_ - 1 : n_;
    if (n_ > 0) last_rsum_ = info_.block_infos.back().rsum;
    int bits = 10;
    while ((std::int64_t(1) << bits) < entries * 16 && bits < 34) ++bits;
    key_shift_ = 64 - bits;
    filter_.assign(std::size_t(1) << (bits > 6 ? bits - 6 : 0), 0);
    filter_mask_ = filter_.size() - 1;
    // Open addressing at a load of at most a quarter: a probe mostly reads
    // one slot, which the scan has prefetched.
    int slot_bits = 4;
    while ((std::int64_t(1) << slot_bits) < entries * 4 && slot_bits < 36) ++slot_bits;
    slot_shift_ = static_cast<unsigned>(64 - slot_bits);
    slots_.assign(std::size_t(1) << slot_bits, Slot{});
    slot_mask_ = slots_.size() - 1;
    const std::size_t count = static_cast<std::size_t>(std::max<std::int64_t>(entries, 0));
    group_next_.assign(count, -1);
    group_tail_.assign(count, -1);
    group_matched_.assign(count, false);
    const std::size_t cs = static_cast<std::size_t>(info_.checksum_bytes);
    auto same = [&](std::int64_t x, std::int64_t y) {
      const auto& bx = info_.block_infos[static_cast<std::size_t>(x)];
      const auto& by = info_.block_infos[static_cast<std::size_t>(y)];
      return std::equal(bx.checksum.begin(), bx.checksum.begin() + static_cast<std::ptrdiff_t>(cs),
                        by.checksum.begin());
    };
    for (std::int64_t i = 0; i < entries; ++i) {
      const std::uint32_t v0 = info_.block_infos[static_cast<std::size_t>(i)].rsum;
      const std::uint32_t v1 = pairs_ ? info_.block_infos[static_cast<std::size_t>(i + 1)].rsum : 0;
      const std::uint64_t m = mix(v0, v1), h = m >> key_shift_;
      std::size_t slot = static_cast<std::size_t>(m >> slot_shift_);
      std::int64_t twin = -1;
      int probes = 0;
      for (; slots_[slot].block >= 0 && probes < kMaxProbes;
           slot = (slot + 1) & slot_mask_, ++probes) {
        const std::int64_t j = slots_[slot].block;
        if (slots_[slot].v0 == v0 && slots_[slot].v1 == v1 && same(i, j) &&
            (!pairs_ || same(i + 1, j + 1))) {
          twin = j;
          break;
        }
      }
      // Thousands of different blocks with one checksum pair come from no
      // real file: the rest of them is fetched instead of matched.
      if (twin < 0 && probes == kMaxProbes) continue;
      if (twin >= 0) {
        group_next_[static_cast<std::size_t>(group_tail_[static_cast<std::size_t>(twin)])] = i;
        group_tail_[static_cast<std::size_t>(twin)] = i;
        continue;
      }
      group_tail_[static_cast<std::size_t>(i)] = i;
      filter_[h >> 6 & filter_mask_] |= std::uint64_t(1) << (h & 63);
      slots_[slot] = Slot{v0, v1, i};
    }
  }

  // The MD4 of the window at `p` (zeros past the end) against a block's sum.
  bool checksum_matches(std::int64_t p, std::int64_t block, Digest& cache, bool& cached) {
    if (!cached) {
      md4_.reset();
      if (p + bs_ <= size_) {
        md4_.update({reinterpret_cast<const char*>(data_ + p), static_cast<std::size_t>(bs_)});
      } else {
        std::string padded(static_cast<std::size_t>(bs_), '\0');
        if (p < size_) std::memcpy(padded.data(), data_ + p, static_cast<std::size_t>(size_ - p));
        md4_.update(padded);
      }
      cache = md4_.finish();
      cached = true;
    }
    return std::equal(cache.begin(), cache.begin() + info_.checksum_bytes,
                      info_.block_infos[static_cast<std::size_t>(block)].checksum.begin());
  }

  void mark(std::int64_t block, std::int64_t offset, int source) {
    if (found(block)) return;
    found_source_[static_cast<std::size_t>(block)] = source;
    found_offset_[static_cast<std::size_t>(block)] = offset;
    --remaining_;
  }

  // The first block of a pair (or the block) that matched at `p`, or -1.
  std::int64_t try_candidates(std::uint64_t h, std::uint32_t v0, std::uint32_t v1, std::int64_t p,
                              int source, Digest& d0, bool& c0, Digest& d1, bool& c1) {
    std::int64_t matched = -1;
    (void)h;
    int probes = 0;
    for (std::size_t slot = static_cast<std::size_t>(mix(v0, v1) >> slot_shift_);
         slots_[slot].block >= 0 && probes < kMaxProbes; slot = (slot + 1) & slot_mask_, ++probes) {
      if (slots_[slot].v0 != v0 || slots_[slot].v1 != v1) continue;
      const std::int64_t i = slots_[slot].block;
      // A group that matched once has all its blocks.
      if (group_matched_[static_cast<std::size_t>(i)]) continue;
      // Every byte the blocks cover must be in the seed.
      std::int64_t reach = pairs_ ? bs_ + need(i + 1) : need(i);
      if (p + reach > size_) continue;
      if (!checksum_matches(p, i, d0, c0)) continue;
      if (pairs_ && !checksum_matches(p + bs_, i + 1, d1, c1)) continue;
      group_matched_[static_cast<std::size_t>(i)] = true;
      for (std::int64_t g = i; g >= 0; g = group_next_[static_cast<std::size_t>(g)]) {
        mark(g, p, source);
        if (pairs_) mark(g + 1, p + bs_, source);
      }
      if (matched < 0) matched = i;
    }
    return matched;
  }

  const ZsyncFileInfo& info_;
  std::int64_t n_, bs_;
  std::uint32_t mask_;
  bool pairs_;
  std::int64_t last_size_ = 0;
  std::uint32_t last_rsum_ = 0;
  std::vector<int> found_source_;
  std::vector<std::int64_t> found_offset_;
  std::int64_t remaining_ = 0;
  unsigned key_shift_ = 54, slot_shift_ = 60;
  std::vector<std::uint64_t> filter_;
  std::size_t filter_mask_ = 0;
  struct Slot {
    std::uint32_t v0 = 0, v1 = 0;
    std::int64_t block = -1;
  };
  std::vector<Slot> slots_;
  std::size_t slot_mask_ = 0;
  // Blocks (pairs) of equal content form a group: the first is in the
  // table, the others follow it in group_next_.
  std::vector<std::int64_t> group_next_, group_tail_;
  std::vector<bool> group_matched_;
  const unsigned char* data_ = nullptr;
  std::int64_t size_ = 0;
  std::int64_t p_ = 0;
  Md4 md4_;
};

}  // namespace

std::vector<PatchInstruction> get_patch_instructions(const ZsyncFileInfo& info,
                                                     const std::vector<std::string>& files,
                                                     const CoreProgress& progress_callback) {
  if (info.block_size <= 0) throw ValueError(fmt::format("Invalid block size {}", info.block_size));
  const std::int64_t blocks = (info.length + info.block_size - 1) / info.block_size;
  if (static_cast<std::int64_t>(info.block_infos.size()) != blocks)
    throw ValueError(fmt::format("The zsync info holds {} block sums, its length needs {}",
                                 info.block_infos.size(), blocks));
  Matcher matcher(info);
  std::vector<std::unique_ptr<Mapping>> seeds;
  std::int64_t total = 0;
  for (const auto& file : files) {
    seeds.push_back(std::make_unique<Mapping>(file));
    total += seeds.back()->size();
  }
  std::int64_t done = 0;
  for (std::size_t i = 0; i < seeds.size() && !matcher.complete(); ++i) {
    matcher.scan(*seeds[i], static_cast<int>(i), done, total, progress_callback);
    done += seeds[i]->size();
  }
  if (progress_callback) progress_callback(total, total);
  return matcher.instructions();
}

}  // namespace zorv::depot
