// Version of the Windows-installation library, as scripts and the netboot
// flow's start-up line name it.
#pragma once

namespace zorv::windows {

inline constexpr const char* kZorvSystemVersion = "4.3.6.0";

}  // namespace zorv::windows
