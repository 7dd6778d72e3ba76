#include "depot/repository.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <limits>

#include "depot/path_text.h"
#include "foundation/errors.h"
#include "foundation/force/force.h"
#include "foundation/logging/logger.h"

namespace zorv::depot {

namespace fs = std::filesystem;

namespace {

logging::Logger& log() { return logging::get_logger("zorv.general"); }

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

const char* py_bool(bool b) { return b ? "True" : "False"; }

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The "/"-separated components of `path` without empty ones. A listing entry
// that names "." or ".." would lead the copy outside its destination.
std::vector<std::string> safe_components(const std::string& path) {
  std::vector<std::string> parts = path_components(path);
  for (const auto& part : parts)
    if (part == "." || part == ".." || part.find('\0') != std::string::npos)
      throw RepositoryError(fmt::format("Refusing unsafe path '{}' from listing", path));
  return parts;
}

std::string safe_name(const FileEntry& entry) {
  if (entry.name.empty() || entry.name == "." || entry.name == ".." ||
      entry.name.find_first_of(std::string("/\0", 2)) != std::string::npos)
    throw RepositoryError(fmt::format("Refusing unsafe name '{}' from listing", entry.name));
  return entry.name;
}

bool local_exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

bool local_isdir(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

void make_dirs(const std::string& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec && !local_isdir(path)) OSError::raise(ec.value(), path);
}

std::string join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

}  // namespace

Value FileEntry::toValue() const {
  return Value::map({{"name", Value(name)},
                     {"size", Value(static_cast<long long>(size))},
                     {"path", Value(path)},
                     {"type", Value(type)}});
}

std::string RepositoryOptions::normalize(std::string_view name) {
  std::string out;
  for (char c : name)
    if (c != '_') out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

RepositoryOptions::RepositoryOptions(const Value& options) {
  if (options.is_null()) return;
  if (!options.is_map()) throw TypeError("Repository options must be a dict");
  for (const auto& [key, value] : options.as_map()) items_.emplace_back(normalize(key), value);
}

const Value* RepositoryOptions::get(std::string_view name) const {
  for (auto it = items_.rbegin(); it != items_.rend(); ++it)
    if (it->first == name) return &it->second;
  return nullptr;
}

std::string size_text(int64_t size) {
  if (size > 1000000) return fmt::format("{:.2f} MByte", static_cast<double>(size) / 1000000);
  if (size > 1000) return fmt::format("{:.2f} kByte", static_cast<double>(size) / 1000);
  return fmt::format("{} Byte", size);
}

Repository::Repository(const Value& url, const RepositoryOptions& options)
    : url_(forceUnicode(url)), speed_limiter_(std::make_unique<SpeedLimiter>()) {
  bool dynamic = false;
  int64_t max = 0;
  if (const Value* v = options.get("dynamicbandwidth")) dynamic = forceBool(*v);
  if (const Value* v = options.get("maxbandwidth")) max = v->is_null() ? 0 : forceInt(*v);
  setBandwidth(dynamic, max);
}

Repository::~Repository() {
  try {
    Repository::disconnect();
  } catch (...) {
  }
}

std::string Repository::str() const { return fmt::format("<{}({})>", class_name(), url_); }

void Repository::setBandwidth(bool dynamicBandwidth, int64_t maxBandwidth) {
  dynamic_bandwidth_ = dynamicBandwidth;
  max_bandwidth_ = maxBandwidth;
  speed_limiter_->set_bandwidth(max_bandwidth_, dynamic_bandwidth_);
}

void Repository::setMaxBandwidth(int64_t maxBandwidth) {
  setBandwidth(dynamic_bandwidth_, maxBandwidth);
}

void Repository::setDynamicBandwidth(bool dynamicBandwidth) {
  setBandwidth(dynamicBandwidth, max_bandwidth_);
}

void Repository::addHook(RepositoryHookPtr hook) {
  for (const auto& h : hooks_)
    if (h->identity() == hook->identity()) return;
  hooks_.push_back(std::move(hook));
}

void Repository::removeHook(const RepositoryHook& hook) {
  std::erase_if(hooks_,
                [&](const RepositoryHookPtr& h) { return h->identity() == hook.identity(); });
}

TransferRun::TransferRun(Repository& repository, std::string_view direction, int64_t size,
                         ProgressPtr progress)
    : repository_(repository), size_(size), progress_(std::move(progress)) {
  repository_.speed_limiter_->transfer_started(direction);
  repository_.transfer_direction_ = std::string(direction);
  repository_.bytes_transfered_ = 0;
  start_ = now_seconds();
}

size_t TransferRun::next_size() const {
  int64_t buffer = std::max<int64_t>(1, repository_.buffer_size_);
  if (size_ < 0) return static_cast<size_t>(buffer);
  int64_t remaining = size_ - repository_.bytes_transfered_;
  if (remaining <= 0) return 0;
  return static_cast<size_t>(std::min(remaining, buffer));
}

size_t TransferRun::room() const {
  if (size_ < 0) return std::numeric_limits<size_t>::max();
  return static_cast<size_t>(std::max<int64_t>(0, size_ - repository_.bytes_transfered_));
}

bool TransferRun::complete() const { return size_ >= 0 && repository_.bytes_transfered_ >= size_; }

void TransferRun::block(std::string_view data, TransferSink& dst) {
  if (size_ >= 0) {
    int64_t missing = size_ - repository_.bytes_transfered_;
    if (static_cast<int64_t>(data.size()) > missing)
      data = data.substr(0, static_cast<size_t>(std::max<int64_t>(0, missing)));
  }
  int64_t n = static_cast<int64_t>(data.size());
  repository_.bytes_transfered_ += n;
  dst.write(data);
  if (progress_) progress_->addToState(n);
  repository_.buffer_size_ = repository_.speed_limiter_->limit(n);
}

int64_t TransferRun::finish() {
  double elapsed = now_seconds() - start_;
  if (elapsed == 0) elapsed = 1e-07;
  repository_.speed_limiter_->transfer_ended();
  double bytes = static_cast<double>(repository_.bytes_transfered_);
  log().info("Transferred {:0.3f} MB in {:0.2f} seconds, average speed was {:0.2f} MB/s",
             bytes / 1000000, static_cast<double>(static_cast<int64_t>(elapsed)),
             bytes / elapsed / 1000000);
  return repository_.bytes_transfered_;
}

int64_t Repository::_transferDown(TransferSource& src, TransferSink& dst, int64_t size,
                                  const ProgressPtr& progress) {
  return _transfer("in", src, dst, size, progress);
}

int64_t Repository::_transferUp(TransferSource& src, TransferSink& dst, int64_t size,
                                const ProgressPtr& progress) {
  return _transfer("out", src, dst, size, progress);
}

int64_t Repository::_transfer(std::string_view direction, TransferSource& src, TransferSink& dst,
                              int64_t size, const ProgressPtr& progress) {
  if (log().is_enabled_for(logging::DEBUG))
    log().debug("Transfer {} from {} to {} (size={}, dynamic bandwidth={}, max bandwidth={})",
                direction, src.describe(), dst.describe(), size, py_bool(dynamic_bandwidth_),
                max_bandwidth_);
  try {
    TransferRun run(*this, direction, size, progress);
    std::vector<char> buffer;
    while (size_t want = run.next_size()) {
      if (buffer.size() < want) buffer.resize(want);
      size_t got = src.read(buffer.data(), want);
      if (got == 0) {
        log().warning("No more data to read, breaking transfer loop");
        break;
      }
      run.block(std::string_view(buffer.data(), std::min(got, want)), dst);
    }
    return run.finish();
  } catch (const std::exception& e) {
    log().info("Transfer failed: {}", e.what());
    throw;
  }
}

std::vector<FileEntry> Repository::content(const std::string&, bool) {
  throw RepositoryError("Not implemented");
}

std::vector<std::string> Repository::listdir(const std::string& source) {
  std::vector<std::string> names;
  for (const auto& e : content(source, false)) names.push_back(e.name);
  return names;
}

std::pair<int64_t, int64_t> Repository::getCountAndSize(const std::string& source) {
  int64_t count = 0, size = 0;
  for (const auto& e : content(source, true)) {
    if (e.type != "file") continue;
    ++count;
    size += e.size;
  }
  return {count, size};
}

FileEntry Repository::fileInfo(const std::string& source) {
  std::string err;
  try {
    size_t slash = source.rfind('/');
    std::string name = slash == std::string::npos ? source : source.substr(slash + 1);
    std::string dir = slash == std::string::npos ? "" : source.substr(0, slash);
    if (name.empty()) {
      size_t s = dir.rfind('/');
      return FileEntry{s == std::string::npos ? dir : dir.substr(s + 1), 0, dir, "dir"};
    }
    for (auto& e : content(dir, false))
      if (e.name == name) return e;
    err = "File not found";
  } catch (const std::exception& e) {
    err = e.what();
  }
  throw RepositoryError(fmt::format("Failed to get file info for '{}': {}", source, err));
}

bool Repository::exists(const std::string& source) {
  try {
    (void)fileInfo(source);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool Repository::islink(const std::string&) { return false; }

bool Repository::isfile(const std::string& source) {
  try {
    return fileInfo(source).type == "file";
  } catch (const std::exception&) {
    return false;
  }
}

bool Repository::isdir(const std::string& source) {
  try {
    return fileInfo(source).type == "dir";
  } catch (const std::exception&) {
    return false;
  }
}

void Repository::copy(const Value& source, const Value& destination,
                      ProgressPtr overallProgressSubject, ProgressPtr currentProgressSubject) {
  CopyArgs args{source, destination, std::move(overallProgressSubject),
                std::move(currentProgressSubject)};
  const std::vector<RepositoryHookPtr> hooks = hooks_;
  for (const auto& hook : hooks) hook->pre_Repository_copy(args);
  try {
    std::string src = forceUnicode(args.source);
    std::string dst = forceUnicode(args.destination);
    args.source = Value(src);
    args.destination = Value(dst);
    bool content_copy = false;
    for (std::string_view suffix : {"/*.*", "\\*.*", "/*", "\\*"}) {
      if (ends_with(src, suffix)) {
        src.resize(src.size() - suffix.size());
        content_copy = true;
        break;
      }
    }
    args.source = Value(src);
    if (content_copy && !isdir(src))
      throw OSError(fmt::format("Source directory '{}' not found", src));
    log().info("Copying from '{}' to '{}'", src, dst);
    const ProgressPtr& overall = args.overall;
    const ProgressPtr& current = args.current;
    FileEntry info = fileInfo(src);
    int64_t total_files = 0, total_size = 0;
    if (overall) {
      overall->reset();
      if (info.type == "file") {
        total_files = 1;
        total_size = info.size;
      } else {
        std::tie(total_files, total_size) = getCountAndSize(src);
      }
      overall->setEnd(total_size);
    }
    if (info.type == "file") {
      std::string target = dst;
      if (!local_exists(dst)) {
        std::string parent = fs::path(dst).parent_path().string();
        if (!parent.empty() && !local_isdir(parent)) make_dirs(parent);
      } else if (local_isdir(dst)) {
        target = join(dst, safe_name(info));
      }
      if (overall)
        overall->setMessage(fmt::format("[1/1] {} ({})", info.name, size_text(info.size)));
      try {
        download(src, target, current);
      } catch (const OSError& e) {
        if (e.error_number() != EPERM) throw;
        log().debug("{}", e.what());
      }
      if (overall) overall->addToState(info.size);
    } else if (info.type == "dir") {
      if (!local_exists(dst)) {
        make_dirs(dst);
      } else if (!local_isdir(dst)) {
        throw OSError(fmt::format("Cannot copy directory '{}' into file '{}'", src, dst));
      } else if (!content_copy) {
        if (!info.name.empty()) dst = join(dst, safe_name(info));
        args.destination = Value(dst);
      }
      std::vector<FileEntry> entries = content(src, true);
      std::string total_text = std::to_string(total_files);
      int64_t number = 0;
      for (const auto& e : entries) {
        std::vector<std::string> parts = safe_components(e.path);
        std::string target_dir = dst;
        if (e.type == "dir") {
          for (const auto& p : parts) target_dir = join(target_dir, p);
          if (target_dir.empty())
            throw RuntimeError(fmt::format("Bad target directory '{}'", target_dir));
          if (!local_isdir(target_dir)) make_dirs(target_dir);
        } else if (e.type == "file") {
          ++number;
          if (overall)
            overall->setMessage(fmt::format("[{:>{}}/{}] {} ({})", number, total_text.size(),
                                            total_text, e.name, size_text(e.size)));
          for (size_t i = 0; i + 1 < parts.size(); ++i) target_dir = join(target_dir, parts[i]);
          if (target_dir.empty())
            throw RuntimeError(fmt::format("Bad target directory '{}'", target_dir));
          if (!local_isdir(target_dir)) make_dirs(target_dir);
          download(src + "/" + e.path, join(target_dir, safe_name(e)), current);
          if (overall) overall->addToState(e.size);
        }
      }
    } else {
      throw RuntimeError(fmt::format("Failed to copy: unknown source type '{}'", src));
    }
    log().info("Copy done");
    if (overall) overall->setState(total_size);
  } catch (...) {
    std::exception_ptr error = std::current_exception();
    for (const auto& hook : hooks) hook->error_Repository_copy(args, error);
    throw;
  }
  for (const auto& hook : hooks) hook->post_Repository_copy(args);
}

void Repository::upload(const std::string&, const std::string&, const ProgressPtr&) {
  throw RepositoryError("Not implemented");
}

void Repository::download(const std::string&, const std::string&, const ProgressPtr&, int64_t,
                          int64_t) {
  throw RepositoryError("Not implemented");
}

void Repository::delete_(const std::string&) { throw RepositoryError("Not implemented"); }

void Repository::makeDirectory(const std::string&) { throw RepositoryError("Not implemented"); }

void Repository::disconnect() { speed_limiter_->suspend(); }

}  // namespace zorv::depot
