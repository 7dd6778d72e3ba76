// The boot image's TLS setting: whether the flow's HTTPS connections (its
// service clients, the pre-script download, the WebDAV depot and its mount)
// verify the server certificate or accept any. It is fixed when the program
// is built (CMake option ZORV_BOOT_ACCEPT_ANY_CERTIFICATE, off by default),
// so nothing a booted client receives can turn verification off. The
// helpers take the setting, so both forms can be checked with one build.
#pragma once

#include <string>
#include <vector>

#include "foundation/value.h"

namespace zorv::service {
struct ServiceClientOptions;
}

namespace zorv::bootapp {

enum class BootTls { kVerify, kAcceptAny };

// This build's setting.
BootTls boot_tls();

// Service clients: accept_all verification with kAcceptAny, else the
// client's strict default.
void apply_boot_tls(service::ServiceClientOptions& options, BootTls tls);
// Options of the WebDAV depot repository: verifyservercert false with
// kAcceptAny.
void apply_boot_tls(Map& repository_options, BootTls tls);
// The depot mount: `rclone mount --daemon zorv_depot:. <mount point>`, with
// "--no-check-certificate" under kAcceptAny.
std::vector<std::string> rclone_mount_argv(const std::string& mount_point, BootTls tls);
// The pre-script download of `url` to `target`.
std::vector<std::string> wget_argv(const std::string& url, const std::string& target, BootTls tls);

}  // namespace zorv::bootapp
