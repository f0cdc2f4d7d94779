/*
 * Checks both ends of a headset installation: the command that carries the installer script, and
 * the reading of its output into a sentence for the user. The script reports through a marker
 * line, and the table fixes which markers count.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "link/installer.h"
#include "link/quoting.h"

namespace {

const std::string installed =
    "Vantelle is installed. Open it from the headset's KDE Launcher to record directly without SSH. "
    "Discover handles updates.";
const std::string already = "Vantelle is already installed. Open it from the headset's KDE Launcher. Discover handles updates.";
const std::string unconfirmed = "The headset did not confirm the installation. Check Discover and retry.";

TEST(InstallResult, OnlyAMarkerOnALineOfItsOwnCounts) {
    // A marker counts only with a line feed directly on both sides, so one at the very start, one
    // without a final feed or one ending in CR LF is not enough. If both markers appear,
    // already-installed wins.
    const struct {
        std::string output, sentence;
    } table[] = {
        {"Preparing\n\nVANTELLE_INSTALL_RESULT=installed\n", installed},
        {"\nVANTELLE_INSTALL_RESULT=already-installed\n", already},
        {"\nVANTELLE_INSTALL_RESULT=installed\n\nVANTELLE_INSTALL_RESULT=already-installed\n", already},
        {"VANTELLE_INSTALL_RESULT=installed\n", unconfirmed},
        {"\nVANTELLE_INSTALL_RESULT=installed", unconfirmed},
        {"\nVANTELLE_INSTALL_RESULT=installed\r\n", unconfirmed},
        {"\nVANTELLE_INSTALL_RESULT=reinstalled\n", unconfirmed},
        {"", unconfirmed},
    };
    for (const auto& row : table) {
        // The sentence may be returned or thrown as a runtime_error; both end up here for one
        // comparison.
        std::string got;
        try {
            got = vn::installResultSentence(row.output);
        } catch (const std::runtime_error& e) {
            got = e.what();
        }
        EXPECT_EQ(got, row.sentence) << row.output;
    }
}

TEST(InstallerCommand, TheScriptReachesTheInnerBashWhole) {
    const std::string command = vn::installerCommand();
    // timeout sends TERM after 1800 seconds and KILL ten seconds later if the script is still
    // running.
    const std::string prefix = "timeout --signal=TERM --kill-after=10s 1800 bash -c ";
    // A fatal check, because substr below needs the command to be at least as long as the prefix.
    ASSERT_EQ(command.compare(0, prefix.size(), prefix), 0);
    EXPECT_EQ(command.substr(prefix.size()), vn::shellQuote(vn::installerScript));
    // The repository settings are in the text, between quotes.
    EXPECT_NE(std::string(vn::installerScript).find("\nrepo_url='https://"), std::string::npos);
}

} // namespace
