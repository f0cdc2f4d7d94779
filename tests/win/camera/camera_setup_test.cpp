// Vantelle.CameraSetup under Wine, built for the test publisher, beside copies of the
// package's media source signed at test time. Wine runs as an administrator, so the
// 64-bit HKLM view and Program Files are writable; there is no elevation to show.
#include <gtest/gtest.h>

#include <shlobj.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <set>

#include "camera/unix_link.h"
#include "link/helpers.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
// Runs the installer from a private copy of a fixture folder, then compares its exit code, the
// installation folders under Program Files and the class's registry values with what the case
// expects. Cases share one machine state and installed folders stay behind, so most checks go
// against a snapshot taken just before the run. Small guard types alter that state for one case
// and undo the change when they go out of scope. The link test needs a prefix without earlier
// installations, and the last test parses the programs' import tables without running them.
constexpr wchar_t serverKey[] = L"Software\\Classes\\CLSID\\{BA973720-F5A4-4A28-BA72-0475957E8F10}\\InprocServer32";

fs::path programFiles() {
    PWSTR folder = nullptr;
    fs::path p;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_ProgramFiles, 0, nullptr, &folder))) p = folder;
    // Freed whether or not the call succeeded; CoTaskMemFree ignores null. After a failure the
    // path returned is empty.
    CoTaskMemFree(folder);
    return p;
}

fs::path baseFolder() { return programFiles() / L"Kestrand" / L"Vantelle Camera"; }

// A copy of one of the fixture's installer folders, so that runs do not meet.
fs::path setupFolder(const wchar_t* fixture) {
    fs::path folder = vt::freshFolder(fixture);
    // Walks the top level only, and copy_file throws on a subfolder, so a fixture must be flat.
    for (const auto& entry : fs::directory_iterator(vt::dataFolder("VN_SIGNED") / fixture))
        fs::copy_file(entry.path(), folder / entry.path().filename());
    return folder;
}

// Returns the installer's exit code, or a number from 1000 up when there is none: a missing
// program gives 1000 + 2 = 1002, a timeout 1001. The codes expected by the tests end at 10, so
// neither can pass for one.
DWORD runSetup(const fs::path& folder) {
    std::wstring program = (folder / L"Vantelle.CameraSetup.exe").wstring();
    // Quoted so that a path with spaces stays one argument. CreateProcessW may write to the
    // command line, hence a string of its own rather than a constant.
    std::wstring line = L"\"" + program + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return 1000 + GetLastError();
    CloseHandle(pi.hThread);
    DWORD code = 1001;
    if (WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0) GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    return code;
}

// As it stands by default, the result for a key that cannot be opened. A missing value also leaves
// the text empty, so tests for absence look at the text.
struct Value {
    DWORD type = 0;
    std::wstring text;
    DWORD bytes = 0;
};

// A null name reads the key's unnamed value, which for an in-process server is the library's path.
Value registered(const wchar_t* name) {
    Value v;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, serverKey, 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) return v;
    // Zeroed because the registry may hold a string without its terminator; a value shorter than
    // the buffer still ends properly.
    wchar_t buffer[1024] = {};
    // Capacity in bytes going in, stored size coming out, with any stored terminator counted.
    v.bytes = sizeof buffer;
    if (RegQueryValueExW(key, name, nullptr, &v.type, reinterpret_cast<BYTE*>(buffer), &v.bytes) == ERROR_SUCCESS)
        v.text = buffer;
    RegCloseKey(key);
    return v;
}

std::set<fs::path> installations() {
    std::set<fs::path> found;
    std::error_code error;
    // With the error code, a folder that is missing or is a plain file gives an empty set instead
    // of an exception.
    for (const auto& entry : fs::directory_iterator(baseFolder(), error)) found.insert(entry.path());
    return found;
}

