// Stand-in for adb.exe of the Android platform tools, with one device whose serial is
// "frame". It reads the global options and the shell and exec-out commands as adb does,
// logs its arguments and relays the command to the stand-in headset service: "shell"
// keeps standard output and error apart and returns the remote exit code (adb's shell
// protocol), "exec-out" is the raw stream (standard error mixed in, exit code lost). Device
// commands go through the adb server (adb_server.h), started on first use.
#include <cstdlib>
#include <string>
#include <vector>

#include "adb_server.h"
#include "relay.h"

using standin::utf8;
using standin::writeErr;

namespace {

constexpr const char* kSerial = "frame";

int fail(const std::string& text) {
    writeErr(text);
    return 1;
}

int run(const std::vector<std::wstring>& wargs) {
    std::vector<std::string> av;
    for (const auto& a : wargs) av.push_back(utf8(a));
    size_t i = 0;
    std::string serial;
    int serverPort = 0;
    while (i < av.size() && av[i].size() > 1 && av[i][0] == '-') {
        const std::string& a = av[i];
        if (a == "-s" || a == "-t" || a == "-H" || a == "-P" || a == "-L") {
            if (i + 1 >= av.size()) return fail("adb: option requires an argument -- '" + a.substr(1) + "'\n");
            if (a == "-s") serial = av[i + 1];
            if (a == "-P") serverPort = std::atoi(av[i + 1].c_str());
            i += 2;
        } else if (a.rfind("-s", 0) == 0) {
            serial = a.substr(2);
            ++i;
        } else if (a == "-a" || a == "-d" || a == "-e") {
            ++i;
        } else {
            break;
        }
    }
    if (i >= av.size()) return fail("adb: no command given\n");
    const std::string command = av[i++];

    if (command == "version") {
        standin::writeOut("Android Debug Bridge version 1.0.41\nVersion 35.0.2-12147458\n");
        return 0;
    }
    const int port = standin::adbServerPort(serverPort);
    if (command == "fork-server") return standin::serveAdb(port);
    if (command == "kill-server") {
        standin::killAdbServer(port);
        return 0;
    }
    if (command != "shell" && command != "exec-out" && command != "devices" && command != "get-state" &&
        command != "start-server")
        return fail("adb: unknown command " + command + "\n");
    const SOCKET server = standin::ensureAdbServer(port);
    if (server == INVALID_SOCKET) return fail("* failed to start daemon\nadb: cannot connect to daemon\n");
    if (command == "start-server") return 0;
    standin::failWithAdbServer(server);

    bool noDevice = standin::faultListed("refused");
    if (command == "devices") {
        standin::writeOut(noDevice ? "List of devices attached\n\n" : "List of devices attached\nframe\tdevice\n\n");
        return 0;
    }
    if (!serial.empty() && serial != kSerial) return fail("adb: device '" + serial + "' not found\n");
    if (command == "get-state") {
        if (noDevice) return fail(serial.empty() ? "adb: no devices/emulators found\n" : "adb: device '" + serial + "' not found\n");
        standin::writeOut("device\n");
        return 0;
    }

    standin::Request request;
    request.tool = "adb";
    request.mode = command;
    if (command == "shell") {
        // Options of the shell command end at the first word that is not one.
        bool tty = false;
        while (i < av.size() && av[i].size() > 1 && av[i][0] == '-') {
            const std::string& a = av[i];
            if (a == "--") {
                ++i;
                break;
            }
            for (size_t j = 1; j < a.size(); ++j) {
                char c = a[j];
                if (c == 'T') tty = false;
                else if (c == 't') tty = true;
                else if (c == 'n') request.relayInput = false;
                else if (c == 'x') request.mode = "exec-out";
                else if (c == 'e') {
                    if (j + 1 == a.size() && ++i >= av.size()) return fail("adb: option requires an argument -- 'e'\n");
                    break;
                } else {
                    return fail(std::string("adb: unsupported shell option -") + c + "\n");
                }
            }
            ++i;
        }
        if (tty)
            writeErr("Remote PTY will not be allocated because stdin is not a terminal.\n"
                     "Use multiple -t options to force remote PTY allocation.\n");
    } else {
        request.relayInput = false;
        if (i >= av.size()) return fail("adb: exec-out requires an argument\n");
    }
    for (bool first = true; i < av.size(); ++i, first = false) request.command += (first ? "" : " ") + av[i];

    standin::Connection connection;
    standin::Opened opened = connection.open(request);
    if (opened != standin::Opened::ok)
        return fail(serial.empty() ? "adb: no devices/emulators found\n" : "adb: device '" + serial + "' not found\n");
    int code = connection.run(request);
    return request.mode == "exec-out" && !connection.lost() ? 0 : code;
}

} // namespace

int main() {
    std::vector<std::wstring> args = standin::arguments();
    // The log holds what reaches the headset; the server's own runs are left out.
    bool serverRun = false;
    for (const auto& a : args) serverRun = serverRun || a == L"start-server" || a == L"kill-server" || a == L"fork-server";
    if (!serverRun) standin::logCall(L"adb", args);
    return run(args);
}
