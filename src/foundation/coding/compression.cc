#include "foundation/coding/compression.h"

#include <fmt/format.h>
#include <lz4frame.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "foundation/errors.h"
#include "foundation/logging/logger.h"

namespace zorv::coding {

namespace {

using Clock = std::chrono::steady_clock;

logging::Logger& logger() { return logging::get_logger("zorvcommon.utils"); }

enum class Kind { Lz4, Deflate, Gzip };

Kind kind_of(std::string_view name) {
  if (name == "lz4") return Kind::Lz4;
  if (name == "deflate") return Kind::Deflate;
  if (name == "gz" || name == "gzip") return Kind::Gzip;
  throw ValueError("Unhandled compression " + py_repr_string(name));
}

void log_ratio(std::string_view name, const char* what, size_t from, size_t to, size_t larger,
               size_t smaller, Clock::time_point start) {
  if (!logger().is_enabled_for(logging::DEBUG)) return;
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  // No ratio for empty data: the divisor would be 0.
  double ratio = larger ? 100.0 - 100.0 * static_cast<double>(smaller) / larger : 0.0;
  logger().debug("{} {} ratio: {} => {} = {:0.2f}%, time: {:0.2f}ms", name, what, from, to, ratio,
                 ms);
}

std::string lz4_compress(std::string_view data, int level, bool linked) {
  LZ4F_preferences_t prefs{};
  prefs.compressionLevel = level;
  prefs.frameInfo.blockMode = linked ? LZ4F_blockLinked : LZ4F_blockIndependent;
  prefs.frameInfo.contentChecksumFlag = LZ4F_contentChecksumEnabled;
  prefs.frameInfo.contentSize = data.size();
  std::string out(LZ4F_compressFrameBound(data.size(), &prefs), '\0');
  size_t n = LZ4F_compressFrame(out.data(), out.size(), data.data(), data.size(), &prefs);
  if (LZ4F_isError(n))
    throw ValueError(std::string("LZ4 compression failed: ") + LZ4F_getErrorName(n));
  out.resize(n);
  return out;
}

// A few small compressed bytes can stand for any amount of data: the
// output stops at the caller's bound (checked at least every 64 KiB of it).
void check_size(std::string_view format, size_t filled, size_t max_size) {
  if (filled > max_size)
    throw ValueError(fmt::format("{} decompression failed: more than {} bytes", format, max_size));
}

std::string lz4_decompress(std::string_view data, size_t max_size) {
  LZ4F_dctx* raw = nullptr;
  if (LZ4F_isError(LZ4F_createDecompressionContext(&raw, LZ4F_VERSION)))
    throw RuntimeError("LZ4 decompression context failed");
  std::unique_ptr<LZ4F_dctx, decltype(&LZ4F_freeDecompressionContext)> ctx(
      raw, &LZ4F_freeDecompressionContext);
  std::string out;
  const char* src = data.data();
  size_t left = data.size();
  if (left == 0) throw ValueError("LZ4 decompression failed: no frame");
  // Pre-size from the stored content size, but never trust it beyond a
  // sensible multiple of the input.
  LZ4F_frameInfo_t info{};
  size_t header = left;
  size_t hint = LZ4F_getFrameInfo(ctx.get(), &info, src, &header);
  if (LZ4F_isError(hint))
    throw ValueError(std::string("LZ4 decompression failed: ") + LZ4F_getErrorName(hint));
  src += header;
  left -= header;
  out.resize(
      std::min<unsigned long long>({info.contentSize, 64ULL * data.size() + (1 << 20), max_size}) +
      65536);
  size_t filled = 0;
  while (true) {
    check_size("LZ4", filled, max_size);
    if (out.size() - filled < 65536) out.resize(std::max<size_t>(out.size() * 2, filled + 65536));
    size_t dst_size = out.size() - filled;
    size_t src_size = left;
    size_t r = LZ4F_decompress(ctx.get(), out.data() + filled, &dst_size, src, &src_size, nullptr);
    if (LZ4F_isError(r))
      throw ValueError(std::string("LZ4 decompression failed: ") + LZ4F_getErrorName(r));
    filled += dst_size;
    src += src_size;
    left -= src_size;
    if (r == 0 && left == 0) break;  // frame complete, input used up
    if (left == 0 && src_size == 0 && dst_size == 0)
      throw ValueError("LZ4 decompression failed: truncated frame");
    // r == 0 with input left: a further frame follows; the context resets itself.
  }
  check_size("LZ4", filled, max_size);
  out.resize(filled);
  return out;
}

std::string zlib_compress(std::string_view data, bool gzip) {
  z_stream zs{};
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, gzip ? 31 : 15, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK)
    throw RuntimeError("zlib initialisation failed");
  std::string out(deflateBound(&zs, data.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  size_t in_left = data.size();
  size_t filled = 0;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    uInt chunk = static_cast<uInt>(std::min<size_t>(in_left, 1u << 30));
    zs.avail_in = chunk;
    if (out.size() - filled < 65536) out.resize(out.size() * 2 + 65536);
    uInt room = static_cast<uInt>(std::min<size_t>(out.size() - filled, 1u << 30));
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + filled);
    zs.avail_out = room;
    rc = deflate(&zs, in_left == chunk ? Z_FINISH : Z_NO_FLUSH);
    in_left -= chunk - zs.avail_in;
    filled += room - zs.avail_out;
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
      deflateEnd(&zs);
      throw RuntimeError("zlib compression failed");
    }
  }
  deflateEnd(&zs);
  out.resize(filled);
  return out;
}

