#include "depot/patchers.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>

#include "depot/byte_ranges.h"
#include "depot/path_text.h"
#include "foundation/common/time_stamps.h"
#include "foundation/errors.h"
#include "foundation/logging/logger.h"
#include "foundation/numbers.h"
#include "foundation/threads/mutex.h"

namespace zorv::depot {

namespace {

logging::Logger& logger() { return logging::get_logger("trelmo"); }

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

[[noreturn]] void throw_errno(const std::string& path) {
  int e = errno;
  throw OSError(e, std::strerror(e), path);
}

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && lower_ascii(text.substr(0, prefix.size())) == prefix;
}

// The URL as requested: without a query or fragment.
std::string without_query(const std::string& url) { return url.substr(0, url.find_first_of("?#")); }

// The URL for log lines and errors: credentials in it are left out.
std::string shown_url(const std::string& url) {
  auto scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  auto host_end = url.find_first_of("/?#", scheme + 3);
  auto at = url.rfind('@', host_end == std::string::npos ? url.size() : host_end);
  if (at == std::string::npos || at < scheme + 3) return url;
  return url.substr(0, scheme + 3) + url.substr(at + 1);
}

}  // namespace

// ---- PatchTarget ----

std::shared_ptr<PatchTarget> PatchTarget::open(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) throw_errno(path);
  return std::shared_ptr<PatchTarget>(new PatchTarget(path, fd));
}

std::shared_ptr<PatchTarget> PatchTarget::create_exclusive(const std::string& path, int mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) throw_errno(path);
  return std::shared_ptr<PatchTarget>(new PatchTarget(path, fd));
}

PatchTarget::~PatchTarget() {
  if (fd_ >= 0) ::close(fd_);
}

void PatchTarget::write_at(std::string_view data, std::int64_t offset) {
  if (fd_ < 0) throw ValueError(fmt::format("File '{}' is closed", path_));
  while (!data.empty()) {
    ssize_t n = ::pwrite(fd_, data.data(), data.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_errno(path_);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
    offset += n;
  }
}

void PatchTarget::sync() {
  if (fd_ >= 0 && ::fsync(fd_) != 0) throw_errno(path_);
}

void PatchTarget::close() {
  if (fd_ < 0) return;
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) throw_errno(path_);
}

// ---- Patcher ----

Patcher::Patcher(std::vector<PatchInstruction> instructions, PatchTargetPtr target_file)
    : instructions_(std::move(instructions)),
      target_(std::move(target_file)),
      last_time_(now_seconds()) {
  for (const auto& i : instructions_) total_size_ += i.size;
}

void Patcher::register_progress_listener(ProgressListenerPtr listener) {
  MutexLock lock(listeners_mutex_);
  for (const auto& l : listeners_)
    if (l->identity() == listener->identity()) return;
  listeners_.push_back(std::move(listener));
}

void Patcher::unregister_progress_listener(const ProgressListener& listener) {
  MutexLock lock(listeners_mutex_);
  listeners_.erase(
      std::remove_if(listeners_.begin(), listeners_.end(),
                     [&](const auto& l) { return l->identity() == listener.identity(); }),
      listeners_.end());
}

void Patcher::run() { throw NotImplementedError("Not implemented"); }

void Patcher::check_abort() const {
  if (abort_) throw RuntimeError("Aborted");
}

void Patcher::report_progress() {
  double now = now_seconds();
  double elapsed = now - last_time_;
  double rate = elapsed > 0 ? static_cast<double>(total_position_ - last_position_) / elapsed : 0;
  per_second_ = static_cast<std::int64_t>(static_cast<double>(per_second_) * 0.7 + rate * 0.3);
  last_time_ = now;
  last_position_ = total_position_;
  std::vector<ProgressListenerPtr> snapshot;
  {
    MutexLock lock(listeners_mutex_);
    snapshot = listeners_;
  }
  for (const auto& listener : snapshot) {
    try {
      listener->progress_changed(*this, total_position_, total_size_, per_second_);
    } catch (const std::exception& e) {
      logger().warning("{}", e.what());
    }
  }
}

