// Wiping (shred, dd_rescue) and partition images (partclone, ntfsclone),
// with the tools' running output driving a progress object.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <thread>

#include "foundation/errors.h"
#include "foundation/force/force.h"
#include "foundation/logging/logger.h"
#include "foundation/text/pattern.h"
#include "foundation/text/utf8.h"
#include "system/disk/disk_internal.h"
#include "system/disk/harddisk.h"
#include "system/disk/imaging_internal.h"
#include "system/disk/tool_stream.h"
#include "system/internal/text.h"
#include "system/process/execute.h"

namespace zorv::system {

using disk_internal::logger;
using disk_internal::ToolStream;
using internal::trim;

namespace disk_internal {

std::string latin1(std::string_view bytes) { return latin1_to_utf8(bytes); }

}  // namespace disk_internal

namespace {

std::string preload_of(const Value& v) { return v.is_null() ? std::string() : v.str(); }

// Starts `argv` with stdout and stderr merged into one pipe.
void start_merged(ToolStream& stream, const std::vector<std::string>& argv,
                  const std::string& preload) {
  SpawnOptions o;
  o.argv = argv;
  o.env = disk_internal::tool_environment(preload);
  o.stderr_mode = OutputMode::kMerge;
  Child child = spawn(o);
  const int fd = child.release_stdout();
  stream.add(std::move(child), command_display(argv), {fd});
}

}  // namespace

// ---- shred ----

void Harddisk::shred(const Value& partition, const Value& iterations, ProgressPtr progress) {
  run_hooked(
      "Harddisk_shred",
      {self(), HookValue(partition), HookValue(iterations), progress_hook_value(progress)},
      [&](HookArgs& args) {
        const int64_t part = forceInt(args[1].value);
        const int64_t passes = forceInt(args[2].value);
        ProgressPtr subject = progress_from_hook_value(args[3]);
        const std::string target = part == 0 ? device : partitionDevice(part);
        const std::vector<std::string> argv = {which("shred"), "-v", "-n", std::to_string(passes),
                                               target};
        ToolStream stream;
        start_merged(stream, argv, "");
        if (subject) subject->setEnd(100);
        disk_internal::ShredParser parser(passes, subject);
        disk_internal::LineSplitter split;
        // Read to the end (a tool writing into a full pipe would never
        // end); lines after an empty one are not examined.
        for (std::string piece; !(piece = stream.read(4096)).empty();) {
          for (const std::string& line : split.feed(piece))
            parser.line(disk_internal::latin1(line));
        }
        auto [failed, code] = stream.finish();
        logger().debug("Exit code: {}", code);
        if (!failed.empty()) {
          throw RuntimeError(
              fmt::format("Command '{}' failed: {}", command_display(argv), parser.last_error()));
        }
        return HookValue();
      },
      nullptr, Value(), 1);
}

// ---- fill ----

void Harddisk::zeroFill(const Value& partition, ProgressPtr progress) {
  fill(partition, Value("/dev/zero"), std::move(progress));
}

void Harddisk::randomFill(const Value& partition, ProgressPtr progress) {
  fill(partition, Value("/dev/urandom"), std::move(progress));
}

void Harddisk::fill(const Value& partition, const Value& infile, ProgressPtr progress) {
  run_hooked(
      "Harddisk_fill",
      {self(), HookValue(partition), HookValue(infile), progress_hook_value(progress)},
      [&](HookArgs& args) {
        const int64_t part = forceInt(args[1].value);
        const std::string in = forceUnicode(args[2].value);
        ProgressPtr subject = progress_from_hook_value(args[3]);
        if (in.empty()) throw ValueError("No input file given");
        std::string target = device;
        int64_t bytes = size;
        if (part != 0) {
          const Value* s = getPartition(Value(part)).get("size");
          bytes = s && s->is_int() ? s->as_int() : 0;
          target = partitionDevice(part);
        }
        const int64_t limit = disk_internal::round_even(static_cast<double>(bytes) / 1024.0);
        if (subject) subject->setEnd(100);
        const std::vector<std::string> argv = {which("dd_rescue"), "-m",
                                               std::to_string(limit) + "k", in, target};
        ToolStream stream;
        start_merged(stream, argv, preload_of(ldPreload));
        disk_internal::FillParser parser(limit, subject);
        int pieces = 0;
        bool summary = false;
        std::string last;
        while (!summary) {
          std::string piece = stream.read(1024);
          if (piece.empty()) throw RuntimeError("Failed (timed out)");
          const std::string text = disk_internal::latin1(piece);
          last = text;
          summary = text.find("Summary") != std::string::npos;
          if (++pieces % 10 == 0 || summary) {
            parser.examine(text);
          } else {
            disk_sleep(std::chrono::milliseconds(100));
          }
        }
        // Drain the rest (the summary lines) so the tool can end.
        while (!stream.read(4096).empty()) {
        }
        if (subject) subject->setState(100);
        auto [failed, code] = stream.finish();
        if (!failed.empty()) {
          throw RuntimeError(
              fmt::format("Command '{}' failed: {}", command_display(argv), trim(last)));
        }
        return HookValue();
      },
      nullptr, Value(), 1);
}

}  // namespace zorv::system
