/*
 * Checks the steps of a verified download: which folders a capture may come from, the command that
 * asks for its size and digest, the parsing of that answer and the command that copies the file.
 * The parser and folder rules run against tables. The commands run in a real bash through the
 * helper below, on a temporary file with known content, and the query's output is then fed to the
 * parser.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "link/download_plan.h"
#include "link/quoting.h"

namespace {

// The SHA-256 of the four bytes "test", which the query test writes to its file, so one constant
// serves the parser table and the real run.
const std::string digest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

TEST(CaptureFigures, SizeAndDigestMustBothBeWellFormed) {
    // A valid answer is a nonzero decimal size that fits 64 bits, blanks, then 64 lower-case hex
    // digits. The largest 64-bit value passes and one more is refused, as are 63 or 65 digits, a
    // sign, and the backslash sha256sum puts before a digest when it has to escape the file name.
    const struct {
        std::string output;
        bool valid;
        std::uint64_t size;
    } table[] = {
        {"4\n" + digest + "  /home/steamos/Videos/Vantelle/x.mp4\n", true, 4},
        {"  18446744073709551615\t" + digest, true, 18446744073709551615ull},
        {"18446744073709551616\n" + digest, false, 0},
        {"0\n" + digest, false, 0},
        {"-1\n" + digest, false, 0},
        {"+4\n" + digest, false, 0},
        {"4\n", false, 0},
        {"", false, 0},
        {"4\n" + digest.substr(1), false, 0},
        {"4\n" + digest + "0", false, 0},
        {"4\n\\" + digest, false, 0},
        {"4\n9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08", false, 0},
        {"4x\n" + digest, false, 0},
    };
    for (const auto& row : table) {
        vn::CaptureFigures figures;
        EXPECT_EQ(vn::parseCaptureFigures(row.output, figures), row.valid) << row.output;
        if (row.valid) {
            EXPECT_EQ(figures.size, row.size);
            EXPECT_EQ(figures.digest, digest);
        }
    }
}

TEST(CaptureFolder, OnlyTheNamesOwnFoldersAreAccepted) {
    const std::string video = "Vantelle-0F8FAD5B-D9CB-469F-A165-70867728950E.mp4";
    const std::string picture = "Vantelle-2025-03-14-092655.png";
    // Folders must match exactly, so a trailing slash or different case is refused. A picture has
    // two permitted folders and a video one; an empty folder is accepted for both.
    const struct {
        std::string name, folder;
        bool accepted;
    } table[] = {
        {video, "", true},
        {video, "/home/steamos/Videos/Vantelle", true},
        {video, "/home/steamos/Videos/Vantelle/", false},
        {video, "/home/steamos/Pictures", false},
        {video, "/home/steamos/Pictures/Vantelle", false},
        {picture, "", true},
        {picture, "/home/steamos/Pictures/Vantelle", true},
        {picture, "/home/steamos/Pictures", true},
        {picture, "/home/steamos/Videos/Vantelle", false},
        {picture, "/home/steamos/pictures", false},
    };
    for (const auto& row : table) EXPECT_EQ(vn::isDownloadFolder(row.name, row.folder), row.accepted) << row.folder;
    // An empty folder resolves to the default for that kind of name, while a given one is used as
    // it stands.
    EXPECT_EQ(vn::captureHeadsetPath({video, 0, 0, ""}), "/home/steamos/Videos/Vantelle/" + video);
    EXPECT_EQ(vn::captureHeadsetPath({picture, 0, 0, "/home/steamos/Pictures"}), "/home/steamos/Pictures/" + picture);
}

struct Shell {
    // Stays -1 if popen fails; otherwise it is the raw wait status from pclose, where 0 means bash
    // exited with 0.
    int status = -1;
    std::string output;
};

Shell bash(const std::string& command) {
    Shell result;
    // popen goes through sh, so the command is quoted to reach the inner bash as one word. Error
    // text is discarded, leaving only what a caller would read from standard output.
    FILE* pipe = popen(("bash -c " + vn::shellQuote(command) + " 2>/dev/null").c_str(), "r");
    if (!pipe) return result;
    char block[4096];
    while (std::size_t got = fread(block, 1, sizeof block, pipe)) result.output.append(block, got);
    result.status = pclose(pipe);
    return result;
}

// The query in a real bash: the figures it prints parse, and links or missing files fail
// silently, with nothing printed before both figures are known.
TEST(CaptureQuery, PrintsSizeAndDigestOfRegularFilesOnly) {
    const auto folder = std::filesystem::temp_directory_path() / ("vn-query-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    // The apostrophe and blanks in the name put the quoting inside the query and transfer commands
    // to the test.
    const std::string file = (folder / "it's a file.mp4").string();
    { std::ofstream(file, std::ios::binary) << "test"; }
    // The link points at a good file, so its refusal below is due to its being a link and not to a
    // missing target.
    std::filesystem::create_symlink(file, folder / "link.mp4");

    const Shell good = bash(vn::captureQueryCommand(file));
    EXPECT_EQ(good.status, 0);
    EXPECT_EQ(good.output, "4\n" + digest + "  " + file + "\n");
    vn::CaptureFigures figures;
    EXPECT_TRUE(vn::parseCaptureFigures(good.output, figures));
    EXPECT_EQ(figures.size, 4u);

    for (const auto& bad : {(folder / "link.mp4").string(), (folder / "missing.mp4").string(), folder.string()}) {
        const Shell refused = bash(vn::captureQueryCommand(bad));
        EXPECT_NE(refused.status, 0) << bad;
        EXPECT_EQ(refused.output, "") << bad;
    }
    // A digest that fails after the size was known prints nothing either.
    const Shell unreadable = bash("sha256sum() { return 1; }; " + vn::captureQueryCommand(file));
    // A shell function is found before a program of the same name, so sha256sum fails here
    // although the file itself is fine.
    EXPECT_NE(unreadable.status, 0);
    EXPECT_EQ(unreadable.output, "");

    // The transfer sends the bare file bytes, with no size, digest or line feed added.
    const Shell copy = bash(vn::captureTransferCommand(file));
    EXPECT_EQ(copy.output, "test");
    std::filesystem::remove_all(folder);
}

} // namespace
