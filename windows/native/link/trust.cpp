/*
 * Takes the key out of public key text and builds the shell script that authorises it.
 */
#include "link/trust.h"

#include <regex>
#include <sstream>
#include <stdexcept>

#include "link/quoting.h"

namespace vn {

std::string ed25519PublicKey(const std::string& publicKeyFile) {
    std::istringstream words(publicKeyFile);
    std::string type, key;
    words >> type >> key;
    // The key data is 4 + 11 + 4 + 32 = 51 bytes, which Base64 turns into 68 characters without =
    // padding.
    static const std::regex keyPattern("[A-Za-z0-9+/]{68}");
    if (type != "ssh-ed25519" || !std::regex_match(key, keyPattern))
        throw std::runtime_error("Invalid Vantelle public key");
    return key;
}

std::string trustScript(const std::string& key) {
    // The lock on descriptor 9 covers both search and append, so two runs cannot both add the key.
    // awk also finds it behind an options field, and the leading line feed ends an unfinished last
    // line.
    return "umask 077\n"
           "[ ! -L \"$HOME/.ssh\" ] || exit 1\n"
           "mkdir -p -- \"$HOME/.ssh\" && chmod 700 \"$HOME/.ssh\" || exit 1\n"
           "keys=\"$HOME/.ssh/authorized_keys\"\n"
           "[ ! -L \"$keys\" ] && { [ ! -e \"$keys\" ] || [ -f \"$keys\" ]; } || exit 1\n"
           "exec 9>>\"$keys\" || exit 1\n"
           "flock -x -w 5 9 || exit 1\n"
           "chmod 600 \"$keys\" || exit 1\n"
           "key_data=" + shellQuote(key) + "\n"
           "if ! awk -v key=\"$key_data\" '($1 == \"ssh-ed25519\" && $2 == key) || ($2 == \"ssh-ed25519\" && $3 == key) "
           "{ found=1 } END { exit !found }' \"$keys\"; then printf '\\nrestrict,pty %s Vantelle\\n' " +
           shellQuote("ssh-ed25519 " + key) + " >&9; fi";
}

} // namespace vn
