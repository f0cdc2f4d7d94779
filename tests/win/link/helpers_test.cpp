/*
 * Checks small Windows helpers against fixed answers or an independent source: the system's own
 * argument splitter, and digests stored beside the test data. Failures are compared as whole text
 * through errorOf, so the exact wording of each message counts. The folder test must redirect the
 * application data folder before it asks for it.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include <fstream>
#include <regex>

#include "link/helpers.h"
#include "support/test_support.h"

namespace {

using vt::errorOf;

// S_FALSE is a success code with the value 1, so a check for S_OK alone would wrongly throw here.
TEST(CheckHr, PassesSuccessAndNamesFailureInLowerCaseHex) {
    EXPECT_EQ(vn::checkHr(S_FALSE, "Step"), S_FALSE);
    EXPECT_EQ(vn::checkHr(S_OK, "Step"), S_OK);
    EXPECT_EQ(errorOf([] { vn::checkHr(static_cast<HRESULT>(0xC00D6D60), "Decode"); }), "Decode (0xc00d6d60)");
    EXPECT_EQ(errorOf([] { vn::checkHr(E_OUTOFMEMORY, "Alloc"); }), "Alloc (0x8007000e)");
}

TEST(TextConversion, RoundTripsAndRejectsMalformedUtf8) {
    EXPECT_EQ(vn::toWide(""), L"");
    EXPECT_EQ(vn::toUtf8(L""), "");
    EXPECT_EQ(vn::toWide("\x80"), L"Invalid text");           // lone continuation byte
    EXPECT_EQ(vn::toWide("\xC0\xAF"), L"Invalid text");       // overlong '/'
    const std::string text = "K\xC3\xA4se \xE2\x80\x93 \xF0\x9F\x8E\xA7";  // Käse – 🎧
    EXPECT_EQ(vn::toWide(text), L"K\u00e4se \u2013 \U0001F3A7");
    EXPECT_EQ(vn::toUtf8(vn::toWide(text)), text);
}

// Every awkward argument must come back whole from the platform's own splitter.
TEST(QuoteArgument, RoundTripsThroughCommandLineToArgvW) {
    // A final backslash is the hard case: inside quotes it stands before the closing quote and
    // would escape it unless doubled.
    const std::vector<std::wstring> cases = {
        L"plain", L"", L"two words", L"C:\\Program Files\\Vantelle\\", L"a\\\"b", L"\"", L"\\\\\"\\", L"tab\there",
        L"trailing\\\\", L"quote \"inside\" text", L"bash -c 'echo \"$HOME\"'", L"K\u00e4se \u2013 \U0001F3A7",
    };
    // The splitter reads the program name by simpler rules, so a plain name fills slot 0 and the
    // cases start at argv[1].
    std::wstring line = L"prog.exe";
    for (const auto& c : cases) line += L" " + vn::quoteArgument(c);
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(line.c_str(), &argc);
    ASSERT_NE(argv, nullptr);
    ASSERT_EQ(argc, static_cast<int>(cases.size()) + 1);
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(argv[i + 1], cases[i]) << i;
    LocalFree(argv);
}

TEST(Folders, ProgramFolderHoldsTheTestAndAppDataIsRecreated) {
    EXPECT_TRUE(std::filesystem::exists(vn::programFolder() / L"link_tests.exe"));
    const auto expected = vt::redirectAppData();
    const auto folder = vn::appDataFolder();
    EXPECT_EQ(folder, expected);
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    // Deleting the folder between two calls shows that the second call creates it again.
    std::filesystem::remove_all(folder);
    EXPECT_EQ(vn::appDataFolder(), expected);
    EXPECT_TRUE(std::filesystem::is_directory(folder));
}

TEST(ReadFile, ReadsBytesWithoutTranslationAndNamesAMissingFile) {
    auto dir = vt::freshFolder(L"read");
    // The length 7 is needed because the text holds a zero byte; without it the string would end
    // after four bytes. Text mode would also alter the \r\n and could stop at \x1a.
    std::ofstream(dir / L"f.bin", std::ios::binary) << std::string("a\r\nb\0c\x1a", 7);
    EXPECT_EQ(vn::readFile(dir / L"f.bin"), std::string("a\r\nb\0c\x1a", 7));
    auto missing = dir / L"missing.txt";
    EXPECT_EQ(errorOf([&] { vn::readFile(missing); }), "Cannot read " + vn::toUtf8(missing.wstring()));
}

TEST(Sha256File, MatchesSha256sumAtBlockEdges) {
    const auto data = vt::dataFolder();
    // Sizes are empty, exactly 64 KiB, one byte more, and 200000, which is three such blocks plus
    // 3392 bytes.
    for (const char* n : {"0", "65536", "65537", "200000"}) {
        std::string name = std::string("random-") + n;
        std::string expected = vt::readAll(data / (name + ".sha256")).substr(0, 64);
        EXPECT_EQ(vn::sha256File(data / (name + ".bin")), expected) << n;
    }
    EXPECT_EQ(errorOf([&] { vn::sha256File(data / L"absent.bin"); }), "Cannot open downloaded recording");
}

TEST(NewGuid, Is36UpperCaseCharactersAndUnique) {
    static const std::regex shape("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
    std::string a = vn::newGuid(), b = vn::newGuid();
    EXPECT_TRUE(std::regex_match(a, shape)) << a;
    EXPECT_NE(a, b);
}

} // namespace