std::string zlib_decompress(std::string_view data, bool gzip, size_t max_size) {
  const char* format = gzip ? "gzip" : "deflate";
  z_stream zs{};
  if (inflateInit2(&zs, gzip ? 31 : 15) != Z_OK) throw RuntimeError("zlib initialisation failed");
  std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&zs, &inflateEnd);
  std::string out;
  out.resize(std::min<size_t>({data.size() * 4 + 1024, size_t(1) << 30, max_size}) + 65536);
  size_t filled = 0;
  size_t in_left = data.size();
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  while (true) {
    uInt chunk = static_cast<uInt>(std::min<size_t>(in_left, 1u << 30));
    zs.avail_in = chunk;
    check_size(format, filled, max_size);
    if (out.size() - filled < 65536) out.resize(out.size() * 2);
    uInt room = static_cast<uInt>(std::min<size_t>(out.size() - filled, 1u << 30));
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + filled);
    zs.avail_out = room;
    int rc = inflate(&zs, Z_NO_FLUSH);
    in_left -= chunk - zs.avail_in;
    filled += room - zs.avail_out;
    if (rc == Z_STREAM_END) {
      // gzip: further members are read as Python's gzip module does.
      if (gzip && in_left > 0) {
        inflateReset(&zs);
        continue;
      }
      if (in_left > 0) throw ValueError(std::string(format) + " decompression failed: extra data");
      break;
    }
    if (rc == Z_BUF_ERROR && in_left == 0 && zs.avail_out != 0)
      throw ValueError(std::string(format) + " decompression failed: truncated data");
    if (rc != Z_OK && rc != Z_BUF_ERROR)
      throw ValueError(std::string(format) +
                       " decompression failed: " + (zs.msg ? zs.msg : "corrupt data"));
  }
  check_size(format, filled, max_size);
  out.resize(filled);
  return out;
}

}  // namespace

bool is_known_compression(std::string_view compression) {
  return compression == "lz4" || compression == "deflate" || compression == "gz" ||
         compression == "gzip";
}

std::string compress_data(std::string_view data, std::string_view compression,
                          int compression_level, bool lz4_block_linked) {
  Kind kind = kind_of(compression);
  auto start = Clock::now();
  std::string out = kind == Kind::Lz4 ? lz4_compress(data, compression_level, lz4_block_linked)
                                      : zlib_compress(data, kind == Kind::Gzip);
  log_ratio(compression, "compression", data.size(), out.size(), data.size(), out.size(), start);
  return out;
}

std::string decompress_data(std::string_view data, std::string_view compression, size_t max_size) {
  Kind kind = kind_of(compression);
  auto start = Clock::now();
  std::string out = kind == Kind::Lz4 ? lz4_decompress(data, max_size)
                                      : zlib_decompress(data, kind == Kind::Gzip, max_size);
  log_ratio(compression, "decompression", data.size(), out.size(), out.size(), data.size(), start);
  return out;
}

}  // namespace zorv::coding
