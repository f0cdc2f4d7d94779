// Stand-in for ssh-keygen.exe: key generation only (-t ed25519 with -f, -N, -C, -q). It
// writes an unencrypted OpenSSH private key file and the ".pub" line beside it; the key
// bytes are random, not a real Ed25519 pair, which nothing in the tests can tell apart.
// Faults (VN_HEADSET_FAULT): keygen-fail exits 1 without writing, keygen-silent exits 0
// without writing, keygen-hang never ends.
#include <windows.h>
#include <bcrypt.h>

#include <string>
#include <vector>

#include "keyfile.h"
#include "relay.h"

using standin::utf8;
using standin::writeErr;

namespace {

std::string uint32(size_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string sshString(const std::string& s) { return uint32(s.size()) + s; }

std::string randomBytes(size_t n) {
    std::string out(n, '\0');
    BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()), static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    return out;
}

std::string readLine() {
    std::string line;
    char c;
    DWORD got = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &got, nullptr) && got == 1 && c != '\n') line += c;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

int run(const std::vector<std::wstring>& wargs) {
    std::vector<std::string> av;
    for (const auto& a : wargs) av.push_back(utf8(a));
    std::string type = "rsa", file, comment, passphrase;
    bool quiet = false, passphraseGiven = false;
    const std::string withValue = "CDEFIJKMNOPRSUVWZabfgjmnrstxyz";
    for (size_t i = 0; i < av.size(); ++i) {
        const std::string& a = av[i];
        if (a.size() < 2 || a[0] != '-') {
            writeErr("Too many arguments.\n");
            return 1;
        }
        for (size_t j = 1; j < a.size(); ++j) {
            char c = a[j];
            std::string value;
            if (withValue.find(c) != std::string::npos) {
                if (j + 1 < a.size()) value = a.substr(j + 1);
                else if (i + 1 < av.size()) value = av[++i];
                else {
                    writeErr(std::string("option requires an argument -- ") + c + "\n");
                    return 1;
                }
                j = a.size();
            } else if (std::string("ABGHLQTXYcdeiklopqvwh").find(c) == std::string::npos) {
                writeErr(std::string("unknown option -- ") + c + "\n");
                return 1;
            }
            switch (c) {
            case 't': type = value; break;
            case 'f': file = value; break;
            case 'C': comment = value; break;
            case 'N': passphrase = value; passphraseGiven = true; break;
            case 'q': quiet = true; break;
            case 'b': case 'v': break;
            default:
                writeErr(std::string("headset stand-in: ssh-keygen -") + c + " is not supported\n");
                return 1;
            }
        }
    }
    if (type != "ed25519") {
        if (type == "rsa" || type == "ecdsa" || type == "dsa" || type == "ecdsa-sk" || type == "ed25519-sk") {
            writeErr("headset stand-in: ssh-keygen makes ed25519 keys only\n");
            return 1;
        }
        writeErr("unknown key type " + type + "\r\n");
        return 255;
    }
    if (comment.empty()) comment = utf8(standin::env(L"USERNAME")) + "@" + utf8(standin::env(L"COMPUTERNAME"));
    if (!quiet) standin::writeOut("Generating public/private ed25519 key pair.\n");
    if (file.empty()) {
        file = utf8(standin::env(L"USERPROFILE")) + "\\.ssh\\id_ed25519";
        standin::writeOut("Enter file in which to save the key (" + file + "): ");
        std::string typed = readLine();
        if (!typed.empty()) file = typed;
    }
    if (!passphraseGiven) {
        writeErr("headset stand-in: give the passphrase with -N (there is no console to ask on)\n");
        return 1;
    }
    if (!passphrase.empty()) {
        writeErr("headset stand-in: ssh-keygen makes keys without passphrase only\n");
        return 1;
    }
    if (standin::faultListed("keygen-hang")) Sleep(INFINITE);
    DWORD attributes = GetFileAttributesW(standin::wide(file).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        standin::writeOut(file + " already exists.\nOverwrite (y/n)? ");
        std::string answer = readLine();
        if (answer.empty() || (answer[0] != 'y' && answer[0] != 'Y')) return 1;
    }
    if (standin::faultListed("keygen-fail")) {
        writeErr("Saving key \"" + file + "\" failed: Permission denied\r\n");
        return 1;
    }
    if (standin::faultListed("keygen-silent")) return 0;

    std::string seed = randomBytes(32), pub = randomBytes(32);
    std::string blob = sshString("ssh-ed25519") + sshString(pub);
    std::string check = randomBytes(4);
    std::string secret = check + check + sshString("ssh-ed25519") + sshString(pub) + sshString(seed + pub) + sshString(comment);
    for (char pad = 1; secret.size() % 8 != 0; ++pad) secret += pad;
    std::string body = std::string("openssh-key-v1") + '\0' + sshString("none") + sshString("none") + sshString("") +
                       uint32(1) + sshString(blob) + sshString(secret);
    std::string encoded = standin::base64(body);
    std::string pem = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
    for (size_t i = 0; i < encoded.size(); i += 70) pem += encoded.substr(i, 70) + "\n";
    pem += "-----END OPENSSH PRIVATE KEY-----\n";
    std::string publicLine = "ssh-ed25519 " + standin::base64(blob) + " " + comment + "\n";
    if (!standin::writeText(file, pem)) {
        writeErr("Saving key \"" + file + "\" failed: No such file or directory\r\n");
        return 1;
    }
    if (!standin::writeText(file + ".pub", publicLine)) {
        writeErr("Unable to save public key to " + file + ".pub: No such file or directory\r\n");
        return 1;
    }
    if (!quiet)
        standin::writeOut("Your identification has been saved in " + file + "\nYour public key has been saved in " + file +
                          ".pub\n");
    return 0;
}

} // namespace

int main() {
    std::vector<std::wstring> args = standin::arguments();
    standin::logCall(L"ssh-keygen", args);
    return run(args);
}
