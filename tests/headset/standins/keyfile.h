#pragma once
// Small file helpers and the OpenSSH key formats the stand-ins read and write.
#include <string>

namespace standin {

std::string readText(const std::string& utf8Path);                  // empty when unreadable
bool appendText(const std::string& utf8Path, const std::string& text);
bool writeText(const std::string& utf8Path, const std::string& text);

std::string base64(const std::string& bytes);
bool unbase64(const std::string& text, std::string& bytes);

// "ssh-ed25519 AAAA..." for an identity: from its OpenSSH private key file, else from the
// ".pub" beside it; empty when neither gives a key.
std::string publicKeyOf(const std::string& utf8Path);

} // namespace standin
