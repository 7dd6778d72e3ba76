#include "depot/librsync.h"

#include <dlfcn.h>
#include <librsync.h>

#include <cstring>
#include <optional>
#include <vector>

#include "depot/local_file.h"
#include "foundation/logging/logger.h"
#include "foundation/threads/mutex.h"
#include "service/bus/connection.h"

namespace zorv::depot {

namespace {

logging::Logger& log() { return logging::get_logger("zorv.general"); }

// The librsync entry points, resolved once per process.
struct Api {
  decltype(&::rs_sig_begin) sig_begin;
  decltype(&::rs_loadsig_begin) loadsig_begin;
  decltype(&::rs_build_hash_table) build_hash_table;
  decltype(&::rs_delta_begin) delta_begin;
  decltype(&::rs_patch_begin) patch_begin;
  decltype(&::rs_job_iter) job_iter;
  decltype(&::rs_job_free) job_free;
  decltype(&::rs_free_sumset) free_sumset;
  decltype(&::rs_strerror) strerror;
};

template <typename T>
void resolve(void* handle, const char* name, T& target, const std::string& path) {
  void* symbol = dlsym(handle, name);
  if (!symbol) throw RuntimeError(fmt::format("Could not load librsync at '{}'", path));
  target = reinterpret_cast<T>(symbol);
}

Api load_api() {
  // Debian ships the second ABI; the first is tried for older systems.
  void* handle = nullptr;
  std::string path;
  for (const char* name : {"librsync.so.2", "librsync.so.1"}) {
    handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (handle) {
      path = name;
      break;
    }
  }
  if (!handle) throw RuntimeError("Could not find librsync, make sure it is installed");
  Api api{};
  resolve(handle, "rs_sig_begin", api.sig_begin, path);
  resolve(handle, "rs_loadsig_begin", api.loadsig_begin, path);
  resolve(handle, "rs_build_hash_table", api.build_hash_table, path);
  resolve(handle, "rs_delta_begin", api.delta_begin, path);
  resolve(handle, "rs_patch_begin", api.patch_begin, path);
  resolve(handle, "rs_job_iter", api.job_iter, path);
  resolve(handle, "rs_job_free", api.job_free, path);
  resolve(handle, "rs_free_sumset", api.free_sumset, path);
  resolve(handle, "rs_strerror", api.strerror, path);
  return api;
}

// Loaded on first use; a failed load is retried by the next call.
const Api& api() {
  static Mutex mutex;
  static std::optional<Api> loaded ZORV_GUARDED_BY(mutex);
  MutexLock lock(mutex);
  if (!loaded) loaded = load_api();
  return *loaded;
}

// Frees a job however the loop ends.
struct JobGuard {
  rs_job_t* job;
  ~JobGuard() {
    if (job) api().job_free(job);
  }
};

// Input: a reader filling a buffer (returns 0 at the end). Output: a sink
// for produced bytes, or none. Input the job left unconsumed is offered
// again in the next step.
template <typename Reader, typename Sink>
void run_job(rs_job_t* job, Reader&& read, Sink&& sink) {
  std::vector<char> in(RS_JOB_BLOCKSIZE * 2);
  std::vector<char> out(RS_JOB_BLOCKSIZE);
  std::size_t pending = 0;
  bool eof = false;
  for (;;) {
    if (!eof && pending < RS_JOB_BLOCKSIZE) {
      std::size_t n = read(in.data() + pending, RS_JOB_BLOCKSIZE);
      if (n == 0) eof = true;
      pending += n;
    }
    rs_buffers_t buffers{};
    buffers.next_in = in.data();
    buffers.avail_in = pending;
    buffers.eof_in = eof ? 1 : 0;
    buffers.next_out = out.data();
    buffers.avail_out = out.size();
    rs_result result = api().job_iter(job, &buffers);
    sink(out.data(), out.size() - buffers.avail_out);
    if (result == RS_DONE) return;
    if (result != RS_BLOCKED) throw LibrsyncError(api().strerror(result));
    if (buffers.avail_in > 0 && buffers.next_in != in.data())
      std::memmove(in.data(), buffers.next_in, buffers.avail_in);
    pending = buffers.avail_in;
  }
}

auto file_reader(LocalFile& file) {
  return [&file](char* data, std::size_t size) { return file.read(data, size); };
}

auto file_sink(LocalFile& file) {
  return [&file](const char* data, std::size_t size) { file.write({data, size}); };
}

std::string base64_lines(std::string_view raw) {
  std::string encoded = service::bus::base64_encode(raw);
  std::string text;
  text.reserve(encoded.size() + encoded.size() / 76 + 1);
  for (std::size_t i = 0; i < encoded.size(); i += 76) {
    text.append(encoded, i, 76);
    text += '\n';
  }
  if (encoded.empty()) text += '\n';
  return text;
}

// Basis data for a patch: read at the position, at most the asked length.
rs_result copy_basis(void* opaque, rs_long_t pos, std::size_t* len, void** buf) {
  auto* old = static_cast<LocalFile*>(opaque);
  try {
    old->seek(pos);
    *len = old->read(static_cast<char*>(*buf), *len);
  } catch (const std::exception&) {
    return RS_IO_ERROR;
  }
  return ::RS_DONE;
}

}  // namespace

std::string librsyncSignature(const std::string& filename, bool base64Encoded) {
  log().debug("Creating librsync signature of {}", filename);
  try {
    const Api& lib = api();
    LocalFile file(filename, LocalFile::Mode::Read);
    std::string signature;
    JobGuard guard{lib.sig_begin(RS_DEFAULT_BLOCK_LEN, RS_DEFAULT_STRONG_LEN,
                                 static_cast<rs_magic_number>(RS_MD4_SIG_MAGIC))};
    run_job(guard.job, file_reader(file),
            [&](const char* data, std::size_t size) { signature.append(data, size); });
    return base64Encoded ? base64_lines(signature) : signature;
  } catch (const std::exception& e) {
    throw RuntimeError(
        fmt::format("Failed to get librsync signature from {}: {}", filename, e.what()));
  }
}

void librsyncDeltaFile(const std::string& filename, const std::string& signature,
                       const std::string& deltafile) {
  log().debug("Creating librsync deltafile {} on base of {}", deltafile, filename);
  if (filename == deltafile) throw ValueError("filename and deltafile are the same file");
  rs_signature_t* sumset = nullptr;
  try {
    const Api& lib = api();
    {
      JobGuard load{lib.loadsig_begin(&sumset)};
      std::size_t offset = 0;
      run_job(
          load.job,
          [&](char* data, std::size_t size) {
            std::size_t n = std::min(size, signature.size() - offset);
            std::memcpy(data, signature.data() + offset, n);
            offset += n;
            return n;
          },
          [](const char*, std::size_t) {});
    }
    rs_result result = lib.build_hash_table(sumset);
    if (result != RS_DONE) throw LibrsyncError(lib.strerror(result));
    LocalFile file(filename, LocalFile::Mode::Read);
    LocalFile delta(deltafile, LocalFile::Mode::Truncate);
    JobGuard job{lib.delta_begin(sumset)};
    run_job(job.job, file_reader(file), file_sink(delta));
  } catch (const std::exception& e) {
    if (sumset) api().free_sumset(sumset);
    throw RuntimeError(fmt::format("Failed to write delta file {}: {}", deltafile, e.what()));
  }
  if (sumset) api().free_sumset(sumset);
}

void librsyncPatchFile(const std::string& oldfile, const std::string& deltafile,
                       const std::string& newfile) {
  log().debug("Patching with librync: old file {}, delta file {}, new file {}", oldfile, deltafile,
              newfile);
  if (oldfile == newfile) throw ValueError("oldfile and newfile are the same file");
  if (deltafile == newfile) throw ValueError("deltafile and newfile are the same file");
  if (oldfile == deltafile) throw ValueError("oldfile and deltafile are the same file");
  try {
    const Api& lib = api();
    LocalFile old(oldfile, LocalFile::Mode::Read);
    LocalFile delta(deltafile, LocalFile::Mode::Read);
    LocalFile out(newfile, LocalFile::Mode::Truncate);
    JobGuard job{lib.patch_begin(&copy_basis, &old)};
    run_job(job.job, file_reader(delta), file_sink(out));
  } catch (const std::exception& e) {
    throw RuntimeError(fmt::format("Failed to patch file {}: {}", oldfile, e.what()));
  }
}

}  // namespace zorv::depot
