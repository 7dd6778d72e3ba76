// The older library's driver integration: picks driver directories from a
// driver source tree (by hardware inventory ids, by the computer's or board's
// vendor and model below "byAudit", by names the caller passes), copies each
// into the next numbered subdirectory of a destination, integrates textmode
// drivers (txtsetup.oem) into an installation tree and its unattended-setup
// file, and builds the OemPnpDriversPath value. The source tree is the local
// file system or a depot repository (DriverSourceTree); destinations are
// always local. Records are maps with the keys scripts read. Logs as
// "zorv.general". Not safe for concurrent use on one destination.
#pragma once

#include <string>
#include <vector>

#include "foundation/subjects/subjects.h"
#include "foundation/value.h"

namespace zorv::windows {

// A driver source tree reached through a depot repository: the operations
// the searches and copies need, in the repository's own paths. The caller
// that holds the repository supplies it (this layer sees no depot code).
class DriverSourceTree {
 public:
  virtual ~DriverSourceTree() = default;
  virtual bool exists(const std::string& path) = 0;
  // Both follow links, as a walk into a linked directory does.
  virtual bool isdir(const std::string& path) = 0;
  virtual bool islink(const std::string& path) = 0;
  // The names in a directory; throws when it cannot be listed.
  virtual std::vector<std::string> listdir(const std::string& path) = 0;
  // Copies a file, or with "/*" appended a directory's content, to the
  // local path `destination`.
  virtual void copy(const std::string& source, const std::string& destination) = 0;
};

// Driver search records (directory, buildin, textmode, vendorId, deviceId,
// hardwareInfo) for the PCI, USB and HD-audio devices of `auditHardwares`
// (AuditHardware or AuditHardwareOnHost objects).
std::vector<Value> searchWindowsDrivers(const std::string& driverDir, const Value& auditHardwares,
                                        MessageSubject* messageSubject = nullptr,
                                        DriverSourceTree* srcRepository = nullptr);

// Integrated driver records (devices, infFile, driverNumber, directory) of
// the sources copied into numbered directories of the destination.
std::vector<Value> integrateWindowsDrivers(const Value& driverSourceDirectories,
                                           const std::string& driverDestinationDirectory,
                                           MessageSubject* messageSubject = nullptr,
                                           DriverSourceTree* srcRepository = nullptr,
                                           const Value& drivers = Value(), bool checkDups = false);

std::vector<Value> integrateWindowsHardwareDrivers(const std::string& driverSourceDirectory,
                                                   const std::string& driverDestinationDirectory,
                                                   const Value& auditHardwares,
                                                   MessageSubject* messageSubject = nullptr,
                                                   DriverSourceTree* srcRepository = nullptr);

void integrateWindowsTextmodeDrivers(const std::string& driverDirectory,
                                     const std::string& destination, const Value& devices,
                                     const Value& sifFile = Value(),
                                     MessageSubject* messageSubject = nullptr);

// `additionalDrivers`: a list, or text separated by commas. Entries are
// relative to the driver source directory; absolute ones and ones with ".."
// are refused.
std::vector<Value> integrateAdditionalWindowsDrivers(const std::string& driverSourceDirectory,
                                                     const std::string& driverDestinationDirectory,
                                                     const Value& additionalDrivers,
                                                     MessageSubject* messageSubject = nullptr,
                                                     DriverSourceTree* srcRepository = nullptr,
                                                     const Value& auditHardwareOnHosts = Value());

// TypeError "Driver directory '{dir}' not on target '{target}'" unless the
// driver directory lies in the target (whole path components compared).
std::string getOemPnpDriversPath(const std::string& driverDirectory, const std::string& target,
                                 const std::string& separator = ";",
                                 const std::string& prePath = "", const std::string& postPath = "");

}  // namespace zorv::windows