TEST(CameraSetup, InstallsASignedCopyAndRegistersTheLatestRun) {
    const fs::path folder = setupFolder(L"setup-good");
    const auto before = installations();
    ASSERT_EQ(runSetup(folder), 0u);
    // Read before the second run, which replaces the registered path.
    const fs::path first = registered(nullptr).text;
    ASSERT_EQ(runSetup(folder), 0u);

    const Value server = registered(nullptr), threading = registered(L"ThreadingModel");
    EXPECT_EQ(server.type, DWORD(REG_SZ));
    // The stored size must cover the text and exactly one terminator.
    EXPECT_EQ(server.bytes, (server.text.size() + 1) * sizeof(wchar_t));
    EXPECT_EQ(threading.type, DWORD(REG_SZ));
    EXPECT_EQ(threading.text, L"Both");
    // Four letters and a terminator, two bytes each: 10.
    EXPECT_EQ(threading.bytes, 10u);

    // Two new folders named by registry-form GUIDs; the second run's copy is registered.
    auto after = installations();
    for (const auto& p : before) after.erase(p);
    ASSERT_EQ(after.size(), 2u);
    const fs::path second = server.text;
    EXPECT_NE(first, second);
    for (const fs::path& copy : {first, second}) {
        EXPECT_EQ(copy.filename(), L"Vantelle.Camera.dll");
        EXPECT_TRUE(after.count(copy.parent_path())) << vn::toUtf8(copy.wstring());
        const std::wstring name = copy.parent_path().filename().wstring();
        // 32 hex digits, 4 hyphens and 2 braces make 38; the check for a to f below requires the
        // digits in upper case.
        EXPECT_EQ(name.size(), 38u);
        EXPECT_EQ(name.front(), L'{');
        EXPECT_EQ(name.find_first_of(L"abcdef"), std::wstring::npos);
        EXPECT_EQ(vt::readAll(copy), vt::readAll(folder / L"Vantelle.Camera.dll"));
    }
}

TEST(CameraSetup, RefusesASourceItCannotTrustOrHold) {
    struct Case {
        const char* what;
        const wchar_t* fixture;
        bool removeSource, holdForWriting;
        DWORD exitCode;
    };
    // A source that is there but fails the signature check ends with 3; one that is missing or
    // cannot be held ends with 2.
    const Case cases[] = {
        {"signed by another publisher", L"setup-other", false, false, 3},
        {"unsigned", L"setup-unsigned", false, false, 3},
        {"missing", L"setup-good", true, false, 2},
        {"held open for writing", L"setup-good", false, true, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = setupFolder(c.fixture);
        const fs::path source = folder / L"Vantelle.Camera.dll";
        if (c.removeSource) fs::remove(source);
        // The handle shares reading and writing, so it does not itself shut out a reader. What
        // fails is an open that refuses to share with writers, because this handle has write
        // access. It must stay open until the run has ended.
        HANDLE writer = c.holdForWriting ? CreateFileW(source.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                       nullptr, OPEN_EXISTING, 0, nullptr)
                                         : INVALID_HANDLE_VALUE;
        const Value before = registered(nullptr);
        const auto folders = installations();
        EXPECT_EQ(runSetup(folder), c.exitCode);
        if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
        EXPECT_EQ(installations(), folders) << "nothing copied";
        EXPECT_EQ(registered(nullptr).text, before.text) << "registration unchanged";
    }
}

// A registry key in the 64-bit view, removed with everything under it when the case ends.
struct TemporaryKey {
    std::wstring path;
    explicit TemporaryKey(std::wstring p, DWORD options) : path(std::move(p)) {
        HKEY key = nullptr;
        // The key outlives this handle, a volatile one too. The options count only when the key is
        // created: an existing key is opened as it is, so the caller deletes it first.
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, options, KEY_ALL_ACCESS | KEY_WOW64_64KEY,
                            nullptr, &key, nullptr) == ERROR_SUCCESS)
            RegCloseKey(key);
    }
    ~TemporaryKey() { RegDeleteTreeW(HKEY_LOCAL_MACHINE, path.c_str()); }
};

// Moves a file or folder aside for the case and puts it back after.
struct Aside {
    fs::path path, kept;
    // The suffix extends the last name, giving a sibling of the path. The path member is declared
    // first and so is already set here, while the parameter has been moved from.
    explicit Aside(fs::path p) : path(std::move(p)), kept(fs::path(path) += L".kept") {
        std::error_code error;
        // An error is ignored: there may be nothing to put aside yet.
        fs::rename(path, kept, error);
    }
    ~Aside() {
        std::error_code error;
        // What the case put in the path's place must go first, or the rename back would meet it.
        // If nothing was kept, the rename fails quietly and the path ends up absent.
        fs::remove_all(path, error);
        fs::rename(kept, path, error);
    }
};

