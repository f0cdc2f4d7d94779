#include "link/installer.h"

#include <stdexcept>

#include "link/quoting.h"

// Set by the build (https only): VANTELLE_FLATPAK_REPO_URL, VANTELLE_FLATPAK_REPO_FILE and
// VANTELLE_FLATHUB_REPO_FILE in windows/native/portable.cmake.
#ifndef VN_FLATPAK_REPO_URL
#error "VN_FLATPAK_REPO_URL is a build setting"
#endif

namespace vn {

namespace {

// The addresses are pasted between single quotes in the script: nothing in them may end
// the quotes or the line.
constexpr bool plainHttpsAddress(const char* text) {
    const char prefix[] = "https://";
    for (int i = 0; i < 8; ++i)
        if (text[i] != prefix[i]) return false;
    // The prefix alone, with no host after it, is refused.
    if (text[8] == '\0') return false;
    for (const char* c = text; *c; ++c) {
        // Where char is signed, bytes from 0x80 up would be negative; the cast lets the range test
        // below see their real values.
        const unsigned char u = static_cast<unsigned char>(*c);
        if (u <= ' ' || u >= 0x7f || u == '\'' || u == '"' || u == '\\' || u == '`') return false;
    }
    return true;
}
// A bad address stops the build, so the script needs no check of its own at run time.
static_assert(plainHttpsAddress(VN_FLATPAK_REPO_URL), "VANTELLE_FLATPAK_REPO_URL must be a plain https address");
static_assert(plainHttpsAddress(VN_FLATPAK_REPO_FILE), "VANTELLE_FLATPAK_REPO_FILE must be a plain https address");
static_assert(plainHttpsAddress(VN_FLATHUB_REPO_FILE), "VANTELLE_FLATHUB_REPO_FILE must be a plain https address");

// Macros are not expanded inside a raw string, so the script literal is closed and reopened around
// each use.
#define VN_ELLIPSIS "\xE2\x80\xA6"

} // namespace

// The script must run through bash -c: as root it restarts itself as steamos from
// BASH_EXECUTION_STRING, which only bash -c sets. The lock on descriptor 9 comes before any
// Flatpak change and lasts while that descriptor stays open. One trailing slash is cut from the
// existing remote's URL but not from repo_url, so the configured address must have none, or a
// matching remote is refused. Progress goes to /dev/null and errors to standard error, which
// runCommand uses as its failure text. The text must not contain the raw string's closing
// delimiter.
const char* const installerScript =
    "# Installs the Vantelle headset app into the steamos desktop account's Flatpak store.\n"
    "repo_url='" VN_FLATPAK_REPO_URL "'\n"
    "repo_file='" VN_FLATPAK_REPO_FILE "'\n"
    "flathub_file='" VN_FLATHUB_REPO_FILE "'\n"
    R"SH(set -euo pipefail
export LC_ALL=C
fail() { printf '%s\n' "$*" >&2; exit 1; }
trap 'status=$?; printf "Installation failed (exit %s) while running: %s\n" "$status" "$BASH_COMMAND" >&2' ERR

[ -r /etc/os-release ] || fail "Cannot identify the connected headset operating system."
. /etc/os-release
if [ "${ID:-}" != steamos ] || { [ "${VARIANT_ID:-}" != vr ] && [ ! -e /dev/video99 ]; }; then
  fail "The connected device is not a Steam Frame running SteamOS."
fi

# An adb shell may be root; the app belongs in the desktop account's store.
if [ "$(id -u)" = 0 ]; then
  command -v runuser >/dev/null 2>&1 || fail "Cannot switch from the USB root shell to the steamos desktop account."
  exec runuser -u steamos -- bash -c "$BASH_EXECUTION_STRING"
fi
[ "$(id -un)" = steamos ] || fail "Connect as steamos to install the app for the headset desktop account."

# SSH and adb shells lack the desktop's Flatpak paths.
export HOME=/home/steamos
export XDG_DATA_HOME="$HOME/.local/share"
export XDG_CONFIG_HOME="$HOME/.config"
export XDG_DATA_DIRS="$XDG_DATA_HOME/flatpak/exports/share:/var/lib/flatpak/exports/share:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}"
export XDG_RUNTIME_DIR="/run/user/$(id -u)"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"

for tool in flatpak flock timeout; do
  command -v "$tool" >/dev/null 2>&1 || fail "The headset is missing $tool. Update SteamOS and try again."
done

mkdir -p -- "$XDG_DATA_HOME/vantelle"
exec 9>"$XDG_DATA_HOME/vantelle/install.lock"
flock -n 9 || fail "Another Vantelle installation is already in progress. Wait for it to finish."

app=com.kestrand.Vantelle
printf '%s\n' "Preparing the Vantelle source)SH" VN_ELLIPSIS R"SH("

# Never use another repository that took the remote's name. (No early exit in awk: the
# pipe must not break while flatpak writes.)
current=$(flatpak remotes --user --columns=name,url | awk '$1 == "vantelle" && !seen { print $2; seen = 1 }')
if [ -n "$current" ] && [ "${current%/}" != "$repo_url" ]; then
  fail "The vantelle source points to a different URL. Remove or rename it in Discover Settings, then retry."
fi
# flatpak's own standard output (progress) stays on the headset; its errors come back.
timeout --kill-after=10s 120s flatpak remote-add --user --if-not-exists --from vantelle "$repo_file" >/dev/null

result=already-installed
if ! flatpak info --user "$app" >/dev/null 2>&1 && ! flatpak info --system "$app" >/dev/null 2>&1; then
  printf '%s\n' "Installing Vantelle and its desktop runtime. This may take several minutes)SH" VN_ELLIPSIS R"SH("
  timeout --kill-after=10s 120s flatpak remote-add --user --if-not-exists --from flathub "$flathub_file" >/dev/null
  timeout --kill-after=10s 1500s flatpak install --user --noninteractive --assumeyes vantelle "$app//stable" >/dev/null
  result=installed
fi
flatpak info "$app" >/dev/null 2>&1 || fail "Flatpak did not confirm the installed application."

launcher="exports/share/applications/$app.desktop"
[ -e "$XDG_DATA_HOME/flatpak/$launcher" ] || [ -e "/var/lib/flatpak/$launcher" ] ||
  fail "The application is installed but its desktop launcher is missing. Repair it in Discover and try again."

# A sleeping desktop has no session bus; the menu then refreshes at its next start.
if command -v kbuildsycoca6 >/dev/null 2>&1 && [ -S "$XDG_RUNTIME_DIR/bus" ]; then
  timeout 20s kbuildsycoca6 --noincremental >/dev/null 2>&1 || true
fi
printf '\nVANTELLE_INSTALL_RESULT=%s\n' "$result")SH";