// ---- FilePatcher ----

FilePatcher::FilePatcher(std::vector<PatchInstruction> instructions, PatchTargetPtr target_file,
                         std::string source_file)
    : Patcher(std::move(instructions), std::move(target_file)),
      source_file_(std::move(source_file)) {}

void FilePatcher::run() {
  int fd = ::open(source_file_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw_errno(source_file_);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  std::string chunk(static_cast<std::size_t>(chunk_size), '\0');
  for (const auto& [range, instructions] : instructions_by_source_range(instructions_)) {
    check_abort();
    std::int64_t done = 0;
    while (done < range.size()) {
      check_abort();
      std::size_t want =
          static_cast<std::size_t>(std::min<std::int64_t>(chunk_size, range.size() - done));
      std::size_t got = 0;
      while (got < want) {
        ssize_t n = ::pread(fd, chunk.data() + got, want - got,
                            range.start + done + static_cast<std::int64_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw_errno(source_file_);
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
      }
      if (got < want)
        throw RuntimeError(fmt::format("Failed to read bytes {}-{} from {}", range.start, range.end,
                                       source_file_));
      std::string_view data(chunk.data(), got);
      for (const auto& instruction : instructions)
        target_->write_at(data, instruction.target_offset + done);
      done += static_cast<std::int64_t>(got);
      total_position_ += static_cast<std::int64_t>(got);
      report_progress();
    }
  }
}

// ---- HTTPPatcher ----

HTTPPatcher::HTTPPatcher(std::vector<PatchInstruction> instructions, PatchTargetPtr target_file,
                         std::string url, std::vector<std::pair<std::string, std::string>> headers,
                         int max_ranges_per_request, double read_timeout,
                         std::optional<std::string> ca_file)
    : Patcher(std::move(instructions), std::move(target_file)),
      url_(std::move(url)),
      max_ranges_(std::max(1, max_ranges_per_request)),
      read_timeout_(read_timeout),
      ca_file_(std::move(ca_file)) {
  for (auto& [name, value] : headers) headers_.set(name, std::move(value));
  headers_.set("Accept-Encoding", "identity");
  done_.assign(instructions_.size(), false);
  pending_ = instructions_.size();
}

void HTTPPatcher::run() {
  while (pending_ > 0) {
    check_abort();
    send_next_request();
  }
}

// One GET and its answer, parsed as it arrives.
struct HTTPPatcher::Exchange {
  // Ends the reading of a whole file once every range is taken from it.
  struct AllTaken {};

  explicit Exchange(HTTPPatcher& owner) : patcher(owner) {}
  HTTPPatcher& patcher;
  std::vector<std::size_t> request;  // indices of the instructions asked for
  int status = 0;
  bool decided = false;
  std::string error_body;
  bool multipart = false;
  std::string delimiter;  // CR LF "--" boundary
  std::string buffer;
  bool in_part = false, complete = false;
  int part_index = -1;
  std::int64_t part_bytes = 0;
  bool have_range = false;
  bool whole_file = false;  // a 200 answer: the whole file from byte 0
  std::string content_range;
  std::int64_t range_start = 0, range_end = -1, position = 0;
  std::vector<std::size_t> part;  // instructions of the current part

  std::string request_repr() const {
    std::vector<PatchInstruction> list;
    for (auto i : request) list.push_back(patcher.instructions_[i]);
    return repr(list);
  }

  void set_content_range(const std::string& value) {
    content_range = trim_blanks(value);
    std::string unit = content_range.substr(0, content_range.find(' '));
    if (unit != "bytes") throw RuntimeError(fmt::format("Invalid Content-Range unit {}", unit));
    try {
      const ContentRange range = parse_content_range(content_range);
      part.clear();
      std::int64_t asked_end = 0;
      for (auto i : request) {
        const auto& in = patcher.instructions_[i];
        if (in.source_offset >= range.first && in.source_offset + in.size - 1 <= range.last)
          part.push_back(i);
        asked_end = std::max(asked_end, in.source_offset + in.size - 1);
      }
      if (part.empty())
        throw RuntimeError(fmt::format("Content-Range {} does not match any requested ranges {}",
                                       content_range, request_repr()));
      // Bytes past everything asked for would be written nowhere; a range
      // that claims them is not an answer to this request.
      if (range.last > asked_end)
        throw RuntimeError(fmt::format("Content-Range {} ends beyond the requested ranges {}",
                                       content_range, request_repr()));
      sort_part();
      range_start = range.first, range_end = range.last, position = range.first;
      have_range = true;
    } catch (const std::exception& e) {
      throw RuntimeError(fmt::format("Failed to parse Content-Range: {}", e.what()));
    }
  }

  // By source offset, so that a block's writes stop at the first
  // instruction that starts after it.
  void sort_part() {
    std::stable_sort(part.begin(), part.end(), [&](std::size_t a, std::size_t b) {
      return patcher.instructions_[a].source_offset < patcher.instructions_[b].source_offset;
    });
  }

  // A 200 answer is the whole file, whatever was asked: it is read once and
  // every pending instruction, asked for or not, is taken out of it.
  void take_whole_file(const service::Headers& headers) {
    logger().warning("Server {} ignored the Range header, taking the ranges from the whole file",
                     shown_url(patcher.url_));
    whole_file = true;
    part.clear();
    for (std::size_t i = 0; i < patcher.instructions_.size(); ++i)
      if (!patcher.done_[i]) part.push_back(i);
    sort_part();
    range_start = 0, position = 0;
    range_end = std::numeric_limits<std::int64_t>::max() - 1;
    if (auto length = headers.get("Content-Length"))
      if (auto n = parse_int64(trim_blanks(*length)); n && *n >= 0) range_end = *n - 1;
    have_range = true;
  }

  void on_headers(int code, const service::Headers& headers) {
    decided = true;
    status = code;
    if (status < 200 || status > 299) return;
    if (status == 200) {
      take_whole_file(headers);
      return;
    }
    std::string type = headers.get("Content-Type").value_or("");
    if (starts_with_ci(type, "multipart/byteranges")) {
      auto at = lower_ascii(type).find("boundary=");
      if (at == std::string::npos) throw RuntimeError("No boundary found in Content-Type");
      std::string boundary = trim_blanks(std::string_view(type).substr(at + 9));
      boundary = boundary.substr(0, boundary.find(';'));
      if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"')
        boundary = boundary.substr(1, boundary.size() - 2);
      if (boundary.empty()) throw RuntimeError("No boundary found in Content-Type");
      multipart = true;
      delimiter = "\r\n--" + boundary;
      // A body may start with the delimiter's dashes directly.
      buffer = "\r\n";
      return;
    }
    auto range = headers.get("Content-Range");
    if (!range) throw RuntimeError("Content-Range header missing");
    set_content_range(*range);
  }

  void write_block(std::string_view data) {
    if (data.empty()) throw RuntimeError("Failed to read data");
    // Bytes past the announced range are no part of it.
    if (position + static_cast<std::int64_t>(data.size()) > range_end + 1)
      data = data.substr(
          0, static_cast<std::size_t>(std::max<std::int64_t>(range_end + 1 - position, 0)));
    const std::int64_t first = position, last = position + static_cast<std::int64_t>(data.size());
    std::int64_t written = 0;
    for (auto it = part.begin(); it != part.end();) {
      const PatchInstruction& in = patcher.instructions_[*it];
      if (in.source_offset >= last) break;
      const std::int64_t end = in.source_offset + in.size;
      const std::string_view mine = bytes_within(data, first, in.source_offset, end);
      if (mine.empty()) {
        ++it;
        continue;
      }
      const std::int64_t from = first + (mine.data() - data.data());
      patcher.target_->write_at(mine, in.target_offset + (from - in.source_offset));
      written += static_cast<std::int64_t>(mine.size());
      if (from + static_cast<std::int64_t>(mine.size()) == end) {
        logger().debug("Instruction {} was processed", in.repr());
        if (patcher.done_[*it]) {
          logger().warning("Instruction {} was processed more than once", in.repr());
        } else {
          patcher.done_[*it] = true;
          --patcher.pending_;
        }
        it = part.erase(it);
      } else {
        ++it;
      }
    }
    position = last;
    part_bytes += static_cast<std::int64_t>(data.size());
    // Of a whole file only the wanted bytes count as progress.
    const std::int64_t moved = whole_file ? written : static_cast<std::int64_t>(data.size());
    patcher.total_position_ = std::min(patcher.total_position_ + moved, patcher.total_size_);
    patcher.report_progress();
  }

  void parse_multipart() {
    constexpr std::size_t kMaxHeaders = 65536;
    for (;;) {
      if (complete) {
        buffer.clear();
        return;
      }
      if (!in_part) {
        auto at = buffer.find(delimiter);
        if (at == std::string::npos) {
          if (buffer.size() > kMaxHeaders + delimiter.size())
            throw RuntimeError("Failed to read multipart");
          return;
        }
        std::size_t after = at + delimiter.size();
        if (buffer.size() < after + 2) return;
        if (buffer.compare(after, 2, "--") == 0) {
          complete = true;
          continue;
        }
        auto end = buffer.find("\r\n\r\n", after);
        if (end == std::string::npos) {
          if (buffer.size() - after > kMaxHeaders) throw RuntimeError("Failed to read multipart");
          return;
        }
        ++part_index;
        std::vector<std::pair<std::string, std::string>> headers;
        std::optional<std::string> range;
        std::string_view block(buffer.data() + after, end - after);
        for (std::size_t pos = 0; pos <= block.size();) {
          auto eol = block.find("\r\n", pos);
          std::string_view line =
              block.substr(pos, eol == std::string_view::npos ? eol : eol - pos);
          pos = eol == std::string_view::npos ? block.size() + 1 : eol + 2;
          auto colon = line.find(':');
          if (colon == std::string_view::npos) continue;
          headers.emplace_back(trim_blanks(line.substr(0, colon)),
                               trim_blanks(line.substr(colon + 1)));
          if (lower_ascii(headers.back().first) == "content-range") range = headers.back().second;
        }
        if (logger().is_enabled_for(logging::DEBUG)) {
          std::string text;
          for (const auto& [k, v] : headers)
            text += (text.empty() ? "'" : ", '") + k + "': '" + v + "'";
          logger().debug("Multipart headers: {{{}}}", text);
        }
        if (!range)
          throw RuntimeError(fmt::format("Content-Range header missing in part #{}", part_index));
        set_content_range(*range);
        buffer.erase(0, end + 4);
        in_part = true;
        part_bytes = 0;
        continue;
      }
      auto at = buffer.find(delimiter);
      if (at != std::string::npos) {
        if (at == 0 && part_bytes == 0) throw RuntimeError("Failed to read data");
        if (at > 0) write_block(std::string_view(buffer.data(), at));
        buffer.erase(0, at);
        in_part = false;
        continue;
      }
      // A delimiter may be split between two reads: its first bytes stay.
      if (buffer.size() <= delimiter.size()) return;
      std::size_t safe = buffer.size() - delimiter.size();
      write_block(std::string_view(buffer.data(), safe));
      buffer.erase(0, safe);
      return;
    }
  }

  void on_body(std::string_view piece) {
    patcher.check_abort();
    if (status < 200 || status > 299) {
      error_body.append(piece.substr(0, 65536 - std::min<std::size_t>(error_body.size(), 65536)));
      if (error_body.size() >= 65536) fail_status();
      return;
    }
    if (!multipart) {
      write_block(piece);
      // Nothing more is wanted from a whole file once every range is in.
      if (whole_file && patcher.pending_ == 0) throw AllTaken{};
      return;
    }
    buffer.append(piece);
    parse_multipart();
  }

  [[noreturn]] void fail_status() {
    throw RuntimeError(fmt::format("Failed to fetch ranges from {}: {} - {}",
                                   shown_url(patcher.url_), status, error_body.substr(0, 65536)));
  }

  void finish() {
    if (status < 200 || status > 299) fail_status();
    if (multipart) {
      if (complete) return;
      if (in_part) throw RuntimeError("Failed to read data");
      throw RuntimeError("Failed to read multipart");
    }
    if (whole_file) {
      if (patcher.pending_ > 0)
        throw RuntimeError(fmt::format(
            "Failed to read data: the whole file from {} ends at byte {}, before the ranges",
            shown_url(patcher.url_), position));
      return;
    }
    if (position <= range_end) throw RuntimeError("Failed to read data");
  }
};

void HTTPPatcher::send_next_request() {
  ++request_count_;
  Exchange exchange(*this);
  for (std::size_t i = 0;
       i < instructions_.size() && exchange.request.size() < static_cast<std::size_t>(max_ranges_);
       ++i)
    if (!done_[i]) exchange.request.push_back(i);
  if (exchange.request == previous_request_)
    throw RuntimeError(fmt::format("Did not process any instructions with the last request ({})",
                                   exchange.request_repr()));
  previous_request_ = exchange.request;
  std::string ranges;
  for (auto i : exchange.request) {
    const auto& in = instructions_[i];
    if (!ranges.empty()) ranges += ", ";
    ranges += fmt::format("{}-{}", in.source_offset, in.source_offset + in.size - 1);
  }
  service::HttpRequest request;
  request.method = "GET";
  request.url = without_query(url_);
  request.headers = headers_;
  request.headers.set("Range", "bytes=" + ranges);
  request.connect_timeout = read_timeout_;
  request.read_timeout = read_timeout_;
  service::apply_min_rate(request);
  request.verify = ca_file_ ? service::TlsVerify::file(*ca_file_) : service::TlsVerify::system();
  request.proxy = std::nullopt;
  request.piece_size = 0;
  request.stream_if = [&](int status, const service::Headers& headers) {
    exchange.on_headers(status, headers);
    return true;
  };
  request.sink = [&](std::string_view piece) { exchange.on_body(piece); };
  logger().info("Sending GET request #{} to {}", request_count_, shown_url(url_));
  service::HttpTransport transport;  // a new connection per request
  std::variant<service::HttpResponse, service::TransportFailure> result;
  try {
    result = transport.perform(request);
  } catch (const Exchange::AllTaken&) {
    return;  // the rest of a whole file is not wanted
  }
  if (auto* failure = std::get_if<service::TransportFailure>(&result))
    throw RuntimeError(
        fmt::format("Failed to fetch ranges from {}: {}", shown_url(url_), failure->text));
  auto& response = std::get<service::HttpResponse>(result);
  if (!exchange.decided) {
    exchange.on_headers(response.status, response.headers);
    exchange.error_body = response.body.substr(0, 65536);
  }
  exchange.finish();
}

// ---- patch_file ----

std::string file_digest(const std::string& path, const std::string& hash_name) {
  const EVP_MD* md = hash_name == "sha1"     ? EVP_sha1()
                     : hash_name == "sha256" ? EVP_sha256()
                                             : nullptr;
  if (!md) throw ValueError(fmt::format("Unsupported hash {}", hash_name));
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw_errno(path);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), md, nullptr);
  std::string buffer(65536, '\0');
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      throw OSError(e, std::strerror(e), path);
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &len);
  return std::string(reinterpret_cast<const char*>(digest), len);
}

