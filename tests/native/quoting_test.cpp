/*
 * Checks the two kinds of quoting, for a POSIX shell and for a Windows command line, and the
 * format of HRESULT messages. Shell quoting is checked against known forms and by having bash
 * print the quoted word back.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "link/quoting.h"

namespace {

TEST(ShellQuote, KnownForms) {
    EXPECT_EQ(vn::shellQuote("it's"), "'it'\\''s'");
    EXPECT_EQ(vn::shellQuote(""), "''");
    EXPECT_EQ(vn::shellQuote("a\nb"), "'a\nb'");
}

// What bash makes of the quoted word must be the original bytes.
std::string throughBash(const std::string& text) {
    // A script file lets bash read the quoted word directly, with no second layer of quoting
    // around it. The process id keeps parallel runs apart.
    const std::string script = "/tmp/vn-quote-" + std::to_string(::getpid()) + ".sh";
    // The temporary stream is destroyed at the end of this statement, so the script is complete
    // before bash opens it.
    std::ofstream(script, std::ios::binary) << "printf %s " << vn::shellQuote(text);
    FILE* pipe = ::popen(("bash " + script).c_str(), "r");
    std::string out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    ::pclose(pipe);
    std::remove(script.c_str());
    return out;
}

TEST(ShellQuote, RoundTripsAwkwardTextThroughBash) {
    const std::vector<std::string> cases = {
        "", "plain", "two words", "it's", "''", "\"double\"", "$(touch /tmp/vn-pwned)", "`id`", "$HOME ${x:-y}",
        "line\nfeed", "tab\there", "back\\slash\\", "!event", "*?[glob]", "K\xC3\xA4se \xE2\x80\x93 \xF0\x9F\x8E\xA7",
        "semi;colon|pipe&amp>redirect<", "\x01\x7f control", std::string("'\\''"),
    };
    for (const auto& c : cases) EXPECT_EQ(throughBash(c), c);
}

TEST(QuoteArgument, FollowsTheRuntimeSplittingRules) {
    EXPECT_EQ(vn::quoteArgument(L"word"), L"\"word\"");
    // The final backslash is doubled; a single one would escape the closing quote and run the
    // argument on into the next.
    EXPECT_EQ(vn::quoteArgument(L"C:\\dir\\"), L"\"C:\\dir\\\\\"");
    // Before a quote, backslashes are doubled and the quote gets one more: \" becomes three
    // backslashes and a quote. In "a\b c" no quote follows, so the backslash stays single.
    EXPECT_EQ(vn::quoteArgument(L"\\\""), L"\"\\\\\\\"\"");
    EXPECT_EQ(vn::quoteArgument(L""), L"\"\"");
    EXPECT_EQ(vn::quoteArgument(L"a\\b c"), L"\"a\\b c\"");
}

TEST(HresultMessage, EightLowerCaseDigits) {
    EXPECT_EQ(vn::hresultMessage("Step", 0x8007000Eul), "Step (0x8007000e)");
    EXPECT_EQ(vn::hresultMessage("Step", 0xC00D6D60ul), "Step (0xc00d6d60)");
}

} // namespace
