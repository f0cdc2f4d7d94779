// A small console program that the process and command-runner tests start as their child.
// Its arguments are a script of steps run in order:
//   out TEXT / err TEXT    write TEXT to standard output / standard error
//   outn N / errn N        write N bytes ("0123456789" repeated) in blocks of 4096
//   sleep MS               pause
//   exit CODE              end with that exit code (the default is 0)
//   args ...               write every later argument, each followed by a NUL byte, and end
//   echo                   copy standard input to standard output, then write "EOF\n"
//   spawn                  start a grandchild that sleeps a minute; write "PID n\n"
//   spawnkeep              the same, but the grandchild keeps this program's three streams
//   injob                  write "job in\n" when running inside a job, else "job none\n"
//   closeout               close standard output
//   signal VALUE           SetEvent on the handle value VALUE (shows whether it was inherited)
//   clock NAME MS          add MS to the 64-bit counter in the named shared memory NAME
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <string>

namespace {

void writeAll(DWORD which, const char* data, DWORD size) {
    HANDLE h = GetStdHandle(which);
    while (size > 0) {
        DWORD wrote = 0;
        if (!WriteFile(h, data, size, &wrote, nullptr) || wrote == 0) return;
        data += wrote;
        size -= wrote;
    }
}

void writeText(DWORD which, const std::string& text) { writeAll(which, text.data(), static_cast<DWORD>(text.size())); }

std::string utf8(const wchar_t* text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    return out;
}

void writeCount(DWORD which, unsigned long long count) {
    char block[4096];
    for (std::size_t i = 0; i < sizeof block; ++i) block[i] = static_cast<char>('0' + i % 10);
    while (count > 0) {
        DWORD n = count > sizeof block ? static_cast<DWORD>(sizeof block) : static_cast<DWORD>(count);
        writeAll(which, block, n);
        count -= n;
    }
}

void spawnGrandchild(bool keepStreams) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = L"\"" + std::wstring(self) + L"\" sleep 60000";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    if (keepStreams) {
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
        si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    }
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(self, line.data(), nullptr, nullptr, keepStreams, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                        &pi)) {
        writeText(STD_OUTPUT_HANDLE, "PID 0\n");
        return;
    }
    writeText(STD_OUTPUT_HANDLE, "PID " + std::to_string(pi.dwProcessId) + "\n");
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

void reportJob() {
    BOOL inJob = FALSE;
    bool in = IsProcessInJob(GetCurrentProcess(), nullptr, &inJob) && inJob;
    writeText(STD_OUTPUT_HANDLE, in ? "job in\n" : "job none\n");
}

void advanceClock(const wchar_t* name, long long ms) {
    HANDLE mapping = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, name);
    if (!mapping) return;
    auto* counter = static_cast<LONG64 volatile*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(LONG64)));
    if (counter) {
        InterlockedAdd64(counter, ms);
        UnmapViewOfFile(const_cast<LONG64*>(counter));
    }
    CloseHandle(mapping);
}

} // namespace

int wmain() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    int code = 0;
    for (int i = 1; i < argc; ++i) {
        std::wstring step = argv[i];
        auto next = [&]() -> const wchar_t* { return i + 1 < argc ? argv[++i] : L""; };
        if (step == L"out") writeText(STD_OUTPUT_HANDLE, utf8(next()));
        else if (step == L"err") writeText(STD_ERROR_HANDLE, utf8(next()));
        else if (step == L"outn") writeCount(STD_OUTPUT_HANDLE, std::wcstoull(next(), nullptr, 10));
        else if (step == L"errn") writeCount(STD_ERROR_HANDLE, std::wcstoull(next(), nullptr, 10));
        else if (step == L"sleep") Sleep(static_cast<DWORD>(std::wcstoul(next(), nullptr, 10)));
        else if (step == L"exit") code = static_cast<int>(std::wcstol(next(), nullptr, 10));
        else if (step == L"args") {
            std::string all;
            for (++i; i < argc; ++i) all += utf8(argv[i]) + '\0';
            writeText(STD_OUTPUT_HANDLE, all);
        } else if (step == L"echo") {
            char buffer[4096];
            DWORD got = 0;
            while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) && got > 0)
                writeAll(STD_OUTPUT_HANDLE, buffer, got);
            writeText(STD_OUTPUT_HANDLE, "EOF\n");
        } else if (step == L"spawn") spawnGrandchild(false);
        else if (step == L"spawnkeep") spawnGrandchild(true);
        else if (step == L"injob") reportJob();
        else if (step == L"closeout") CloseHandle(GetStdHandle(STD_OUTPUT_HANDLE));
        else if (step == L"signal")
            SetEvent(reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(std::wcstoull(next(), nullptr, 10))));
        else if (step == L"clock") {
            const wchar_t* name = next();
            advanceClock(name, std::wcstoll(next(), nullptr, 10));
        } else {
            writeText(STD_ERROR_HANDLE, "unknown step " + utf8(step.c_str()) + "\n");
            return 2;
        }
    }
    return code;
}
