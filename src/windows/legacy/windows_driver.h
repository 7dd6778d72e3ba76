// The older library's driver integration: picks driver directories from a
// driver source tree (by hardware inventory ids, by the computer's or board's
// vendor and model below "byAudit", by names the caller passes), copies each
// into the next numbered subdirectory of a destination, integrates textmode
// drivers (txtsetup.oem) into an installation tree and its unattended-setup
// file, and builds the OemPnpDriversPath value. Works on local trees; a depot
// repository argument is refused. Records are maps with the keys scripts
// read. Logs as "zorv.general". Not safe for concurrent use on one
// destination.
#pragma once

#include <string>
#include <vector>

#include "foundation/subjects/subjects.h"
#include "foundation/value.h"

namespace zorv::windows {

// Driver search records (directory, buildin, textmode, vendorId, deviceId,
// hardwareInfo) for the PCI, USB and HD-audio devices of `auditHardwares`
// (AuditHardware or AuditHardwareOnHost objects).
std::vector<Value> searchWindowsDrivers(const std::string& driverDir, const Value& auditHardwares,
                                        MessageSubject* messageSubject = nullptr,
                                        const Value& srcRepository = Value());

// Integrated driver records (devices, infFile, driverNumber, directory) of
// the sources copied into numbered directories of the destination.
std::vector<Value> integrateWindowsDrivers(const Value& driverSourceDirectories,
                                           const std::string& driverDestinationDirectory,
                                           MessageSubject* messageSubject = nullptr,
                                           const Value& srcRepository = Value(),
                                           const Value& drivers = Value(), bool checkDups = false);

std::vector<Value> integrateWindowsHardwareDrivers(const std::string& driverSourceDirectory,
                                                   const std::string& driverDestinationDirectory,
                                                   const Value& auditHardwares,
                                                   MessageSubject* messageSubject = nullptr,
                                                   const Value& srcRepository = Value());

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
                                                     const Value& srcRepository = Value(),
                                                     const Value& auditHardwareOnHosts = Value());

// TypeError "Driver directory '{dir}' not on target '{target}'" unless the
// driver directory lies in the target (whole path components compared).
std::string getOemPnpDriversPath(const std::string& driverDirectory, const std::string& target,
                                 const std::string& separator = ";",
                                 const std::string& prePath = "", const std::string& postPath = "");

}  // namespace zorv::windows
