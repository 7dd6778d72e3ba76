#include "system/hooks.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "foundation/errors.h"
#include "foundation/threads/mutex.h"

namespace zorv::system {

namespace {

struct Registry {
  Mutex mutex;
  std::vector<SystemHookPtr> hooks ZORV_GUARDED_BY(mutex);
};

Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

// Several values returned for one argument slot count as one tuple.
HookValue single(const HookArgs& ret) {
  if (ret.size() == 1) return ret[0];
  std::vector<Value> items;
  for (const auto& r : ret) items.push_back(r.value);
  return HookValue(Value(std::move(items), ListKind::Tuple));
}

}  // namespace

const std::vector<HookedOperation>& hooked_operations() {
  static const std::vector<HookedOperation> table = {
      {"reboot", true, false, false, false},
      {"halt", true, false, false, false},
      {"Harddisk_deletePartitionTable", false, false, false, false},
      {"Harddisk_writePartitionTable", false, false, false, false},
      {"Harddisk_readPartitionTable", false, false, false, false},
      {"Harddisk_setPartitionBootable", true, false, false, false},
      {"Harddisk_setPartitionId", true, false, false, false},
      {"Harddisk_readMasterBootRecord", false, true, false, false},
      {"Harddisk_writeMasterBootRecord", true, false, false, false},
      {"Harddisk_readPartitionBootRecord", true, true, false, false},
      {"Harddisk_writePartitionBootRecord", true, false, false, false},
      {"Harddisk_setNTFSPartitionStartSector", true, false, false, false},
      {"Harddisk_createPartition", true, false, false, false},
      {"Harddisk_deletePartition", true, false, false, false},
      {"Harddisk_mountPartition", true, false, false, false},
      {"Harddisk_umountPartition", true, false, false, false},
      {"Harddisk_createFilesystem", true, false, false, false},
      {"Harddisk_resizeFilesystem", true, false, false, false},
      {"Harddisk_shred", true, false, false, false},
      {"Harddisk_fill", true, false, false, false},
      {"Harddisk_saveImage", true, false, false, false},
      {"Harddisk_restoreImage", true, false, false, false},
      {"auditHardware", true, true, false, false},
      {"getDirectorySize", true, true, true, true},
      {"getSize", true, true, true, true},
      {"countFiles", true, true, true, true},
      {"getCountAndSize", true, true, true, true},
      {"copy", true, false, false, true},
  };
  return table;
}

const HookedOperation& hooked_operation(std::string_view name) {
  for (const auto& op : hooked_operations())
    if (op.name == name) return op;
  throw KeyError(fmt::format("Unknown hooked operation '{}'", name));
}

std::optional<HookArgs> SystemHook::call(std::string_view, const HookArgs&, const Value&,
                                         std::exception_ptr) {
  return std::nullopt;
}

void addSystemHook(SystemHookPtr hook) {
  if (!hook) return;
  Registry& r = registry();
  MutexLock lock(r.mutex);
  for (const auto& h : r.hooks)
    if (h->identity() == hook->identity()) return;
  r.hooks.push_back(std::move(hook));
}

void removeSystemHook(const SystemHook& hook) {
  Registry& r = registry();
  SystemHookPtr removed;  // released after the lock (a script hook's destructor takes the GIL)
  {
    MutexLock lock(r.mutex);
    auto it = std::find_if(r.hooks.begin(), r.hooks.end(), [&](const SystemHookPtr& h) {
      return h->identity() == hook.identity();
    });
    if (it == r.hooks.end()) return;
    removed = *it;
    r.hooks.erase(it);
  }
}

std::vector<SystemHookPtr> hooks() {
  Registry& r = registry();
  MutexLock lock(r.mutex);
  return r.hooks;
}

bool hooks_empty() {
  Registry& r = registry();
  MutexLock lock(r.mutex);
  return r.hooks.empty();
}

HookRun::HookRun(std::string_view operation, HookArgs args, Value kwargs, size_t fixed)
    : op_(hooked_operation(operation)),
      hooks_(hooks()),
      args_(std::move(args)),
      kwargs_(std::move(kwargs)),
      fixed_(fixed) {}

HookArgs& HookRun::pre() {
  if (hooks_.empty()) return args_;  // the common case: no allocation per walk entry
  const std::string method = "pre_" + std::string(op_.name);
  for (const auto& hook : hooks_) {
    std::optional<HookArgs> ret = hook->call(method, args_, kwargs_, nullptr);
    if (!ret || !op_.pre_replaces) continue;
    const size_t n = args_.size() - fixed_;
    if (n == 1) {
      args_[fixed_] = single(*ret);
      continue;
    }
    HookArgs values = *ret;
    if (values.size() == 1 && values[0].value.is_list()) {
      HookArgs unpacked;
      for (const auto& v : values[0].value.as_list()) unpacked.emplace_back(v);
      values = std::move(unpacked);
    }
    if (values.size() == n + 1 && kwargs_.is_map() && values.back().value.is_map()) {
      kwargs_ = values.back().value;
      values.pop_back();
    }
    if (values.size() != n) {
      throw ValueError(fmt::format("{} returned {} values, expected {}", method, values.size(), n));
    }
    std::move(values.begin(), values.end(), args_.begin() + static_cast<std::ptrdiff_t>(fixed_));
  }
  return args_;
}

void HookRun::error(std::exception_ptr error, const HookValue* partial) {
  if (hooks_.empty()) return;
  const std::string method = "error_" + std::string(op_.name);
  HookArgs call_args = args_;
  if (op_.error_gets_partial) call_args.push_back(partial ? *partial : HookValue());
  for (const auto& hook : hooks_) (void)hook->call(method, call_args, kwargs_, error);
}

HookValue HookRun::post(HookValue result, const HookArgs* post_args) {
  if (hooks_.empty()) return result;
  const std::string method = "post_" + std::string(op_.name);
  for (const auto& hook : hooks_) {
    HookArgs call_args = post_args ? *post_args : args_;
    if (op_.post_replaces) call_args.push_back(result);
    std::optional<HookArgs> ret = hook->call(method, call_args, kwargs_, nullptr);
    if (ret && op_.post_replaces) result = single(*ret);
  }
  return result;
}

}  // namespace zorv::system
