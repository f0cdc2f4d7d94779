// Verified downloads from the stand-in headset, over ssh.exe and adb.exe.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <future>
#include <random>

#include "link/download.h"
#include "link/headset_command.h"
#include "link/helpers.h"
#include "support/headset.h"
#include "support/test_support.h"

namespace {

const std::string guid = "0F8FAD5B-D9CB-469F-A165-70867728950E";
const std::string video = "Vantelle-2025-03-14_09-26-53+0100-" + guid + ".mp4";
// The name form without a GUID, so both forms go through the download.
const std::string picture = "Vantelle-2025-03-14-092655.png";

// The same seed gives the same bytes on each run, so a failure can be repeated; another seed gives
// different content of equal size.
std::string randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (auto& b : bytes) b = static_cast<char>(random());
    return bytes;
}

// What a failed download left in the destination folder beside the destination.
std::vector<std::filesystem::path> leftovers(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == L".download") found.push_back(entry.path());
    return found;
}

class Download : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        folder = vt::freshFolder(L"download");
        // The name holds a letter outside ASCII, so the destination has to be handled as a wide
        // path throughout.
        destination = folder / L"clip \u00e9.mp4";
    }

    std::filesystem::path fetch(const vn::Capture& capture) {
        return vn::fetchCapture(settings, address, capture, destination);
    }
    // The sentence of a refused download.
    std::string refusal(const vn::Capture& capture) {
        // The closing text stands for a download that went through, so a missing refusal shows up
        // as a plain mismatch of messages.
        try {
            fetch(capture);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "no exception";
    }
    // Uses the same transport as the product, so the command counts among headset.calls() and
    // among the commands that a fault number refers to.
    void onHeadset(const std::string& command) {
        vn::runHeadsetCommand(settings, address, command, {}, vn::headsetCommandLimitMs);
    }

    // Must come before settings and address, which are references into it and are bound in
    // declaration order.
    vt::StandinLink link{GetParam()};
    const vn::Settings& settings = link.settings;
    const std::string& address = link.address;
    vt::Headset headset;
    std::filesystem::path folder, destination;
};

TEST_P(Download, AMultiMegabyteCaptureArrivesWholeAndReplacesTheDestination) {
    // 6 MiB and 17 bytes make 6291473, so the last block of a transfer in power-of-two blocks is
    // only partly filled.
    const std::string bytes = randomBytes(6 * 1024 * 1024 + 17, 1);
    headset.write("Videos/Vantelle/" + video, bytes);
    { std::ofstream(destination, std::ios::binary) << "older file"; }

    EXPECT_EQ(fetch({video, bytes.size(), 0, ""}), destination);
    EXPECT_EQ(vt::readAll(destination), bytes);
    EXPECT_TRUE(leftovers(folder).empty());
    EXPECT_EQ(headset.read("Videos/Vantelle/" + video), bytes);   // the original stays

    const auto calls = headset.calls();
    // One command queries the capture and a second one transfers it; the faults marked @2 in later
    // tests aim at the transfer.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].tool, settings.usb ? "adb" : "ssh");
}

TEST_P(Download, ScreenshotsComeFromEitherPictureFolderAndSizeZeroSkipsTheListingCheck) {
    // Both files have the same name and 9 bytes each, so only the content tells which folder was
    // read.
    headset.write("Pictures/" + picture, "png bytes");
    headset.write("Pictures/Vantelle/" + picture, "other png");
    EXPECT_EQ(fetch({picture, 0, 0, "/home/steamos/Pictures"}), destination);
    EXPECT_EQ(vt::readAll(destination), "png bytes");
    // With no folder given, the copy in Pictures/Vantelle is taken, and the listed size of 9 has
    // to match. This also replaces the file of the first download.
    fetch({picture, 9, 0, ""});
    EXPECT_EQ(vt::readAll(destination), "other png");
}

TEST_P(Download, NameAndFolderAreCheckedBeforeTheHeadsetIsAsked) {
    // The folder has to match exactly: a trailing slash, a parent folder or the folder of the
    // other capture kind is refused. The last entry would close a shell quote and run touch if it
    // were pasted into a command.
    const struct {
        std::string name, folder, message;
    } cases[] = {
        {"clip.mp4", "", "Invalid headset capture name"},
        {"../" + video, "", "Invalid headset capture name"},
        {video, "/home/steamos/Pictures", "Invalid headset capture directory"},
        {video, "/home/steamos/Videos/Vantelle/", "Invalid headset capture directory"},
        {video, "/home/steamos/Videos", "Invalid headset capture directory"},
        {picture, "/home/steamos/Videos/Vantelle", "Invalid headset capture directory"},
        {picture, "/home/steamos/Pictures/", "Invalid headset capture directory"},
        {video, "/tmp';touch /home/steamos/owned;'", "Invalid headset capture directory"},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal({c.name, 0, 0, c.folder}), c.message) << c.name << " in " << c.folder;
    // An empty call list proves that each refusal came before any command was sent.
    EXPECT_TRUE(headset.calls().empty());
    EXPECT_FALSE(std::filesystem::exists(destination));
}

