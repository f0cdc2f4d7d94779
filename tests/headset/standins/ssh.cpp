// Stand-in for ssh.exe of the Windows OpenSSH client. It reads its arguments as OpenSSH
// does (getopt with the client's option letters, options after the destination, -o lines
// with the client's keywords and value checks), logs them, asks host-key and password
// questions through %SSH_ASKPASS% when the test asks for them, and relays the remote
// command to the stand-in headset service. Its own messages are OpenSSH's.
#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "keyfile.h"
#include "relay.h"

using standin::utf8;
using standin::writeErr;

namespace {

constexpr const char* kHostKey = "AAAAC3NzaC1lZDI1NTE5AAAAIFwfDiqbfUTDoejway2celHjtA+KbC0Z57WgxPPY5rIX";
constexpr const char* kHostKeyFingerprint = "SHA256:AiOZa2wo9iFHFwNrHRbh5k1xhyCfyBgVpM0f805PMq4";

struct Failure {
    std::string message;   // printed as it stands
    bool usage = false;
};

const char* kUsage =
    "usage: ssh [-46AaCfGgKkMNnqsTtVvXxYy] [-B bind_interface] [-b bind_address]\n"
    "           [-c cipher_spec] [-D [bind_address:]port] [-E log_file]\n"
    "           [-e escape_char] [-F configfile] [-I pkcs11] [-i identity_file]\n"
    "           [-J destination] [-L address] [-l login_name] [-m mac_spec]\n"
    "           [-O ctl_cmd] [-o option] [-P tag] [-p port] [-R address]\n"
    "           [-S ctl_path] [-W host:port] [-w local_tun[:remote_tun]]\n"
    "           destination [command [argument ...]]\n"
    "       ssh [-Q query_option]\n";

// Option letters of the OpenSSH client; a colon marks an option that takes a value.
const std::string kOptions = "1246ab:c:e:fgi:kl:m:no:p:qstvxAB:CD:E:F:GI:J:KL:MNO:P:Q:R:S:TVw:W:XYy";

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

[[noreturn]] void configError(const std::string& text) { throw Failure{"command-line line 0: " + text + "\r\n"}; }

// Splits a configuration value into words as OpenSSH does: blanks separate, single and
// double quotes group, a backslash escapes a quote, a backslash or (unquoted) a blank.
std::vector<std::string> splitWords(const std::string& s) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        if (i >= s.size()) break;
        std::string word;
        char quote = 0;
        for (; i < s.size(); ++i) {
            char c = s[i];
            if (c == '\\' && i + 1 < s.size() &&
                (s[i + 1] == '\'' || s[i + 1] == '"' || s[i + 1] == '\\' || (quote == 0 && s[i + 1] == ' '))) {
                word += s[++i];
            } else if (quote == 0 && (c == ' ' || c == '\t')) {
                break;
            } else if (quote == 0 && (c == '"' || c == '\'')) {
                quote = c;
            } else if (quote != 0 && c == quote) {
                quote = 0;
            } else {
                word += c;
            }
        }
        if (quote != 0) configError("invalid quotes");
        words.push_back(word);
    }
    return words;
}

