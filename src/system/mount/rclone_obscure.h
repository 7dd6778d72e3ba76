// rclone's "obscured" password form, made in process: what `rclone obscure`
// prints for a text, without starting the tool. rclone keeps WebDAV
// passwords in this form in its configuration and in the environment
// variables of a remote. It only keeps the text off screens: the key is
// rclone's published one, so it is no encryption. Safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace zorv::system {

// AES-256-CTR with rclone's fixed key and a random 16-byte IV; the IV and
// the cipher text as unpadded URL-safe base64.
std::string rclone_obscure(std::string_view text);

}  // namespace zorv::system
