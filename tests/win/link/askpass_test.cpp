// The askpass helper as ssh.exe starts it: VantelleAskPass.exe with the question as its
// argument and a pipe on standard output. The dialogs are driven with window messages.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "link/helpers.h"
#include "support/test_support.h"

namespace {

// The title tells the two dialogs apart: a test that waits for one does not accept the other.
const wchar_t* const passwordTitle = L"Vantelle \u00b7 SSH authentication";
const wchar_t* const confirmTitle = L"Vantelle \u00b7 Verify headset";
// Passed as a single argument, line breaks included. The helper has to recognize it by its
// wording, since the host key rows leave SSH_ASKPASS_PROMPT unset.
const wchar_t* const hostKeyQuestion =
    L"The authenticity of host 'steamframe.local (192.168.1.20)' can't be established.\n"
    L"ED25519 key fingerprint is SHA256:Zm9vYmFyYmF6cXV4cXV1eGZvb2JhcmJhenF1eHF1dXg.\n"
    L"Are you sure you want to continue connecting (yes/no/[fingerprint])?";

// Asks by message because GetWindowText does not fetch a control's text from another process. The
// length excludes the terminator but the WM_GETTEXT size includes it: a text of 7 needs a buffer
// of 8, cut back to 7 at the end.
std::wstring textOf(HWND window) {
    const int n = static_cast<int>(SendMessageW(window, WM_GETTEXTLENGTH, 0, 0));
    std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
    SendMessageW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(n));
    return text;
}

std::vector<std::wstring> childTexts(HWND dialog) {
    std::vector<std::wstring> texts;
    // The callback has a single LPARAM for its context, so the vector's address goes through it.
    // The call returns after the last child, so the local vector outlives its use.
    EnumChildWindows(
        dialog,
        [](HWND child, LPARAM out) -> BOOL {
            reinterpret_cast<std::vector<std::wstring>*>(out)->push_back(textOf(child));
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&texts));
    return texts;
}

// One run of the helper. Standard output is a message-mode pipe, so each WriteFile of the
// child arrives as one message.
class AskPassRun {
public:
    AskPassRun(const std::vector<std::wstring>& args, const wchar_t* promptKind) {
        // Many runs exist at the same time, so each pipe needs a name of its own.
        const std::wstring name = L"\\\\.\\pipe\\vt-askpass-" + vn::toWide(vn::newGuid());
        // The 65536 bytes of input buffer let the child write its answer and exit although nobody
        // reads before finish().
        server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                                  1, 0, 65536, 0, nullptr);
        EXPECT_NE(server, INVALID_HANDLE_VALUE);
        // Only the client end is inheritable. The server end was created without attributes and
        // stays in this process.
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE client = CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(client, INVALID_HANDLE_VALUE);

        const std::wstring path = (vt::testProgramFolder() / L"VantelleAskPass.exe").wstring();
        std::wstring line = vn::quoteArgument(path);
        for (const auto& a : args) line += L" " + vn::quoteArgument(a);
        // The child gets a copy of the environment when it is created, so the variable can be
        // removed right after the start and does not reach the next run. A null value here means
        // unset.
        SetEnvironmentVariableW(L"SSH_ASKPASS_PROMPT", promptKind);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdOutput = client;
        si.hStdError = client;  // anything on standard error would show up as a second message
        // CreateProcessW may write into the command line, hence data() on a string of our own.
        // TRUE for inheritance is what makes the output handle valid in the child.
        started = CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &process);
        SetEnvironmentVariableW(L"SSH_ASKPASS_PROMPT", nullptr);
        // The child must hold the last write handle. If this one stayed open, the reading loop in
        // finish() would block after the last message instead of seeing the pipe break.
        CloseHandle(client);
        EXPECT_TRUE(started);
    }

    ~AskPassRun() {
        if (started) {
            // A test that stopped early leaves its helper sitting in a dialog; it is ended here so
            // it does not linger on the desktop.
            if (WaitForSingleObject(process.hProcess, 0) != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 99);
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
        }
        if (server != INVALID_HANDLE_VALUE) CloseHandle(server);
    }

    // The child's top-level dialog with this title, once it is shown.
    HWND dialog(const wchar_t* title) {
        for (int i = 0; i < 300 && started; ++i) {
            HWND found = nullptr;
            // Passing the previous hit continues the search behind it. Several helpers show the
            // same title at once, so the process id decides whose dialog this is.
            while ((found = FindWindowExW(nullptr, found, L"#32770", title)) != nullptr) {
                DWORD owner = 0;
                GetWindowThreadProcessId(found, &owner);
                if (owner == process.dwProcessId && IsWindowVisible(found)) return found;
            }
            Sleep(100);
        }
        return nullptr;
    }

    // Exit code and every message written, after the child has ended.
    std::pair<DWORD, std::vector<std::string>> finish() {
        // 99 stands for a helper that never started, apart from the 0 and 1 the tests expect.
        std::pair<DWORD, std::vector<std::string>> result{99, {}};
        if (!started) return result;
        // The dialog has to be answered before this call: the exit code is final, and the messages
        // complete, only once the process has ended.
        EXPECT_EQ(WaitForSingleObject(process.hProcess, 30000), static_cast<DWORD>(WAIT_OBJECT_0));
        GetExitCodeProcess(process.hProcess, &result.first);
        std::vector<char> buffer(65536);
        // One pass per message, until the broken pipe makes ReadFile fail. A message must fit the
        // buffer; the longest expected is 1025 bytes.
        for (DWORD got = 0; ReadFile(server, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr);)
            result.second.emplace_back(buffer.data(), got);
        return result;
    }

    PROCESS_INFORMATION process{};
    HANDLE server = INVALID_HANDLE_VALUE;
    bool started = false;
};