bool isNumber(const std::string& s) {
    return !s.empty() && s.size() < 10 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isTime(const std::string& s) {
    if (s.empty()) return false;
    size_t i = 0;
    while (i < s.size()) {
        size_t start = i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
        if (i == start) return false;
        if (i < s.size()) {
            if (std::string("sSmMhHdDwW").find(s[i]) == std::string::npos) return false;
            ++i;
        }
    }
    return true;
}

enum class Kind { text, words, number, time, flag, choice, rest };

struct Keyword {
    const char* name;
    Kind kind;
    const char* choices = nullptr;   // for Kind::choice, blank-separated, lower case
};

// The client keywords the stand-in knows; any other keyword is refused as OpenSSH does.
const Keyword kKeywords[] = {
    {"addressfamily", Kind::choice, "any inet inet6"},
    {"batchmode", Kind::flag},
    {"bindaddress", Kind::text},
    {"canonicalizehostname", Kind::choice, "yes no always none"},
    {"certificatefile", Kind::text},
    {"checkhostip", Kind::flag},
    {"ciphers", Kind::text},
    {"clearallforwardings", Kind::flag},
    {"compression", Kind::flag},
    {"connectionattempts", Kind::number},
    {"connecttimeout", Kind::time},
    {"controlmaster", Kind::choice, "yes no ask auto autoask"},
    {"controlpath", Kind::text},
    {"controlpersist", Kind::text},
    {"escapechar", Kind::text},
    {"exitonforwardfailure", Kind::flag},
    {"forwardagent", Kind::text},
    {"forwardx11", Kind::flag},
    {"forwardx11trusted", Kind::flag},
    {"globalknownhostsfile", Kind::words},
    {"hashknownhosts", Kind::flag},
    {"hostkeyalgorithms", Kind::text},
    {"hostkeyalias", Kind::text},
    {"hostname", Kind::text},
    {"identitiesonly", Kind::flag},
    {"identityfile", Kind::text},
    {"kbdinteractiveauthentication", Kind::flag},
    {"kexalgorithms", Kind::text},
    {"localcommand", Kind::rest},
    {"loglevel", Kind::choice, "quiet fatal error info verbose debug debug1 debug2 debug3"},
    {"macs", Kind::text},
    {"nohostauthenticationforlocalhost", Kind::flag},
    {"numberofpasswordprompts", Kind::number},
    {"passwordauthentication", Kind::flag},
    {"permitlocalcommand", Kind::flag},
    {"port", Kind::number},
    {"preferredauthentications", Kind::text},
    {"proxycommand", Kind::rest},
    {"proxyjump", Kind::text},
    {"pubkeyauthentication", Kind::choice, "yes no true false unbound host-bound"},
    {"remotecommand", Kind::rest},
    {"requesttty", Kind::choice, "yes no force auto true false"},
    {"sendenv", Kind::words},
    {"serveralivecountmax", Kind::number},
    {"serveraliveinterval", Kind::time},
    {"setenv", Kind::words},
    {"stricthostkeychecking", Kind::choice, "yes no ask off accept-new true false"},
    {"tcpkeepalive", Kind::flag},
    {"updatehostkeys", Kind::choice, "yes no ask true false"},
    {"user", Kind::text},
    {"userknownhostsfile", Kind::words},
    {"visualhostkey", Kind::flag},
};

struct Options {
    std::map<std::string, std::string> config;   // keyword (lower case) -> value; first wins
    std::vector<std::string> identities;
    std::string user, host, configFile;
    int port = -1;
    bool terminal = false, noCommand = false;
    std::string command;
    bool commandGiven = false;
};

void setFirst(Options& o, const std::string& key, const std::string& value) {
    if (!o.config.count(key)) o.config[key] = value;
}

// One -o line: "Keyword=value" or "Keyword value".
void configLine(Options& o, const std::string& line) {
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos) return;
    size_t end = line.find_first_of(" \t=", start);
    std::string keyword = line.substr(start, end - start);
    std::string rest = end == std::string::npos ? "" : line.substr(end);
    size_t v = rest.find_first_not_of(" \t");
    if (v != std::string::npos && rest[v] == '=') v = rest.find_first_not_of(" \t", v + 1);
    rest = v == std::string::npos ? "" : rest.substr(v);
    std::string key = lower(keyword);
    const Keyword* found = nullptr;
    for (const auto& k : kKeywords)
        if (key == k.name) found = &k;
    if (!found) configError("Bad configuration option: " + keyword);
    if (found->kind == Kind::rest) {
        if (rest.empty()) configError("Missing argument.");
        setFirst(o, key, rest);
        return;
    }
    std::vector<std::string> words = splitWords(rest);
    if (words.empty() || words[0].empty()) configError("Missing argument.");
    if (found->kind != Kind::words && words.size() > 1)
        configError("keyword " + keyword + " extra arguments at end of line");
    const std::string& value = words[0];
    switch (found->kind) {
    case Kind::number:
        if (!isNumber(value)) configError("integer value invalid.");
        if (key == "port" && (std::stoi(value) < 1 || std::stoi(value) > 65535)) configError("Badly formatted port number.");
        break;
    case Kind::time:
        if (!isTime(value)) configError("invalid time value.");
        break;
    case Kind::flag:
        if (lower(value) != "yes" && lower(value) != "no" && lower(value) != "true" && lower(value) != "false")
            configError("unsupported option \"" + value + "\".");
        break;
    case Kind::choice: {
        std::string choices = std::string(" ") + found->choices + " ";
        if (choices.find(" " + lower(value) + " ") == std::string::npos) {
            if (key == "loglevel") configError("unsupported log level '" + value + "'");
            configError("unsupported option \"" + value + "\".");
        }
        break;
    }
    default:
        break;
    }
    if (found->kind == Kind::words) {
        std::string joined;
        for (const auto& w : words) joined += (joined.empty() ? "" : "\n") + w;
        setFirst(o, key, joined);
    } else {
        setFirst(o, key, value);
    }
}

