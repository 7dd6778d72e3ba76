// The process-wide secret set (`secret_filter`): every registered secret and
// its percent-encoded form is replaced by "***secret***" in every log line,
// at every level, whichever handler writes it. Registration and masking are
// safe from any thread; a line is masked against one consistent snapshot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zorv::logging {

class SecretFilter {
 public:
  SecretFilter();
  ~SecretFilter();

  // Registers each text of at least the minimum length (5 by default) and its
  // percent-encoded form; shorter and empty texts are ignored silently.
  void add_secrets(std::span<const std::string> secrets);
  void add_secrets(std::initializer_list<std::string_view> secrets);
  // Removes the texts themselves; their percent-encoded forms stay registered.
  void remove_secrets(std::span<const std::string> secrets);
  void remove_secrets(std::initializer_list<std::string_view> secrets);
  void clear_secrets();
  // Applies to later additions only.
  void set_min_length(size_t length);
  size_t min_length() const;
  // The registered texts, longest first.
  std::vector<std::string> secrets() const;

  // Replaces every registered secret in `text`, longer secrets first.
  void mask(std::string& text) const;
  std::string masked(std::string_view text) const;

  struct Snapshot;

 private:
  void add_list(const std::vector<std::string>& secrets);
  void remove_list(const std::vector<std::string>& secrets);
  std::shared_ptr<const Snapshot> snapshot() const;
  // The calling thread's view, refreshed when the set changed.
  const Snapshot& current_snapshot() const;
  struct State;
  std::unique_ptr<State> state_;
  uint64_t filter_id_;
};

SecretFilter& secret_filter();

}  // namespace zorv::logging
