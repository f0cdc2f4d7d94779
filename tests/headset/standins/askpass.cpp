// Stand-in askpass program for tests that point SSH_ASKPASS at it: logs its call and
// answers prompts that contain "yes/no" with VN_ASKPASS_CONFIRM (else VN_ASKPASS_ANSWER)
// and every other prompt with VN_ASKPASS_ANSWER; an unset answer declines (exit 1).
#include <string>
#include <vector>

#include "relay.h"

int main() {
    std::vector<std::wstring> args = standin::arguments();
    standin::logCall(L"askpass", args);
    std::wstring prompt = args.empty() ? L"" : args[0];
    const wchar_t* variable = L"VN_ASKPASS_ANSWER";
    if (prompt.find(L"yes/no") != std::wstring::npos && standin::envSet(L"VN_ASKPASS_CONFIRM"))
        variable = L"VN_ASKPASS_CONFIRM";
    if (!standin::envSet(variable)) return 1;
    standin::writeOut(standin::utf8(standin::env(variable)) + "\n");
    return 0;
}