// OpenSSH refuses names that a shell or a ProxyCommand could misread.
bool validName(const std::string& s) {
    if (s.empty() || s[0] == '-') return false;
    for (unsigned char c : s)
        if (c <= ' ' || c == 0x7f || std::string("'`\"$\\;&<>|(){}").find(static_cast<char>(c)) != std::string::npos)
            return false;
    return true;
}

void destination(Options& o, const std::string& arg) {
    std::string rest = arg;
    int port = -1;
    if (rest.rfind("ssh://", 0) == 0) {
        rest = rest.substr(6);
        if (!rest.empty() && rest.back() == '/') rest.pop_back();
        size_t colon = rest.rfind(':');
        if (colon != std::string::npos && rest.find(']') == std::string::npos) {
            std::string p = rest.substr(colon + 1);
            if (!isNumber(p) || std::stoi(p) < 1 || std::stoi(p) > 65535) throw Failure{"", true};
            port = std::stoi(p);
            rest = rest.substr(0, colon);
        }
    }
    size_t at = rest.rfind('@');
    std::string user = at == std::string::npos ? "" : rest.substr(0, at);
    std::string host = at == std::string::npos ? rest : rest.substr(at + 1);
    if (host.empty()) throw Failure{"", true};
    if (!validName(host)) throw Failure{"hostname contains invalid characters\r\n"};
    o.host = host;
    if (!user.empty() && o.user.empty()) o.user = user;
    if (port > 0 && o.port < 0) o.port = port;
}

Options parse(const std::vector<std::string>& av) {
    Options o;
    size_t i = 0;
    bool terminated = false;
    for (;;) {
        while (i < av.size()) {
            const std::string& a = av[i];
            if (a == "--") {
                ++i;
                terminated = true;
                break;
            }
            if (a.size() < 2 || a[0] != '-') break;
            ++i;
            for (size_t j = 1; j < a.size(); ++j) {
                char letter = a[j];
                size_t pos = letter == ':' ? std::string::npos : kOptions.find(letter);
                if (pos == std::string::npos)
                    throw Failure{std::string("unknown option -- ") + letter + "\n", true};
                std::string value;
                bool takesValue = pos + 1 < kOptions.size() && kOptions[pos + 1] == ':';
                if (takesValue) {
                    if (j + 1 < a.size()) value = a.substr(j + 1);
                    else if (i < av.size()) value = av[i++];
                    else throw Failure{std::string("option requires an argument -- ") + letter + "\n", true};
                    j = a.size();
                }
                switch (letter) {
                case '1': throw Failure{"SSH protocol v.1 is no longer supported\r\n"};
                case 'o': configLine(o, value); break;
                case 'p':
                    if (!isNumber(value) || std::stoi(value) < 1 || std::stoi(value) > 65535)
                        throw Failure{"Bad port '" + value + "'\r\n"};
                    if (o.port < 0) o.port = std::stoi(value);
                    break;
                case 'l':
                    if (o.user.empty()) o.user = value;
                    break;
                case 'i': o.identities.push_back(value); break;
                case 'F': o.configFile = value; break;
                case 't': o.terminal = true; break;
                case 'N': o.noCommand = true; break;
                case 'V': throw Failure{"OpenSSH_for_Windows_9.5p1, LibreSSL 3.8.2\r\n"};
                case 'O': throw Failure{"No ControlPath specified for \"-O\" command\r\n"};
                case 'Q': throw Failure{"Unsupported query \"" + value + "\"\r\n"};
                default: break;   // accepted; the stand-in has no use for it
                }
            }
        }
        if (i < av.size() && o.host.empty()) {
            destination(o, av[i++]);
            if (i < av.size() && !terminated) continue;
        }
        break;
    }
    if (o.host.empty()) throw Failure{"", true};
    for (; i < av.size(); ++i) {
        o.command += (o.commandGiven ? " " : "") + av[i];
        o.commandGiven = true;
    }
    if (o.user.empty() && o.config.count("user")) o.user = o.config["user"];
    if (o.port < 0 && o.config.count("port")) o.port = std::stoi(o.config["port"]);
    if (o.port < 0) o.port = 22;
    if (o.user.empty()) o.user = utf8(standin::env(L"USERNAME"));
    if (!validName(o.user)) throw Failure{"remote username contains invalid characters\r\n"};
    if (o.config.count("identityfile")) o.identities.push_back(o.config["identityfile"]);
    return o;
}

