/*
 * Checks how capture files are named, assigned to folders, listed and parsed. Names built from a
 * clock must pass the name check, and that check, together with the folder rule, decides which
 * listing lines parseCaptures keeps before it sorts them. The last group runs the real listing
 * command with bash against a scratch folder and feeds its output to the same parser, so both
 * sides of the format are tested together. Those tests need a POSIX system with bash; their
 * fixture builds and removes the scratch tree around each one.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "link/captures.h"

namespace {

const std::string guid = "0F8FAD5B-D9CB-469F-A165-70867728950E";
// Video and picture share the same stamp and id, so only the extension can explain a different
// result.
const std::string video = "Vantelle-2025-03-14_09-26-53+0100-" + guid + ".mp4";
const std::string picture = "Vantelle-2025-03-14_09-26-53+0100-" + guid + ".png";

// The offset is given in minutes and written as a sign, two hour digits and two minute digits. The
// sign applies to the whole offset: -570 is 9 * 60 + 30, giving -0930, and 845 is 14 * 60 + 5,
// giving +1405.
TEST(CaptureId, DateTimeAndSignedOffsetFromTheClock) {
    struct {
        vn::CaptureClock clock;
        std::string extension, name;
    } table[] = {
        {{2025, 3, 14, 9, 26, 53, 60}, "mp4", "Vantelle-2025-03-14_09-26-53+0100-" + guid + ".mp4"},
        {{2025, 3, 14, 9, 26, 53, -300}, "mp4", "Vantelle-2025-03-14_09-26-53-0500-" + guid + ".mp4"},
        {{2025, 3, 14, 9, 26, 53, 330}, "png", "Vantelle-2025-03-14_09-26-53+0530-" + guid + ".png"},
        {{1999, 12, 31, 23, 59, 59, 0}, "png", "Vantelle-1999-12-31_23-59-59+0000-" + guid + ".png"},
        {{2030, 1, 2, 3, 4, 5, -570}, "mp4", "Vantelle-2030-01-02_03-04-05-0930-" + guid + ".mp4"},
        {{2030, 1, 2, 3, 4, 5, 845}, "mp4", "Vantelle-2030-01-02_03-04-05+1405-" + guid + ".mp4"},
    };
    for (const auto& row : table) {
        const std::string name = vn::captureIdAt(row.clock, guid, row.extension);
        EXPECT_EQ(name, row.name);
        // A generated name that failed this check would be dropped by parseCaptures, so the
        // capture would not show up in a listing.
        EXPECT_TRUE(vn::isCaptureName(name)) << name;
    }
}

TEST(CaptureName, TheWholeNameMustFitOneOfThreeForms) {
    // The forms are a dated name with an id, an undated name with an id, and a short dated name
    // that is valid for png only. The id part is checked as 36 characters out of hex digits and
    // dashes, not as a well-formed GUID, which is why 36 dashes pass while a G does not.
    struct {
        std::string name;
        bool accepted;
    } table[] = {
        {video, true},
        {picture, true},
        {"Vantelle-0f8fad5b-d9cb-469f-a165-70867728950e.mp4", true},  // undated, lower case
        {"Vantelle-------------------------------------.png", true},   // 36 of the allowed characters
        {"Vantelle-2025-03-14-092653.png", true},                      // short screenshot
        {"Vantelle-2025-03-14-092653.mp4", false},
        {"Vantelle-" + guid + ".MP4", false},
        {"Vantelle-" + guid + ".mp4.part", false},
        {"vantelle-" + guid + ".mp4", false},
        {guid + ".mp4", false},
        {"Vantelle-" + guid.substr(1) + ".mp4", false},  // 35 characters
        {"Vantelle-0" + guid + ".mp4", false},           // 37
        {"Vantelle-" + guid.substr(0, 35) + "G.mp4", false},
        {"Vantelle-2025-03-14_09-26-53+01-" + guid + ".mp4", false},
        {"Vantelle-2025-03-14_09-26-53 0100-" + guid + ".mp4", false},
        {"../" + video, false},
        {"sub/" + video, false},
        {"/home/steamos/Videos/Vantelle/" + video, false},
        {video + "\n", false},
        {" " + video, false},
        {"", false},
    };
    for (const auto& row : table) EXPECT_EQ(vn::isCaptureName(row.name), row.accepted) << row.name;
}

// The ending alone decides, and a name that is not a lower-case .png goes to the video folder,
// including an empty one.
TEST(CaptureFolder, PicturesByLowerCasePngOnly) {
    EXPECT_EQ(vn::captureFolder(picture), "/home/steamos/Pictures/Vantelle");
    EXPECT_EQ(vn::captureFolder(".png"), "/home/steamos/Pictures/Vantelle");
    EXPECT_EQ(vn::captureFolder(video), "/home/steamos/Videos/Vantelle");
    EXPECT_EQ(vn::captureFolder("Vantelle-" + guid + ".PNG"), "/home/steamos/Videos/Vantelle");
    EXPECT_EQ(vn::captureFolder("png"), "/home/steamos/Videos/Vantelle");
    EXPECT_EQ(vn::captureFolder(""), "/home/steamos/Videos/Vantelle");
}

// Turns the list for a single line into an optional, where nullopt means the line was rejected.
// The size check reports a line that produced more than one capture.
std::optional<vn::Capture> parseOne(const std::string& line) {
    const auto all = vn::parseCaptures(line);
    if (all.empty()) return std::nullopt;
    EXPECT_EQ(all.size(), 1u);
    return all.front();
}

TEST(ParseCaptures, EachLineIsCheckedOnItsOwn) {
    const std::string videos = "/home/steamos/Videos/Vantelle";
    // Fields are separated by tabs: name, size, time, folder. The size must be plain digits, at
    // most 20 of them, that fit 64 bits: 18446744073709551615 passes and one more fails. An absent
    // or empty time becomes 0, but text, nan, inf and 1e999 reject the line. An absent or empty
    // folder becomes the default one; otherwise it must exactly match a folder allowed for that
    // type, one for videos and two for pictures. Fields after the folder are ignored.
    struct Row {
        std::string line;
        std::optional<vn::Capture> capture;
    } table[] = {
        {video + "\t1234\t1741940813.25\t" + videos + "\n", vn::Capture{video, 1234, 1741940813.25, videos}},
        {video + "\t1234\t1741940813.25\t" + videos, vn::Capture{video, 1234, 1741940813.25, videos}},  // no LF
        {video + "\t0\t5\t\n", vn::Capture{video, 0, 5, videos}},  // empty folder: the default one
        {video + "\t7\t5\n", vn::Capture{video, 7, 5, videos}},    // three fields
        {video + "\t7\t5\t" + videos + "\textra\tfields\n", vn::Capture{video, 7, 5, videos}},
        {picture + "\t7\t5\t/home/steamos/Pictures\n", vn::Capture{picture, 7, 5, "/home/steamos/Pictures"}},
        {picture + "\t7\t5\t/home/steamos/Pictures/Vantelle\n",
         vn::Capture{picture, 7, 5, "/home/steamos/Pictures/Vantelle"}},
        {picture + "\t7\t5\n", vn::Capture{picture, 7, 5, "/home/steamos/Pictures/Vantelle"}},
        {video + "\t7\t5\t/home/steamos/Pictures\n", std::nullopt},
        {video + "\t7\t5\t/home/steamos/Pictures/Vantelle\n", std::nullopt},
        {picture + "\t7\t5\t" + videos + "\n", std::nullopt},
        {video + "\t7\t5\t" + videos + "/\n", std::nullopt},
        {video + "\t7\t5\t" + videos + "/sub\n", std::nullopt},
        {video + "\t7\t5\t/tmp\n", std::nullopt},
        {video + "\t7\t5\t" + videos + "\r\n", std::nullopt},  // the CR stays in the folder
        {video + "\t12a\t5\n", std::nullopt},
        {video + "\t\t5\n", std::nullopt},
        {video + "\t-1\t5\n", std::nullopt},
        {video + "\t+1\t5\n", std::nullopt},
        {video + "\t123456789012345678901\t5\n", std::nullopt},  // 21 digits
        {video + "\t18446744073709551615\t5\n", vn::Capture{video, 18446744073709551615ull, 5, videos}},
        {video + "\t18446744073709551616\t5\n", std::nullopt},
        {video + "\t99999999999999999999\t5\n", std::nullopt},
        {video + "\t00000000000000000042\t5\n", vn::Capture{video, 42, 5, videos}},
        {video + "\t7\t\t\n", vn::Capture{video, 7, 0, videos}},
        {video + "\t7\n", vn::Capture{video, 7, 0, videos}},
        {video + "\t7\tnan\n", std::nullopt},
        {video + "\t7\tinf\n", std::nullopt},
        {video + "\t7\t-inf\n", std::nullopt},
        {video + "\t7\tsoon\n", std::nullopt},
        {video + "\t7\t1e999\n", std::nullopt},
        {"Vantelle-notes.mp4\t7\t5\n", std::nullopt},
        {"../" + video + "\t7\t5\n", std::nullopt},
        {"\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.line);
        const auto got = parseOne(row.line);
        // Fatal, so that past the next line both optionals are known to hold a value.
        ASSERT_EQ(got.has_value(), row.capture.has_value());
        if (!got) continue;
        EXPECT_EQ(got->name, row.capture->name);
        EXPECT_EQ(got->size, row.capture->size);
        EXPECT_DOUBLE_EQ(got->mtime, row.capture->mtime);
        EXPECT_EQ(got->folder, row.capture->folder);
    }
}

// Builds a valid undated name whose last id group is the number. Zero padding and upper-case hex
// make the names sort in number order, which tests of equal times and of list ends rely on.
std::string nameNumber(int i) {
    // Twelve hex digits and the terminating null.
    char hex[13];
    std::snprintf(hex, sizeof hex, "%012X", i);
    return "Vantelle-0F8FAD5B-D9CB-469F-A165-" + std::string(hex) + ".mp4";
}

TEST(ParseCaptures, BadLinesDoNotDisturbTheirNeighboursAndTheResultIsNewestFirst) {
    const std::string listing = nameNumber(1) + "\t1\t100\n" + nameNumber(2) + "\t1\tnan\n" + nameNumber(3) +
                                "\t1\t\n" + nameNumber(4) + "\t1\t200\n" + nameNumber(5) + "\t1\t100\n" +
                                nameNumber(6) + "\t1\t100.5\n";
    const auto all = vn::parseCaptures(listing);
    std::vector<std::string> names;
    for (const auto& c : all) names.push_back(c.name);
    EXPECT_EQ(names, (std::vector<std::string>{nameNumber(4), nameNumber(6), nameNumber(5), nameNumber(1),
                                                nameNumber(3)}));
}

TEST(NewestFirst, TimeThenGreaterName) {
    const vn::Capture older{"b", 0, 1, ""}, newer{"a", 0, 2, ""}, sameTimeGreater{"b", 0, 2, ""},
        longer{"a1", 0, 2, ""};
    EXPECT_TRUE(vn::newestFirst(newer, older));
    EXPECT_FALSE(vn::newestFirst(older, newer));
    EXPECT_TRUE(vn::newestFirst(sameTimeGreater, newer));
    EXPECT_TRUE(vn::newestFirst(longer, newer));  // a name that extends another is the greater
    // An element must not come before itself; std::sort requires this of its comparison.
    EXPECT_FALSE(vn::newestFirst(newer, newer));
    // With signed char the byte C3 would be negative and sort below the letter b.
    const vn::Capture high{"\xC3\xA4", 0, 2, ""};  // bytes compare unsigned
    EXPECT_TRUE(vn::newestFirst(high, sameTimeGreater));
}

TEST(ParseCaptures, KeepsTheFirst500LinesThenSorts) {
    std::string listing;
    // Oldest first, the worst order for a limit that is applied before sorting.
    for (int i = 0; i < 600; ++i) listing += nameNumber(i) + "\t1\t" + std::to_string(i) + "\n";
    const auto all = vn::parseCaptures(listing);
    ASSERT_EQ(all.size(), 500u);
    // The newest of the first 500 lines is 499, not 599. A sender with more captures must
    // therefore put the newest ones first itself.
    EXPECT_EQ(all.front().name, nameNumber(499));
    EXPECT_EQ(all.back().name, nameNumber(0));
}

// The listing command itself, run with the headset's home moved into a scratch folder.
class ListingCommand : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time apart. The folder is only
        // cleared here; file() creates it when needed.
        root = std::filesystem::temp_directory_path() / ("vn-home-" + std::to_string(::getpid()));
        std::filesystem::remove_all(root);
    }
    void TearDown() override { std::filesystem::remove_all(root); }

    // Creates a file of the given size below root, along with its missing parent folders, and
    // gives it a fixed modification time.
    void file(const std::string& path, std::size_t size, long seconds, long nanoseconds = 0) {
        const auto full = root / path;
        std::filesystem::create_directories(full.parent_path());
        // The temporary stream closes at the end of this statement, so the write cannot change the
        // time set below.
        std::ofstream(full, std::ios::binary) << std::string(size, 'x');
        const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
        ASSERT_EQ(::utimensat(AT_FDCWD, full.c_str(), times, 0), 0);
    }

    // Runs the listing command with the home path pointed at root, stores its exit status and
    // returns its output with the original home path put back.
    std::string run() {
        std::string command = vn::captureListCommand;
        // 13 is the length of /home/steamos. Each round searches from the start and replaces one
        // occurrence until none is left.
        for (std::size_t at; (at = command.find("/home/steamos")) != std::string::npos;)
            command.replace(at, 13, root.string());
        // Beside root rather than inside it, so it can be written even when root does not exist
        // and is not part of the tree being listed.
        const auto script = root.string() + ".sh";
        std::ofstream(script, std::ios::binary) << command;
        // Running the command from a file avoids quoting it a second time for the shell that popen
        // starts.
        FILE* pipe = ::popen(("bash " + script).c_str(), "r");
        std::string out;
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
        // pclose waits for the script and returns its wait status; 0 means that it exited normally
        // with code 0.
        status = ::pclose(pipe);
        std::remove(script.c_str());
        // parseCaptures accepts only folders below the real home path, so lines naming the scratch
        // folder would be rejected.
        for (std::size_t at; (at = out.find(root.string())) != std::string::npos;)
            out.replace(at, root.string().size(), "/home/steamos");
        return out;
    }

    std::filesystem::path root;
    // Not a success value, so a status check cannot pass before run() has set it.
    int status = -1;
};

TEST_F(ListingCommand, ListsRegularCaptureFilesOfTheThreeFoldersNewestFirst) {
    const std::string shortShot = "Vantelle-2025-03-14-092653.png";
    const std::string undated = "Vantelle-" + guid + ".mp4";
    // Half a second in nanoseconds; it must come back as the .5 of the parsed time.
    file("Videos/Vantelle/" + video, 5, 1700000000, 500000000);
    file("Videos/Vantelle/" + undated, 0, 1600000000);
    file("Pictures/Vantelle/" + picture, 3, 1700000100);
    file("Pictures/" + shortShot, 2, 1700000050);
    // This file and the next two must be left out: one for its name, one for lying a level too
    // deep, one for lying directly in Videos. They carry the newest times, so if listed they would
    // come first.
    file("Pictures/holiday.png", 1, 1700000200);
    file("Videos/Vantelle/sub/" + nameNumber(9), 1, 1700000300);
    file("Videos/" + nameNumber(8), 1, 1700000300);
    // The name is valid and the target is itself listed, so only being a link rather than a
    // regular file keeps it out.
    std::filesystem::create_symlink(root / "Videos/Vantelle" / video, root / "Videos/Vantelle" / nameNumber(7));

    const auto all = vn::parseCaptures(run());
    EXPECT_EQ(status, 0);
    // Fatal, because the checks below index up to 3.
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].name, picture);
    EXPECT_EQ(all[0].folder, "/home/steamos/Pictures/Vantelle");
    EXPECT_EQ(all[0].size, 3u);
    EXPECT_EQ(all[1].name, shortShot);
    EXPECT_EQ(all[1].folder, "/home/steamos/Pictures");
    EXPECT_EQ(all[2].name, video);
    EXPECT_EQ(all[2].folder, "/home/steamos/Videos/Vantelle");
    EXPECT_EQ(all[2].size, 5u);
    EXPECT_DOUBLE_EQ(all[2].mtime, 1700000000.5);
    EXPECT_EQ(all[3].name, undated);
}

// No file is created, so not even the home folder exists when the command runs.
TEST_F(ListingCommand, MissingFoldersListNothingAndAreNoError) {
    EXPECT_EQ(run(), "");
    EXPECT_EQ(status, 0);
}

TEST_F(ListingCommand, TheHeadsetKeepsTheNewest500) {
    // 520 files one second apart, so the newest 500 are numbers 20 to 519.
    for (int i = 0; i < 520; ++i) file("Videos/Vantelle/" + nameNumber(i), 1, 1700000000 + i);
    const std::string out = run();
    // Counted in the raw output, since parseCaptures stops at 500 lines as well and would hide a
    // missing limit in the command.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 500);
    const auto all = vn::parseCaptures(out);
    ASSERT_EQ(all.size(), 500u);
    EXPECT_EQ(all.front().name, nameNumber(519));
    // Number 20 in last place shows that the command picks by time before it cuts the list.
    EXPECT_EQ(all.back().name, nameNumber(20));
}

} // namespace
