#pragma once
// The virtual camera's surroundings for the tests under Wine: the stand-in
// mfsensorgroup.dll in System32 and its record of calls, the registration of the media
// source, the setup program in the program folder, and a reader of the camera mailbox.
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vt {

// Sets an environment variable for this process (and the children it starts) until the
// object goes; an empty value removes it.
class ScopedVariable {
public:
    ScopedVariable(const wchar_t* name, const std::wstring& value);
    ~ScopedVariable();
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    std::wstring name;
};

// The stand-in mfsensorgroup.dll in the prefix's System32, or none there.
void installSensorGroup();
void removeSensorGroup();

// The calls recorded by the stand-ins since the last clearRecord (one line each).
void clearRecord();
std::vector<std::string> recorded();
bool wasRecorded(const std::string& line);
// The mailbox path that the camera received, from the record; empty when none.
std::filesystem::path recordedMailbox();

// HKLM registration of the media source (64-bit view); a null threading model leaves
// that value out.
void registerSource(const std::filesystem::path& file, const wchar_t* threadingModel = L"Both");
void unregisterSource();
std::filesystem::path shippedSource();   // Vantelle.Camera.dll in the program folder

// Puts the named copy of the stand-in setup (made by make-signed-files.sh: publisher,
// other, unsigned...) into the program folder as Vantelle.CameraSetup.exe; null removes it.
void useSetup(const wchar_t* variant);

// The camera mailboxes ("camera-*.frames") present in a folder.
std::vector<std::filesystem::path> mailboxesIn(const std::filesystem::path& folder);

// A second handle on a mailbox, as the media source holds one, with its own mapping.
class MailboxReader {
public:
    explicit MailboxReader(const std::filesystem::path& path);
    ~MailboxReader();
    MailboxReader(const MailboxReader&) = delete;
    MailboxReader& operator=(const MailboxReader&) = delete;

    bool open() const { return view != nullptr; }
    std::uint64_t tick() const;
    const std::uint8_t* picture() const { return view + 16; }
    bool allZero() const;
    // Takes or drops the shared lock, as a reader does while it copies a picture.
    bool lockShared();
    void unlock();

private:
    HANDLE file = INVALID_HANDLE_VALUE;
    HANDLE mapping = nullptr;
    const std::uint8_t* view = nullptr;
};

} // namespace vt
