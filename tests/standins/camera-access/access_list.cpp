// Stand-in for the media source's query of the mailbox's access list. Wine does not keep
// the list a file is created with (it reads back one made from the Unix mode), so the
// in-process tests name the list their mailbox was created with in VT_MAILBOX_SDDL;
// without it the platform's answer is used.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include "mailbox_reader.h"

namespace vn::camera {

bool readAccessList(HANDLE file, AccessList& list) {
    wchar_t sddl[512] = {};
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    DWORD got = GetEnvironmentVariableW(L"VT_MAILBOX_SDDL", sddl, 512);
    bool read = got > 0 && got < 512
                    ? ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr) != 0
                    : GetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                                      nullptr, &descriptor) == ERROR_SUCCESS;
    if (!read) return false;
    bool ok = accessListOf(descriptor, list);
    LocalFree(descriptor);
    return ok;
}

} // namespace vn::camera
