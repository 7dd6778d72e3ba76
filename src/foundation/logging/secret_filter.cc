#include "foundation/logging/secret_filter.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>

#include "foundation/logging/levels.h"
#include "foundation/text/percent.h"
#include "foundation/threads/mutex.h"
#include "foundation/value.h"

namespace zorv::logging {

namespace internal {
// Wraps the formatters of the root logger's handlers for masking (logging_config.cc).
void wrap_unmasked_formatters();
}  // namespace internal

// One immutable view of the set: lines are masked against one snapshot, so a
// secret added meanwhile is either applied whole or not at all.
struct SecretFilter::Snapshot {
  std::vector<std::string> by_length;  // longest first
  std::array<std::vector<uint32_t>, 256> by_first_byte;
  // Bit per byte pair that begins a secret: most positions of a line are
  // ruled out by one lookup. Secrets of one byte are listed apart.
  std::vector<uint64_t> first_pairs = std::vector<uint64_t>(65536 / 64);
  // Every pair within the first `shortest` bytes of a secret. Any occurrence
  // of a secret covers `stride` consecutive pair positions, so sampling every
  // stride-th position of a line and looking closer only where the pair is
  // known finds every occurrence.
  std::vector<uint64_t> leading_pairs = std::vector<uint64_t>(65536 / 64);
  size_t shortest = 0;
  size_t stride = 1;
  std::vector<uint32_t> single_bytes;

  explicit Snapshot(std::vector<std::string> secrets) : by_length(std::move(secrets)) {
    std::sort(by_length.begin(), by_length.end(), [](const std::string& a, const std::string& b) {
      return a.size() != b.size() ? a.size() > b.size() : a < b;
    });
    for (size_t i = 0; i < by_length.size(); ++i) {
      const std::string& s = by_length[i];
      if (s.empty()) continue;
      if (s.size() == 1) {
        single_bytes.push_back(static_cast<uint32_t>(i));
        continue;
      }
      if (s.find('*') != std::string::npos ||
          SECRET_REPLACEMENT_STRING.find(s) != std::string_view::npos)
        replacement_may_match = true;
      by_first_byte[static_cast<unsigned char>(s[0])].push_back(static_cast<uint32_t>(i));
      set_bit(first_pairs, pair_at(s.data()));
      shortest = shortest ? std::min(shortest, s.size()) : s.size();
    }
    for (const std::string& s : by_length)
      for (size_t o = 0; s.size() >= 2 && o + 1 < shortest; ++o)
        set_bit(leading_pairs, pair_at(&s[o]));
    stride = shortest > 2 ? shortest - 1 : 1;
  }

  static void set_bit(std::vector<uint64_t>& bits, unsigned bit) {
    bits[bit / 64] |= uint64_t{1} << (bit % 64);
  }
  static bool has_bit(const std::vector<uint64_t>& bits, unsigned bit) {
    return bits[bit / 64] >> (bit % 64) & 1;
  }

  static unsigned pair_at(const char* p) {
    return static_cast<unsigned>(static_cast<unsigned char>(p[0])) << 8 |
           static_cast<unsigned char>(p[1]);
  }

  // Marks in `found` every secret that occurs in `text` (one pass; most
  // lines hold none, and `found` is sized only once one does).
  bool find_present(std::string_view text, std::vector<bool>& found) const {
    auto mark = [&](uint32_t index) {
      if (found.empty()) found.resize(by_length.size());
      found[index] = true;
      return true;
    };
    const char* data = text.data();
    const size_t n = text.size();
    bool any = false;
    for (uint32_t index : single_bytes)
      if (text.find(by_length[index][0]) != std::string_view::npos) any = mark(index);
    if (shortest == 0 || n < shortest) return any;
    size_t checked_to = 0;  // starts below this were looked at already
    for (size_t j = stride - 1; j + 1 < n; j += stride) {
      if (!has_bit(leading_pairs, pair_at(data + j))) continue;
      size_t from = std::max(checked_to, j + 2 > shortest ? j + 2 - shortest : 0);
      for (size_t i = from; i <= j; ++i) {
        if (!has_bit(first_pairs, pair_at(data + i))) continue;
        for (uint32_t index : by_first_byte[static_cast<unsigned char>(data[i])]) {
          const std::string& s = by_length[index];
          if (s.size() <= n - i && std::memcmp(data + i, s.data(), s.size()) == 0)
            any = mark(index);
        }
      }
      checked_to = j + 1;
    }
    return any;
  }

  // True when a replacement could itself form a secret (a secret with "*" or
  // one inside the replacement text): then every secret is searched again.
  bool replacement_may_match = false;
};

struct SecretFilter::State {
  mutable Mutex mutex;
  size_t min_length ZORV_GUARDED_BY(mutex) = 5;
  std::vector<std::string> secrets ZORV_GUARDED_BY(mutex);
  std::shared_ptr<const Snapshot> snapshot ZORV_GUARDED_BY(mutex) =
      std::make_shared<Snapshot>(std::vector<std::string>{});
  // Changed with every new snapshot; threads keep the snapshot they saw last
  // and look again only when it moved.
  std::atomic<uint64_t> generation{1};