// The Program Files known folder's registry value set for the case, restored after.
struct ProgramFilesAt {
    static constexpr wchar_t key[] = L"Software\\Microsoft\\Windows\\CurrentVersion";
    std::wstring kept;
    // The old folder is read in the initialiser, before the body changes the value; read later, it
    // would be the replacement.
    explicit ProgramFilesAt(const std::wstring& folder) : kept(programFiles().wstring()) { set(folder); }
    ~ProgramFilesAt() { set(kept); }
    static void set(const std::wstring& folder) {
        HKEY k = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &k) != ERROR_SUCCESS) return;
        RegSetValueExW(k, L"ProgramFilesDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                       DWORD((folder.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(k);
    }
};

// The parent of serverKey, so deleting this tree removes the server registration too.
constexpr wchar_t sourceKey[] = L"Software\\Classes\\CLSID\\{BA973720-F5A4-4A28-BA72-0475957E8F10}";

TEST(CameraSetup, EndsWithTheCodeOfTheStepThatFailed) {
    struct Case {
        const char* what;
        const wchar_t* fixture;
        // Returns the guard that undoes the arrangement, or null when there is nothing to undo. A
        // shared_ptr<void> made from a typed one still runs that type's destructor.
        std::function<std::shared_ptr<void>(const fs::path& folder)> arrange;
        DWORD exitCode;
        bool copies;  // a new installation folder stays behind
    };
    const fs::path unsignedSource = vt::dataFolder("VN_SIGNED") / L"setup-unsigned" / L"Vantelle.Camera.dll";
    auto swapIn = [](const fs::path& folder) {
        // Appended to the name, so the swap folder lies beside the installer's folder, not in it.
        const fs::path swap = fs::path(folder) += L".swap";
        fs::create_directories(swap);
        return swap;
    };
    // Codes 6, 7 and 8 come after the new installation folder is made, so it stays behind; 4 and
    // 10 come before.
    const Case cases[] = {
        {"a plain file where the product folder goes", L"setup-good",
         [](const fs::path&) {
             // Moves the product folder away first, so that a file can take its name. The parent
             // is then created in case no earlier run made it, and the temporary stream closes the
             // file before the installer starts.
             auto aside = std::make_shared<Aside>(baseFolder());
             fs::create_directories(baseFolder().parent_path());
             std::ofstream(baseFolder()) << "not a folder";
             return aside;
         },
         10, false},
        {"the source swapped for an unsigned file after its check", L"setup-swap",
         [&](const fs::path& folder) {
             fs::copy_file(unsignedSource, swapIn(folder) / L"Vantelle.Camera.dll");
             return std::shared_ptr<void>();
         },
         7, true},
        {"the source swapped for a folder after its check", L"setup-swap",
         [&](const fs::path& folder) {
             fs::create_directories(swapIn(folder) / L"Vantelle.Camera.dll");
             return std::shared_ptr<void>();
         },
         6, true},
        {"Program Files named as a folder that does not exist", L"setup-good",
         [](const fs::path&) {
             return std::make_shared<ProgramFilesAt>(L"C:\\Missing Program Files");
         },
         4, false},
        {"the source's key volatile, so no lasting key can be made under it", L"setup-good",
         [](const fs::path&) {
             // Deleted first because an existing lasting key would keep its kind despite the
             // volatile option.
             RegDeleteTreeW(HKEY_LOCAL_MACHINE, sourceKey);
             return std::make_shared<TemporaryKey>(sourceKey, REG_OPTION_VOLATILE);
         },
         8, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = setupFolder(c.fixture);
        // Held to the end of the loop body, so the checks see the arranged state and the next case
        // starts after it is undone.
        const auto arranged = c.arrange(folder);
        // Both snapshots follow the arrangement, which may itself move the product folder or
        // delete the registration. In the volatile key case the text before is empty and must stay
        // so.
        const auto folders = installations();
        const Value before = registered(nullptr);
        EXPECT_EQ(runSetup(folder), c.exitCode);
        EXPECT_EQ(installations().size(), folders.size() + (c.copies ? 1 : 0));
        EXPECT_EQ(registered(nullptr).text, before.text) << "registration unchanged";
    }
}

// Its own ctest entry (a fresh prefix): the maker's folder must not exist yet.
TEST(CameraSetupReparse, ALinkOnTheWayEndsTheRunBeforeAnyFolderIsMade) {
    const fs::path maker = programFiles() / L"Kestrand";
    ASSERT_FALSE(fs::exists(maker));
    const fs::path elsewhere = vt::freshFolder(L"elsewhere");
    const fs::path folder = setupFolder(L"setup-good");

    fs::create_directories(maker);
    ASSERT_TRUE(vt::unixSymlink(elsewhere, maker / L"Vantelle Camera"));
    // Wine must present the Unix link as a reparse point, or the run would not meet the condition
    // under test.
    ASSERT_TRUE(GetFileAttributesW((maker / L"Vantelle Camera").c_str()) & FILE_ATTRIBUTE_REPARSE_POINT);
    EXPECT_EQ(runSetup(folder), 5u) << "link at the product folder";
    // Takes the first link away with its parent and frees the name for the second link.
    fs::rename(maker, programFiles() / L"Kestrand.old");
    ASSERT_TRUE(vt::unixSymlink(elsewhere, maker));
    ASSERT_TRUE(GetFileAttributesW(maker.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT);
    EXPECT_EQ(runSetup(folder), 5u) << "link at the maker's folder";
    // Both links lead here, so a folder made through either one would show.
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_TRUE(registered(nullptr).text.empty());
}

// The imports of a PE file, the delay-loaded ones included.
std::vector<std::string> importedLibraries(const fs::path& file) {
    const std::string image = vt::readAll(file);
    // Reads a little-endian number of at most four bytes; a read past the end of the image gives
    // 0.
    auto at = [&](std::size_t offset, std::size_t bytes) -> std::uint32_t {
        std::uint32_t v = 0;
        if (offset + bytes <= image.size()) std::memcpy(&v, image.data() + offset, bytes);
        return v;
    };
    const std::size_t pe = at(0x3c, 4), sections = at(pe + 6, 2), optional = at(pe + 20, 2);
    const bool pe32plus = at(pe + 24, 2) == 0x20b;
    // The optional header starts 24 bytes after the PE offset (4 of signature, 20 of file header).
    // Its data directories start at 112 in PE32+ and 96 in PE32, and the section table follows at
    // the size the file header states.
    const std::size_t directories = pe + 24 + (pe32plus ? 112 : 96), table = pe + 24 + optional;
    // Turns a relative virtual address into a file offset through the section that holds it. With
    // a section at 0x1000 whose data starts at 0x400 in the file, 0x1234 becomes 0x634. An address
    // in no section gives the image's size, which ends the walk below.
    auto fileOffset = [&](std::uint32_t rva) -> std::size_t {
        for (std::size_t i = 0; i < sections; ++i) {
            const std::size_t s = table + i * 40;
            const std::uint32_t va = at(s + 12, 4), size = std::max(at(s + 8, 4), at(s + 16, 4)), raw = at(s + 20, 4);
            if (rva >= va && rva < va + size) return rva - va + raw;
        }
        return image.size();
    };
    std::vector<std::string> names;
    auto walk = [&](int directory, std::size_t entrySize, std::size_t nameField) {
        const std::uint32_t rva = at(directories + directory * 8, 4);
        if (!rva) return;
        // Stops at the first descriptor without a name, the table's terminator, or where a whole
        // descriptor no longer fits in the image.
        for (std::size_t entry = fileOffset(rva); entry + entrySize <= image.size(); entry += entrySize) {
            const std::uint32_t name = at(entry + nameField, 4);
            if (!name) break;
            // Clamped to the image's size, where c_str() has its terminator, so a bad address
            // yields an empty name rather than a read outside the string.
            names.emplace_back(image.c_str() + std::min(fileOffset(name), image.size()));
        }
    };
    walk(1, 20, 12);   // import directory: name at offset 12 of each descriptor
    walk(13, 32, 4);   // delay-import directory: name at offset 4
    return names;
}

// The installer runs elevated: every library it imports must be a known DLL, which
// Windows loads from System32 only, never from the program's folder.
TEST(CameraSetup, ImportsOnlyKnownSystemLibraries) {
    const std::set<std::string> known = {"advapi32.dll", "kernel32.dll", "msvcrt.dll", "ole32.dll",
                                         "shell32.dll",  "user32.dll",   "ntdll.dll",  "combase.dll"};
    for (const wchar_t* program : {L"Vantelle.CameraSetup.exe", L"vt-camera-setup.exe"}) {
        const auto names = importedLibraries(vt::testProgramFolder() / program);
        // An unreadable file also yields no names, and the loop below would then pass without
        // checking anything.
        EXPECT_FALSE(names.empty()) << vn::toUtf8(program);
        for (std::string name : names) {
            // Import names may be in any case and the known set is lower case. The cast keeps
            // negative chars out of tolower, which does not accept them.
            for (auto& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
            EXPECT_TRUE(known.count(name)) << vn::toUtf8(program) << " imports " << name;
        }
    }
}

} // namespace
