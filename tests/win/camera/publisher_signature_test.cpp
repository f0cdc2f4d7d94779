// The publisher-signature check against files signed at test time (make-signed-files.sh).
// Wine checks the digest and reads the signer, but neither chain trust nor revocation:
// the self-signed test certificates pass there and would not on Windows.
#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "publisher_signature.h"
#include "link/helpers.h"
#include "support/test_support.h"

namespace {

std::wstring signedFile(const wchar_t* name) { return (vt::dataFolder("VN_SIGNED") / name).wstring(); }

struct SignedCase {
    const wchar_t* file;
    bool passes;
};

TEST(PublisherSignature, PassesOnlyTheExactPublisherAsFirstSigner) {
    const SignedCase cases[] = {
        {L"publisher.exe", true},
        {L"nested-publisher-first.exe", true},   // only the first signer counts
        {L"nested-other-first.exe", false},
        {L"other.exe", false},
        {L"lower.exe", false},                   // case matters
        {L"blank.exe", false},                   // no trimming
        {L"long.exe", false},                    // cut to 255 characters, never a prefix match
        {L"unsigned.exe", false},
        {L"tampered.exe", false},
        {L"missing.exe", false},
    };
    for (const auto& c : cases) EXPECT_EQ(verifyPublisherSignature(signedFile(c.file)), c.passes) << vn::toUtf8(c.file);
}

TEST(PublisherSignature, RunsOnSeveralThreadsAtOnce) {
    std::vector<std::future<bool>> checks;
    for (int i = 0; i < 8; ++i)
        checks.push_back(std::async(std::launch::async, [i] {
            return verifyPublisherSignature(signedFile(i % 2 ? L"other.exe" : L"publisher.exe"));
        }));
    for (int i = 0; i < 8; ++i) EXPECT_EQ(checks[i].get(), i % 2 == 0) << i;
}

} // namespace
