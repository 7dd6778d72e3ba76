#include "foundation/logging/secret_filter.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

#include "foundation/logging/levels.h"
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
  std::array<std::vector<uint16_t>, 256> by_first_byte;
  bool has_empty = false;

  explicit Snapshot(std::vector<std::string> secrets) : by_length(std::move(secrets)) {
    std::sort(by_length.begin(), by_length.end(), [](const std::string& a, const std::string& b) {
      return a.size() != b.size() ? a.size() > b.size() : a < b;
    });
    for (size_t i = 0; i < by_length.size(); ++i) {
      if (by_length[i].empty()) continue;
      by_first_byte[static_cast<unsigned char>(by_length[i][0])].push_back(
          static_cast<uint16_t>(i));
    }
  }

  // Whether any secret occurs in `text` (one pass, most lines hold none).
  bool any_in(std::string_view text) const {
    const char* data = text.data();
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
      const auto& candidates = by_first_byte[static_cast<unsigned char>(data[i])];
      if (candidates.empty()) continue;
      for (uint16_t index : candidates) {
        const std::string& s = by_length[index];
        if (s.size() <= n - i && std::memcmp(data + i, s.data(), s.size()) == 0) return true;
      }
    }
    return false;
  }
};

struct SecretFilter::State {
  mutable std::mutex mutex;
  size_t min_length = 5;
  std::vector<std::string> secrets;  // guarded by mutex
  std::shared_ptr<const Snapshot> snapshot = std::make_shared<Snapshot>(std::vector<std::string>{});
};

SecretFilter::SecretFilter() : state_(std::make_unique<State>()) {}
SecretFilter::~SecretFilter() = default;

std::shared_ptr<const SecretFilter::Snapshot> SecretFilter::snapshot() const {
  std::lock_guard lock(state_->mutex);
  return state_->snapshot;
}

void SecretFilter::publish(std::vector<std::string> secrets) {
  auto next = std::make_shared<const Snapshot>(secrets);
  state_->secrets = std::move(secrets);
  state_->snapshot = std::move(next);
}

void SecretFilter::add_list(const std::vector<std::string>& secrets) {
  internal::wrap_unmasked_formatters();
  std::lock_guard lock(state_->mutex);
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
  if (changed) publish(std::move(next));
}

void SecretFilter::remove_list(const std::vector<std::string>& secrets) {
  std::lock_guard lock(state_->mutex);
  std::vector<std::string> next = state_->secrets;
  size_t before = next.size();
  for (const std::string& secret : secrets) std::erase(next, secret);
  if (next.size() != before) publish(std::move(next));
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
  std::lock_guard lock(state_->mutex);
  publish({});
}

void SecretFilter::set_min_length(size_t length) {
  std::lock_guard lock(state_->mutex);
  state_->min_length = length;
}

size_t SecretFilter::min_length() const {
  std::lock_guard lock(state_->mutex);
  return state_->min_length;
}

std::vector<std::string> SecretFilter::secrets() const { return snapshot()->by_length; }

void SecretFilter::mask(std::string& text) const {
  auto current = snapshot();
  if (current->by_length.empty() || !current->any_in(text)) return;
  // Secret by secret, longest first, every occurrence: a secret that contains
  // a shorter one is replaced whole.
  std::string out;
  for (const std::string& secret : current->by_length) {
    if (secret.empty()) continue;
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

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '_' || c == '.' || c == '-' || c == '~' || c == '/';
    if (safe) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace zorv::logging