std::string installerCommand() {
    // The inner limits add up to 120 + 120 + 1500 + 20 = 1760 s, or 1790 s with three 10 s kill
    // delays, so a stuck step normally meets its own limit before this 1800 s one. Even with the
    // final 10 s, 1810 s stays under installerLimitMs, 1900 s. Keep that order when changing any
    // of them.
    return std::string("timeout --signal=TERM --kill-after=10s 1800 bash -c ") + shellQuote(installerScript);
}

std::string installResultSentence(const std::string& output) {
    // The line breaks on both sides make the marker match only as a whole line, which is why the
    // script prints one before it. "=installed" does not occur inside "=already-installed", so the
    // two tests cannot be confused.
    if (output.find("\nVANTELLE_INSTALL_RESULT=already-installed\n") != std::string::npos)
        return "Vantelle is already installed. Open it from the headset's KDE Launcher. Discover handles updates.";
    if (output.find("\nVANTELLE_INSTALL_RESULT=installed\n") != std::string::npos)
        return "Vantelle is installed. Open it from the headset's KDE Launcher to record directly without SSH. "
               "Discover handles updates.";
    // A zero exit alone is not taken as success: output without either marker, empty output
    // included, ends here.
    throw std::runtime_error("The headset did not confirm the installation. Check Discover and retry.");
}

} // namespace vn
