#pragma once
// The program's own SSH key and its authorisation on the headset ("trust this PC").
// No Windows header: trustThisPc lives in trust_win.cpp.
#include <string>

#include "link/settings.h"

namespace vn {

// The Base64 key of an "ssh-ed25519 KEY [comment]" public key file; throws
// "Invalid Vantelle public key" for any other type or a key that is not 68 Base64 characters.
std::string ed25519PublicKey(const std::string& publicKeyFile);

// The headset script that appends "restrict,pty ssh-ed25519 KEY Vantelle" to the headset
// user's authorized_keys under an exclusive lock, unless the key is there already. It
// refuses a linked .ssh folder or key file.
std::string trustScript(const std::string& key);

// Creates the key pair in the application data folder when it is missing, limits the
// private key to the current user, and authorises the public key on the headset at
// headsetAddress (the route's). Throws std::runtime_error with the sentence for the user.
void trustThisPc(const Settings& settings, const std::string& headsetAddress);

} // namespace vn
