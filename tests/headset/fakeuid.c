/* Preloaded into every command of the stand-in headset: the commands all run as root
 * underneath, but see the uid of the account they run as (VN_HEADSET_UID: 1000 for
 * steamos, 0 in an adb root shell), as bash's EUID and getuid() would on the headset.
 * Privileges do not change. Without VN_HEADSET_UID the real ids are reported. */
#define _GNU_SOURCE
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

static long account(long real) {
    const char* value = getenv("VN_HEADSET_UID");
    if (!value || !*value) return real;
    return strtol(value, NULL, 10);
}

uid_t getuid(void) { return (uid_t)account(syscall(SYS_getuid)); }
uid_t geteuid(void) { return (uid_t)account(syscall(SYS_geteuid)); }