// Posted, like keyboard input: the dialog's own loop hands the characters to the field in order.
void typeInto(HWND edit, const std::wstring& text) {
    // Goes by UTF-16 units, so a character outside the basic plane such as U+1F3A7 is posted as
    // two WM_CHAR messages, one per surrogate.
    for (wchar_t unit : text) PostMessageW(edit, WM_CHAR, unit, 1);
}

void pressKey(HWND target, UINT key) {
    PostMessageW(target, WM_KEYDOWN, key, 1);
    // The high bits mark a release of a key that was down, the low one a repeat count of 1.
    PostMessageW(target, WM_KEYUP, key, 0xC0000001);
}

enum class Finish { enter, connect, cancel, escape, closeBox };

void finishDialog(HWND dialog, Finish how) {
    HWND edit = GetDlgItem(dialog, 1002);
    switch (how) {
    // The key goes to the field, not to the button: the dialog's message loop turns Enter into the
    // default button and Escape into Cancel.
    case Finish::enter: pressKey(edit, VK_RETURN); break;
    case Finish::connect: PostMessageW(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0); break;
    case Finish::cancel: PostMessageW(GetDlgItem(dialog, IDCANCEL), BM_CLICK, 0, 0); break;
    case Finish::escape: pressKey(edit, VK_ESCAPE); break;
    case Finish::closeBox: PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0); break;
    }
}

TEST(AskPass, PasswordDialogAnswersInOneWrite) {
    // An accepted dialog gives exit code 0 and exactly one message, a refused one gives 1 and
    // none. Text and newline written separately would show up as two entries. The 1100 typed
    // characters come back as 1024 plus the newline, and the three near misses of "confirm" all
    // lead to the password dialog.
    struct {
        const char* name;
        std::vector<std::wstring> args;
        const wchar_t* promptKind;  // SSH_ASKPASS_PROMPT, or null for unset
        std::wstring typed;
        Finish how;
        DWORD exitCode;
        std::vector<std::string> writes;
    } table[] = {
        {"typed and Enter", {L"steamos@192.168.1.20's password: "}, nullptr, L"hunter2", Finish::enter, 0, {"hunter2\n"}},
        {"non-ASCII, Connect", {L"Password:"}, nullptr, L"K\u00e4se \u2013 \U0001F3A7", Finish::connect, 0,
         {"K\xC3\xA4se \xE2\x80\x93 \xF0\x9F\x8E\xA7\n"}},
        {"empty field", {L"Password:"}, nullptr, L"", Finish::connect, 0, {"\n"}},
        {"typing stops at 1024", {L"Password:"}, nullptr, std::wstring(1100, L'p'), Finish::enter, 0,
         {std::string(1024, 'p') + "\n"}},
        {"confirm in another case asks for a password", {L"Passphrase for key:"}, L"Confirm", L"pw", Finish::enter, 0,
         {"pw\n"}},
        {"confirm with a trailing blank asks for a password", {L"Passphrase for key:"}, L"confirm ", L"pw",
         Finish::enter, 0, {"pw\n"}},
        {"a value too long to be confirm", {L"Passphrase for key:"}, L"confirmconfirmconfirmconfirmconfirm", L"pw",
         Finish::enter, 0, {"pw\n"}},
        {"Cancel", {L"Password:"}, nullptr, L"secret", Finish::cancel, 1, {}},
        {"Escape", {L"Password:"}, nullptr, L"secret", Finish::escape, 1, {}},
        {"close box", {L"Password:"}, nullptr, L"secret", Finish::closeBox, 1, {}},
    };
    // All started at once: most of each run is Wine starting the process.
    std::vector<std::unique_ptr<AskPassRun>> runs;
    // Kept in table order, because the loop below pairs run i with row i.
    for (const auto& row : table) runs.push_back(std::make_unique<AskPassRun>(row.args, row.promptKind));
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const auto& row = table[i];
        SCOPED_TRACE(row.name);
        HWND dialog = runs[i]->dialog(passwordTitle);
        // Leaving the test here is fine for the other helpers: the destructors of the remaining
        // runs end them.
        ASSERT_NE(dialog, nullptr) << "no password dialog";
        HWND edit = GetDlgItem(dialog, 1002);
        // The question is shown as given, with its trailing blank.
        EXPECT_EQ(textOf(GetDlgItem(dialog, 1001)), row.args.front());
        typeInto(edit, row.typed);
        // Characters and closing message go to the same thread's queue, so the dialog is closed
        // after the last character has arrived.
        finishDialog(dialog, row.how);
        const auto [code, writes] = runs[i]->finish();
        EXPECT_EQ(code, row.exitCode);
        EXPECT_EQ(writes, row.writes);
    }
}

