/*
 * Reads an open file's access list through its security descriptor, which accessListOf converts.
 */
#include <windows.h>
#include <aclapi.h>

#include "mailbox_reader.h"

namespace vn::camera {

bool readAccessList(HANDLE file, AccessList& list) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS)
        return false;
    bool ok = accessListOf(descriptor, list);
    // GetSecurityInfo allocated the descriptor, so it is freed even when the conversion failed.
    LocalFree(descriptor);
    return ok;
}

} // namespace vn::camera