TEST_P(Download, RefusalsOfTheQueryCopyNothing) {
    headset.write("Videos/Vantelle/" + video, std::string(1001, 'v'));
    headset.write("Pictures/Vantelle/" + picture, "");
    headset.write("elsewhere.mp4", "secret");
    // The link has a valid capture name but leads outside the capture folders, so the refusal has
    // to come from the query and not from the name check.
    onHeadset("ln -s /home/steamos/elsewhere.mp4 /home/steamos/Videos/Vantelle/Vantelle-" + guid + ".mp4");
    const struct {
        vn::Capture capture;
        std::string message;
    } cases[] = {
        {{video, 1000, 0, ""}, "Headset capture changed; refresh the library"},
        {{picture, 0, 0, ""}, "Invalid capture metadata from headset"},
        {{"Vantelle-" + guid + ".mp4", 0, 0, ""}, "Headset command failed or timed out."},
        {{"Vantelle-" + guid + ".png", 0, 0, ""}, "Headset command failed or timed out."},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal(c.capture), c.message) << c.capture.name;
    // Only queries ran: no transfer started.
    for (const auto& call : headset.calls()) EXPECT_EQ(call.command().find("cat -- "), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(destination));
    EXPECT_TRUE(leftovers(folder).empty());
}

TEST_P(Download, ABadTransferFailsAndLeavesNoTemporaryFile) {
    const std::string bytes = randomBytes(300000, 2);
    headset.write("Videos/Vantelle/" + video, bytes);
    { std::ofstream(destination, std::ios::binary) << "keep me"; }
    // The first fault cuts the transfer one byte short of 300000, which only verification can
    // notice; the second lets the transfer command itself fail.
    const struct {
        std::string fault, message;
    } cases[] = {
        {"close-stdout=299999@2", "Capture verification failed. The original remains on the headset."},
        {"exit=3@2", "Headset command failed or timed out."},
    };
    for (const auto& c : cases) {
        vt::Headset fresh;   // @2 counts the commands of one home folder
        // The fresh headset has its own home folder, so the capture must be written again.
        fresh.write("Videos/Vantelle/" + video, bytes);
        fresh.fault(c.fault);
        EXPECT_EQ(refusal({video, 0, 0, ""}), c.message) << c.fault;
        EXPECT_EQ(vt::readAll(destination), "keep me") << c.fault;
        EXPECT_TRUE(leftovers(folder).empty()) << c.fault;
    }
}

// The file changes between the query and the transfer: same size, other bytes.
TEST_P(Download, ADigestThatDiffersIsRefused) {
    const std::string bytes = randomBytes(200000, 3);
    headset.write("Videos/Vantelle/" + video, bytes);
    // The second command is held back for 3000 ms, which leaves time to swap the file after its
    // digest was queried.
    headset.fault("delay=3000@2");
    // The launch policy matters: a deferred call would not start before get(), and the loop below
    // would wait for a command that never comes.
    auto result = std::async(std::launch::async, [&] { return refusal({video, 0, 0, ""}); });
    // Waits for the transfer to be recorded, at most 200 times 50 ms or 10 seconds. Swapping
    // earlier could let the query see the new bytes, and the digests would then agree.
    for (int i = 0; i < 200 && headset.calls().size() < 2; ++i) Sleep(50);
    headset.write("Videos/Vantelle/" + video, randomBytes(200000, 4));
    EXPECT_EQ(result.get(), "Capture verification failed. The original remains on the headset.");
    EXPECT_FALSE(std::filesystem::exists(destination));
    EXPECT_TRUE(leftovers(folder).empty());
}

TEST_P(Download, ALockedDestinationKeepsTheVerifiedCopyAndNamesIt) {
    const std::string bytes = randomBytes(100000, 5);
    headset.write("Videos/Vantelle/" + video, bytes);
    { std::ofstream(destination, std::ios::binary) << "in use"; }
    // Share mode 0 refuses any other open of the file while the handle lives, so the finished
    // download cannot take its place.
    HANDLE lock = CreateFileW(destination.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    const std::string message = refusal({video, 0, 0, ""});
    // Released only after the refusal, and before the destination is read again below.
    CloseHandle(lock);

    const auto kept = leftovers(folder);
    // Stops here unless there is exactly one kept file, because the checks below index it.
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(message, "Verified capture is recoverable at " + vn::toUtf8(kept[0].wstring()));
    EXPECT_EQ(vt::readAll(kept[0]), bytes);
    EXPECT_EQ(vt::readAll(destination), "in use");
}

// Runs each test twice: false goes through ssh.exe, true through adb.exe.
INSTANTIATE_TEST_SUITE_P(Transports, Download, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "usb" : "network"; });

} // namespace