TEST(AskPass, PasswordFieldHidesTheTextAndHasTheFocus) {
    AskPassRun run({}, nullptr);
    HWND dialog = run.dialog(passwordTitle);
    ASSERT_NE(dialog, nullptr);
    HWND edit = GetDlgItem(dialog, 1002);
    EXPECT_EQ(textOf(GetDlgItem(dialog, 1001)), L"SSH password");  // no argument
    // A nonzero mask character means the field shows that instead of the text.
    EXPECT_NE(SendMessageW(edit, EM_GETPASSWORDCHAR, 0, 0), 0);
    GUITHREADINFO gui{};
    gui.cbSize = sizeof gui;
    // GetFocus knows only the calling thread's focus, so the helper's GUI thread is asked instead.
    // The call fails unless cbSize is set.
    ASSERT_TRUE(GetGUIThreadInfo(GetWindowThreadProcessId(dialog, nullptr), &gui));
    EXPECT_EQ(gui.hwndFocus, edit);
    EXPECT_EQ(textOf(GetDlgItem(dialog, IDOK)), L"Connect");
    EXPECT_EQ(textOf(GetDlgItem(dialog, IDCANCEL)), L"Cancel");
    finishDialog(dialog, Finish::cancel);
    EXPECT_EQ(run.finish().first, 1u);
}

TEST(AskPass, ConfirmationAnswersYesOnlyWhenTheUserAgrees) {
    // No is answered by exit code 1 and silence, not by writing "no". The first two rows are
    // recognized by the question's text, the third by the variable alone.
    struct {
        const char* name;
        std::wstring prompt;
        const wchar_t* promptKind;
        int button;
        DWORD exitCode;
        std::vector<std::string> writes;
    } table[] = {
        {"host key, Yes", hostKeyQuestion, nullptr, IDYES, 0, {"yes\n"}},
        {"host key, No", hostKeyQuestion, nullptr, IDNO, 1, {}},
        {"marked as a confirmation", L"Allow use of key id_ed25519?", L"confirm", IDYES, 0, {"yes\n"}},
    };
    std::vector<std::unique_ptr<AskPassRun>> runs;
    for (const auto& row : table)
        runs.push_back(std::make_unique<AskPassRun>(std::vector<std::wstring>{row.prompt}, row.promptKind));
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const auto& row = table[i];
        SCOPED_TRACE(row.name);
        HWND dialog = runs[i]->dialog(confirmTitle);
        ASSERT_NE(dialog, nullptr) << "no confirmation";
        const auto texts = childTexts(dialog);
        EXPECT_NE(std::find(texts.begin(), texts.end(), L"Trust this headset?"), texts.end());
        // The whole question has to be the text of a single child, line breaks included.
        EXPECT_NE(std::find(texts.begin(), texts.end(), row.prompt), texts.end());
        // A message box gives its buttons their answer codes as control ids, so IDYES and IDNO
        // find them directly.
        HWND button = GetDlgItem(dialog, row.button);
        ASSERT_NE(button, nullptr);
        PostMessageW(button, BM_CLICK, 0, 0);
        const auto [code, writes] = runs[i]->finish();
        EXPECT_EQ(code, row.exitCode);
        EXPECT_EQ(writes, row.writes);
    }
}

} // namespace