std::string config(const Options& o, const std::string& key, const std::string& fallback) {
    auto it = o.config.find(key);
    return it == o.config.end() ? fallback : it->second;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

bool fileExists(const std::string& path) {
    DWORD a = GetFileAttributesW(standin::wide(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool isNullDevice(const std::string& path) { return lower(path) == "nul" || lower(path) == "none"; }

// What the host-key check found in the known-hosts files for this host name.
enum class Known { match, changed, unknown };

Known lookUp(const std::vector<std::string>& files, const std::string& name) {
    for (const auto& file : files) {
        if (isNullDevice(file)) continue;
        std::string text = standin::readText(file);
        for (std::string line : lines(text)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::vector<std::string> f;
            size_t p = 0;
            while (p < line.size()) {
                size_t s = line.find_first_not_of(" \t", p);
                if (s == std::string::npos) break;
                size_t e = line.find_first_of(" \t", s);
                f.push_back(line.substr(s, e == std::string::npos ? std::string::npos : e - s));
                p = e == std::string::npos ? line.size() : e;
            }
            if (f.size() < 3 || f[0][0] == '#') continue;
            bool named = false;
            size_t s = 0;
            while (s <= f[0].size()) {
                size_t e = f[0].find(',', s);
                if (e == std::string::npos) e = f[0].size();
                if (lower(f[0].substr(s, e - s)) == lower(name)) named = true;
                s = e + 1;
            }
            if (!named || f[1] != "ssh-ed25519") continue;
            return f[2] == kHostKey ? Known::match : Known::changed;
        }
    }
    return Known::unknown;
}

// The host-key exchange of a first connection, against the known-hosts files of the
// options. Throws the client's failure when the key is refused.
void checkHostKey(const Options& o, const std::string& host) {
    std::wstring profile = standin::env(L"USERPROFILE");
    std::vector<std::string> userFiles = lines(config(o, "userknownhostsfile", utf8(profile) + "\\.ssh\\known_hosts"));
    std::vector<std::string> files = userFiles;
    for (const auto& g : lines(config(o, "globalknownhostsfile", "")))
        files.push_back(g);
    std::string name = o.port == 22 ? host : "[" + host + "]:" + std::to_string(o.port);
    if (!config(o, "hostkeyalias", "").empty()) name = config(o, "hostkeyalias", "");
    Known known = lookUp(files, name);
    if (known == Known::match) return;
    if (known == Known::changed)
        throw Failure{"@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@\r\n"
                      "@    WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!     @\r\n"
                      "@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@\r\n"
                      "Host key for " + name + " has changed and you have requested strict checking.\r\n"
                      "Host key verification failed.\r\n"};
    std::string strict = lower(config(o, "stricthostkeychecking", "ask"));
    bool batch = lower(config(o, "batchmode", "no")) == "yes";
    if (strict == "yes" || strict == "true" || (strict == "ask" && batch))
        throw Failure{"No ED25519 host key is known for " + name + " and you have requested strict checking.\r\n"
                      "Host key verification failed.\r\n"};
    if (strict == "ask") {
        std::string prompt = "The authenticity of host '" + name + " (" + host + ")' can't be established.\n"
                             "ED25519 key fingerprint is " + kHostKeyFingerprint + ".\n"
                             "This key is not known by any other names.\n"
                             "Are you sure you want to continue connecting (yes/no/[fingerprint])? ";
        std::string answer;
        bool ok = standin::askPass(standin::wide(prompt), answer);
        if (!ok || (lower(answer) != "yes" && answer != kHostKeyFingerprint))
            throw Failure{"Host key verification failed.\r\n"};
    }
    std::string target = userFiles.empty() ? "" : userFiles[0];
    if (target.empty() || isNullDevice(target)) return;
    std::string existing = standin::readText(target);
    std::string line = (existing.empty() || existing.back() == '\n' ? "" : "\n") + name + " ssh-ed25519 " + kHostKey + "\n";
    if (!standin::appendText(target, line))
        writeErr("Failed to add the host to the list of known hosts (" + target + ").\r\n");
}

int run(const std::vector<std::wstring>& wargs) {
    std::vector<std::string> av;
    for (const auto& a : wargs) av.push_back(utf8(a));
    Options o = parse(av);

    if (!o.configFile.empty() && !isNullDevice(o.configFile) && !fileExists(o.configFile))
        throw Failure{"Can't open user config file " + o.configFile + ": No such file or directory\r\n"};
    if (o.noCommand) throw Failure{"headset stand-in: -N is not supported\r\n"};
    if (o.terminal) writeErr("Pseudo-terminal will not be allocated because stdin is not a terminal.\r\n");

    std::string level = lower(config(o, "loglevel", "info"));
    bool quiet = level == "quiet" || level == "fatal";
    std::string host = config(o, "hostname", o.host);

    standin::Request request;
    request.tool = "ssh";
    request.mode = "ssh";
    request.command = o.command;
    request.user = o.user;
    request.host = host;
    request.port = o.port;
    request.passwordPrompts = std::stoi(config(o, "numberofpasswordprompts", "3"));
    if (lower(config(o, "batchmode", "no")) == "yes") request.passwordPrompts = 0;
    for (const auto& identity : o.identities) {
        std::string key = standin::publicKeyOf(identity);
        if (key.empty() && !fileExists(identity)) {
            if (!quiet) writeErr("Warning: Identity file " + identity + " not accessible: No such file or directory.\r\n");
            continue;
        }
        if (!key.empty()) request.keys.push_back(key);
    }

    standin::Connection connection;
    standin::Opened opened = connection.open(request);
    if (opened == standin::Opened::refused) {
        if (!quiet) writeErr("ssh: connect to host " + host + " port " + std::to_string(o.port) + ": Connection refused\r\n");
        return 255;
    }
    if (opened == standin::Opened::failed) {
        if (!quiet) writeErr("ssh: connect to host " + host + " port " + std::to_string(o.port) + ": Connection timed out\r\n");
        return 255;
    }
    if (standin::faultListed("unreachable", connection.ordinal())) {
        // No answer from the address: the client gives up after ConnectTimeout (else
        // after Windows's own TCP time-out of about 21 s).
        std::string limit = config(o, "connecttimeout", "21");
        Sleep(static_cast<DWORD>(std::atoi(limit.c_str())) * 1000);
        if (!quiet) writeErr("ssh: connect to host " + host + " port " + std::to_string(o.port) + ": Connection timed out\r\n");
        return 255;
    }
    if (standin::faultListed("hostkey", connection.ordinal())) checkHostKey(o, host);
    return connection.run(request);
}

} // namespace

int main() {
    std::vector<std::wstring> args = standin::arguments();
    standin::logCall(L"ssh", args);
    try {
        return run(args);
    } catch (const Failure& f) {
        if (!f.message.empty()) writeErr(f.usage ? "ssh: " + f.message : f.message);
        if (f.usage) writeErr(kUsage);
        return f.message.rfind("OpenSSH_", 0) == 0 ? 0 : 255;
    }
}