std::string patch_file(const std::vector<std::string>& files,
                       const std::vector<PatchInstruction>& instructions,
                       const PatcherFactory& patcher_factory,
                       const std::optional<std::string>& output_file, bool delete_files,
                       const std::string& return_hash,
                       const std::optional<std::string>& expected_sha1) {
  namespace fs = std::filesystem;
  if (!output_file && files.empty()) throw ValueError("No output file");
  if (!return_hash.empty() && return_hash != "sha1" && return_hash != "sha256")
    throw ValueError(fmt::format("Unsupported hash {}", return_hash));
  const std::string output =
      fs::absolute(output_file ? *output_file : files.front()).lexically_normal().string();
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const std::string tmp = fmt::format("{}.zsync-tmp-{}-{}", output, millis,
                                      common::to_hex(common::secure_random_bytes(4)));
  std::vector<std::string> sources;
  for (const auto& file : files) {
    std::string absolute = fs::absolute(file).lexically_normal().string();
    if (absolute == tmp) throw ValueError(fmt::format("Invalid filename {}", file));
    sources.push_back(absolute);
  }
  std::map<int, std::vector<PatchInstruction>> by_source;
  for (const auto& in : instructions) {
    if (in.source != SOURCE_REMOTE &&
        (in.source < 0 || static_cast<std::size_t>(in.source) >= sources.size()))
      throw ValueError(fmt::format("Invalid source {} of instruction {}", in.source, in.repr()));
    by_source[in.source].push_back(in);
  }

  logger().debug("Patching temp file '{}'", tmp);
  // The output keeps its permissions; a new one gets the usual ones (the
  // process's umask applies when the temporary file is created).
  struct stat st {};
  const bool keep_mode = ::stat(output.c_str(), &st) == 0;
  PatchTargetPtr target = PatchTarget::create_exclusive(tmp, 0666);
  // Every way out but the rename removes the temporary file: a depot that
  // fails every attempt must not fill the disk with them.
  struct RemovedUnlessRenamed {
    const std::string& path;
    bool renamed = false;
    ~RemovedUnlessRenamed() {
      if (!renamed) ::unlink(path.c_str());
    }
  } temporary{tmp};
  try {
    for (auto& [source, list] : by_source) {
      logger().debug("Processing {} instructions for source {}", list.size(), source);
      if (source == SOURCE_REMOTE) {
        if (!patcher_factory) throw ValueError("No patcher factory for the remote instructions");
        patcher_factory(list, target);
      } else {
        FilePatcher(list, target, sources[static_cast<std::size_t>(source)]).run();
      }
    }
    std::int64_t length = 0;
    for (const auto& in : instructions) length = std::max(length, in.target_offset + in.size);
    if (::ftruncate(target->fd(), length) != 0) throw_errno(tmp);
    if (keep_mode && ::fchmod(target->fd(), st.st_mode & 07777) != 0) throw_errno(tmp);
    target->sync();
    target->close();
  } catch (...) {
    try {
      target->close();
    } catch (const std::exception&) {
      // The patcher's failure is the one to report.
    }
    throw;
  }
  if (expected_sha1) {
    std::string got = common::to_hex(file_digest(tmp, "sha1"));
    if (lower_ascii(*expected_sha1) != got) {
      throw RuntimeError(
          fmt::format("SHA-1 of the patched file is {}, expected {}; '{}' left unchanged", got,
                      lower_ascii(*expected_sha1), output));
    }
  }
  logger().info("Temp file '{}' patching completed", tmp);
  logger().info("Moving temp file '{}' to output file '{}'", tmp, output);
  if (::rename(tmp.c_str(), output.c_str()) != 0) throw_errno(output);
  temporary.renamed = true;
  std::string dir = fs::path(output).parent_path().string();
  if (int dfd = ::open(dir.empty() ? "/" : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  if (delete_files) {
    std::error_code ec;
    const fs::path real_output = fs::canonical(output, ec);
    for (const auto& file : sources) {
      std::error_code e2;
      if (!fs::exists(file, e2)) continue;
      if (fs::canonical(file, e2) == real_output) continue;
      logger().info("Deleting file '{}'", file);
      fs::remove(file, e2);
    }
  }
  if (return_hash.empty()) return {};
  logger().info("Calculating '{}' hash digest of output file '{}'", return_hash, output);
  return file_digest(output, return_hash);
}

}  // namespace zorv::depot
