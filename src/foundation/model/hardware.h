// The hardware inventory classes' attribute tables: per class (AuditHardware,
// AuditHardwareOnHost) a map from hardware class name to attribute name to type
// text, loaded from the hardware-audit configuration. Each table is replaced as
// a whole (atomic swap); readers see the old or the new table, never a mix.
#pragma once

#include <memory>

#include "foundation/model/class_info.h"
#include "foundation/value.h"

namespace zorv::model {

// hardware class -> (attribute -> type text), attributes in configuration order.
using HardwareTable = Map;

// Replaces the table of `cls` (AuditHardware or AuditHardwareOnHost) from the
// configuration list; KeyError for a missing member, nothing replaced then.
void setHardwareConfig(const ClassInfo& cls, const Value& config);
std::shared_ptr<const HardwareTable> hardware_attributes(const ClassInfo& cls);

// AuditHardware of the same item as an AuditHardwareOnHost record.
ObjectPtr toAuditHardware(const ModelObject& on_host);

}  // namespace zorv::model
