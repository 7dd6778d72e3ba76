#include "system/win/host_facts.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <tuple>
#include <unordered_map>

#include "foundation/text/ascii.h"
#include "foundation/text/utf8.h"
#include "system/win/log.h"
#include "system/win/output.h"

namespace zorv::system::win {

namespace {

struct HotfixRow {
  unsigned major;
  int minor;  // -1: any minor version
  const char* x86;
  const char* x64;
};

constexpr HotfixRow kHotfixTable[] = {
    {6, 0, "vista-win2008", "vista-win2008"}, {6, 1, "win7", "win7-win2008r2"},
    {6, 2, "win8", "win8-win2012"},           {6, 3, "win81", "win81-win2012r2"},
    {10, -1, "win10", "win10-win2016"},       {11, -1, "win11", "win11"},
};

// UTF-8 to code points; a byte that starts no valid sequence stands for itself.
std::u32string code_points(std::string_view s) {
  std::u32string out;
  size_t i = 0;
  while (i < s.size()) {
    const Utf8Step step = utf8_step(s, i);
    if (step.status != Utf8Status::kValid) {
      out += static_cast<char32_t>(static_cast<unsigned char>(s[i]));
      ++i;
    } else {
      out += step.code_point;
      i += step.length;
    }
  }
  return out;
}

// difflib.SequenceMatcher without a junk function (autojunk on, as there).
class SequenceMatcher {
 public:
  SequenceMatcher(std::u32string a, std::u32string b) : a_(std::move(a)), b_(std::move(b)) {
    for (size_t j = 0; j < b_.size(); ++j) b2j_[b_[j]].push_back(j);
    size_t n = b_.size();
    if (n >= 200) {
      size_t popular = n / 100 + 1;
      for (auto it = b2j_.begin(); it != b2j_.end();) {
        it = it->second.size() > popular ? b2j_.erase(it) : std::next(it);
      }
    }
  }

  size_t matching_characters() const {
    size_t total = 0;
    std::vector<std::tuple<size_t, size_t, size_t, size_t>> queue{{0, a_.size(), 0, b_.size()}};
    while (!queue.empty()) {
      auto [alo, ahi, blo, bhi] = queue.back();
      queue.pop_back();
      auto [i, j, k] = longest_match(alo, ahi, blo, bhi);
      if (k == 0) continue;
      total += k;
      if (alo < i && blo < j) queue.emplace_back(alo, i, blo, j);
      if (i + k < ahi && j + k < bhi) queue.emplace_back(i + k, ahi, j + k, bhi);
    }
    return total;
  }

 private:
  std::tuple<size_t, size_t, size_t> longest_match(size_t alo, size_t ahi, size_t blo,
                                                   size_t bhi) const {
    size_t besti = alo, bestj = blo, bestsize = 0;
    std::unordered_map<size_t, size_t> j2len;
    for (size_t i = alo; i < ahi; ++i) {
      std::unordered_map<size_t, size_t> next;
      auto found = b2j_.find(a_[i]);
      if (found != b2j_.end()) {
        for (size_t j : found->second) {
          if (j < blo) continue;
          if (j >= bhi) break;
          auto prev = j > 0 ? j2len.find(j - 1) : j2len.end();
          size_t k = (prev != j2len.end() ? prev->second : 0) + 1;
          next[j] = k;
          if (k > bestsize) {
            besti = i - k + 1;
            bestj = j - k + 1;
            bestsize = k;
          }
        }
      }
      j2len = std::move(next);
    }
    // Popular characters were left out of the index; extend over them.
    while (besti > alo && bestj > blo && a_[besti - 1] == b_[bestj - 1]) {
      --besti;
      --bestj;
      ++bestsize;
    }
    while (besti + bestsize < ahi && bestj + bestsize < bhi &&
           a_[besti + bestsize] == b_[bestj + bestsize]) {
      ++bestsize;
    }
    return {besti, bestj, bestsize};
  }

  std::u32string a_, b_;
  std::map<char32_t, std::vector<size_t>> b2j_;
};

}  // namespace

std::string hotfix_os_part(unsigned major, unsigned minor, std::string_view arch) {
  for (const auto& row : kHotfixTable) {
    if (row.major == major && (row.minor < 0 || static_cast<unsigned>(row.minor) == minor)) {
      return arch == "x64" ? row.x64 : row.x86;
    }
  }
  return "unknown";
}

std::string hotfix_name(unsigned major, unsigned minor, std::string_view arch) {
  return fmt::format("drovanek-{}-{}-glb", hotfix_os_part(major, minor, arch), arch);
}

std::string fqdn_from(std::string_view computer_name, std::string_view resolver_name) {
  std::string host = ascii_lower(computer_name);
  std::string fqdn = ascii_lower(resolver_name);
  if (std::count(fqdn.begin(), fqdn.end(), '.') < 2) return host;
  return host + fqdn.substr(fqdn.find('.'));
}

double similarity_ratio(std::string_view a, std::string_view b) {
  auto ca = code_points(a);
  auto cb = code_points(b);
  size_t total = ca.size() + cb.size();
  if (total == 0) return 1.0;
  size_t matches = SequenceMatcher(std::move(ca), std::move(cb)).matching_characters();
  return 2.0 * static_cast<double>(matches) / static_cast<double>(total);
}

std::optional<InterfaceChoice> choose_interface(const std::vector<std::string>& candidates,
                                                std::string_view wanted) {
  std::optional<InterfaceChoice> best;
  double best_ratio = 0.0;
  for (size_t i = 0; i < candidates.size(); ++i) {
    double ratio = similarity_ratio(candidates[i], wanted);
    log(LogLevel::kInfo,
        "NetworkPerformanceCounter: searching for interface '{}', got interface '{}', match "
        "ratio: {}",
        wanted, candidates[i], py_float(ratio));
    if (ratio > best_ratio) {
      best_ratio = ratio;
      best = InterfaceChoice{i, ratio};
    }
  }
  return best;
}

}  // namespace zorv::system::win
