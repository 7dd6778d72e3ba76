// The newer driver integration: copies the driver sources the configuration
// service assigns to a product, client and architecture into numbered
// directories of a Windows installation tree, and places drivers into an
// offline Windows system the way its driver store keeps them (folder in
// DriverStore/FileRepository, ".sys" files in System32/drivers, registry
// entries imported into the SYSTEM hive with `reged`). The service and the
// depot are reached through callbacks, so this layer needs no service
// client. Logs as "zorvsystem.windows_driver". Not safe for concurrent use
// on one destination or one Windows tree.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/value.h"
#include "windows/inf/inf_model.h"

namespace zorv::windows {

inline constexpr std::string_view kBinaryTypeWindowsDriver = "windows_driver";
inline constexpr std::string_view kAccessTypeDepot = "depot";
inline constexpr std::string_view kOperationTypeRecursiveCopy = "recursive_copy";

// One driver source as the service returns it. `information` is a map;
// its "inf_file" is the INF path relative to the copied directory.
struct BinarySource {
  std::string binary_type;
  std::string access_type;
  std::string operation_type;
  std::string url;
  Value information = Value::map();

  // From a map with the five keys (`information` may be missing or null).
  // Throws ValueError naming the source when a text key is missing.
  static BinarySource from_value(const Value& value);
  Value as_dict() const;
  friend bool operator==(const BinarySource&, const BinarySource&) = default;
};

// The service's "driver_getSources" for (productId, clientId, architecture,
// osVersion): a list of source maps.
using DriverSourcesQuery = std::function<Value(
    const std::string& product_id, const std::string& client_id, const std::string& architecture,
    const std::optional<std::string>& os_version)>;
// Copies the content of the depot path `source` into the existing local
// directory `destination`.
using DepotDownload =
    std::function<void(const std::string& source, const std::string& destination)>;

struct DriverIntegration {
  DriverSourcesQuery get_sources;
  std::string source;       // local directory, or the depot path with `depot`
  std::string destination;  // receives "1", "2", ...
  std::string product_id;
  std::string client_id;
  InfArchitecture architecture = InfArchitecture::X64;
  std::optional<std::string> os_version;
  DepotDownload depot;  // empty: copy from the local tree
  std::optional<std::vector<std::string>> add_driver_classes_to_driver_store;
  std::optional<std::string> windows_base_path;
};

// Copies every supported source into the next numbered directory of the
// destination and, with driver classes and a base path, adds the collected
// INFs to the driver store. Unsupported sources, and sources whose url or
// INF path is absolute or leaves its root, are logged and skipped without
// using a number. Throws what the service call, a copy or the driver-store
// step throws; OSError (EEXIST) for a numbered directory that exists.
void integrate_windows_drivers(const DriverIntegration& job);

// Adds the drivers of `inf_files` to the Windows tree at
// `windows_base_path`. With `driver_classes`, INFs of other classes are
// passed over. Throws for a missing or unparsable INF, an existing
// driver-store folder, a failed copy, a missing `reged` and a `reged` exit
// code other than 0 or 2 ("Failed to add registry entries: {output}").
void add_drivers_to_driver_store(
    const std::vector<std::string>& inf_files, const std::string& windows_base_path,
    InfArchitecture architecture,
    const std::optional<std::vector<std::string>>& driver_classes = std::nullopt);

// The ".reg" key blocks of `text` that `reged` can import below `prefix`
// ("HKEY_LOCAL_MACHINE\SYSTEM"): keys are matched ignoring case and written
// with the prefix's spelling, "CurrentControlSet" right below it becomes
// "ControlSet001" (an offline hive has none), other keys are dropped, and
// value lines reged would drop silently (a name holding a quote) are
// dropped. Each drop is logged.
std::string registry_text_for_import(std::string_view text, std::string_view prefix);

}  // namespace zorv::windows