  void publish(std::vector<std::string> next) ZORV_REQUIRES(mutex) {
    auto made = std::make_shared<const Snapshot>(next);
    secrets = std::move(next);
    snapshot = std::move(made);
    generation.fetch_add(1, std::memory_order_release);
  }
};

namespace {
std::atomic<uint64_t> g_filter_ids{1};
}  // namespace

SecretFilter::SecretFilter()
    : state_(std::make_unique<State>()), filter_id_(g_filter_ids.fetch_add(1)) {}
SecretFilter::~SecretFilter() = default;

std::shared_ptr<const SecretFilter::Snapshot> SecretFilter::snapshot() const {
  MutexLock lock(state_->mutex);
  return state_->snapshot;
}

const SecretFilter::Snapshot& SecretFilter::current_snapshot() const {
  struct Cache {
    uint64_t filter_id = 0;
    uint64_t generation = 0;
    std::shared_ptr<const Snapshot> snapshot;
  };
  thread_local Cache cache;
  uint64_t generation = state_->generation.load(std::memory_order_acquire);
  if (cache.filter_id != filter_id_ || cache.generation != generation) {
    MutexLock lock(state_->mutex);
    cache.snapshot = state_->snapshot;
    cache.generation = state_->generation.load(std::memory_order_relaxed);
    cache.filter_id = filter_id_;
  }
  return *cache.snapshot;
}

void SecretFilter::add_list(const std::vector<std::string>& secrets) {
  internal::wrap_unmasked_formatters();
  MutexLock lock(state_->mutex);
  std::vector<std::string> next = state_->secrets;
  auto add = [&next](std::string text) {
    if (std::find(next.begin(), next.end(), text) == next.end()) next.push_back(std::move(text));
  };
  bool changed = false;
  for (const std::string& secret : secrets) {
    if (secret.empty() || utf8_length(secret) < state_->min_length) continue;
    add(secret);
    add(percent_encode(secret));
    changed = true;
  }
  if (changed) state_->publish(std::move(next));
}

void SecretFilter::remove_list(const std::vector<std::string>& secrets) {
  MutexLock lock(state_->mutex);
  std::vector<std::string> next = state_->secrets;
  size_t before = next.size();
  for (const std::string& secret : secrets) std::erase(next, secret);
  if (next.size() != before) state_->publish(std::move(next));
}

void SecretFilter::add_secrets(std::span<const std::string> secrets) {
  add_list(std::vector<std::string>(secrets.begin(), secrets.end()));
}

void SecretFilter::add_secrets(std::initializer_list<std::string_view> secrets) {
  add_list(std::vector<std::string>(secrets.begin(), secrets.end()));
}

void SecretFilter::remove_secrets(std::span<const std::string> secrets) {
  remove_list(std::vector<std::string>(secrets.begin(), secrets.end()));
}

void SecretFilter::remove_secrets(std::initializer_list<std::string_view> secrets) {
  remove_list(std::vector<std::string>(secrets.begin(), secrets.end()));
}

void SecretFilter::clear_secrets() {
  MutexLock lock(state_->mutex);
  state_->publish({});
}

void SecretFilter::set_min_length(size_t length) {
  MutexLock lock(state_->mutex);
  state_->min_length = length;
}

size_t SecretFilter::min_length() const {
  MutexLock lock(state_->mutex);
  return state_->min_length;
}

std::vector<std::string> SecretFilter::secrets() const { return snapshot()->by_length; }

void SecretFilter::mask(std::string& text) const {
  const Snapshot* current = &current_snapshot();
  if (current->by_length.empty()) return;
  std::vector<bool> found;
  if (!current->find_present(text, found)) return;
  // Secret by secret, longest first, every occurrence: a secret that contains
  // a shorter one is replaced whole. Only secrets of the original text can
  // occur unless a replacement could form one.
  std::string out;
  for (size_t index = 0; index < current->by_length.size(); ++index) {
    const std::string& secret = current->by_length[index];
    if (secret.empty() || !(found[index] || current->replacement_may_match)) continue;
    size_t pos = text.find(secret);
    if (pos == std::string::npos) continue;
    out.clear();
    size_t from = 0;
    while (pos != std::string::npos) {
      out.append(text, from, pos - from);
      out.append(SECRET_REPLACEMENT_STRING);
      from = pos + secret.size();
      pos = text.find(secret, from);
    }
    out.append(text, from);
    text.swap(out);
  }
}

std::string SecretFilter::masked(std::string_view text) const {
  std::string copy(text);
  mask(copy);
  return copy;
}

SecretFilter& secret_filter() {
  static auto* filter = new SecretFilter();
  return *filter;
}

}  // namespace zorv::logging
