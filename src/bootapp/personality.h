// The three programs inside the zorvmain executable, picked from the name it
// was started under (a symbolic link per personality on the boot image).
#pragma once

#include <string>
#include <string_view>

namespace zorv::bootapp {

enum class Personality { kNetboot, kPelkin, kZorvbootdebug };

// The base name of `argv0` without its last extension, lower-cased, every
// "-" removed: "/usr/bin/Zorv-Boot-Debug.bin" gives "zorvbootdebug".
std::string normalized_program_name(std::string_view argv0);
// "pelkin" and "zorvbootdebug" name their programs; any other name is the
// netboot flow.
Personality personality_of(std::string_view argv0);

// Entries of the file patcher and the diagnostics collector (the netboot
// flow's is in netboot/netboot_main.h); each returns the process exit status
// and lets errors reach the caller.
int run_pelkin(int argc, char** argv);
int run_zorvbootdebug(int argc, char** argv);
// The version of the embedded script interpreter ("3.11.2") that the
// diagnostics report names; set by the program before the entries run.
void set_embedded_python_version(std::string version);

}  // namespace zorv::bootapp
