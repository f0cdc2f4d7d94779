/*
 * Runs one child program with its three standard streams on pipes and keeps it, with whatever it
 * starts, inside a job object. start builds the pipes, the list of inheritable handles, the
 * command line and the job, then creates the child suspended, puts it in the job and resumes it.
 * The parent's pipe ends and the process and job handles stay in the Process object, while what
 * only the launch needs sits in a local StartPieces. The other methods work on those members and
 * have a fixed answer for an object that was never started.
 */
#include "link/process.h"

#include <memory>
#include <stdexcept>

#include "link/helpers.h"

namespace vn {

void closeHandle(HANDLE& h) {
    if (isOpen(h)) CloseHandle(h);
    h = nullptr;
}

namespace {

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

// What start holds only while it runs; released on every path out of it.
struct StartPieces {
    HANDLE childInput = nullptr;
    HANDLE childOutput = nullptr;
    HANDLE childError = nullptr;
    HANDLE thread = nullptr;
    std::unique_ptr<unsigned char[]> listBuffer;
    LPPROC_THREAD_ATTRIBUTE_LIST list = nullptr;

    // The body runs before the members are destroyed, so the attribute list is deleted while
    // listBuffer, the memory it lives in, still exists.
    ~StartPieces() {
        if (list) DeleteProcThreadAttributeList(list);
        closeHandle(thread);
        closeHandle(childError);
        closeHandle(childOutput);
        closeHandle(childInput);
    }
};

} // namespace

Process::~Process() {
    // Kills the children before the pipe ends close. Each null assignment below goes through
    // Handle::operator=, which closes the handle held.
    if (job.get()) TerminateJobObject(job, 1);
    error = nullptr;
    output = nullptr;
    control = nullptr;
    job = nullptr;
    process = nullptr;
}

void Process::start(const std::vector<std::wstring>& arguments) {
    if (arguments.empty()) throw std::invalid_argument("Process::start needs the program path");
    StartPieces local;
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};

    // CreatePipe needs the address of a raw HANDLE, so each parent end lands here first and passes
    // at once to the member that owns it.
    HANDLE parentEnd = nullptr;
    if (!CreatePipe(&local.childInput, &parentEnd, &inheritable, 0)) fail("Cannot create control pipe");
    control = parentEnd;
    parentEnd = nullptr;
    if (!CreatePipe(&parentEnd, &local.childOutput, &inheritable, 0)) fail("Cannot create output pipe");
    output = parentEnd;
    parentEnd = nullptr;
    if (!CreatePipe(&parentEnd, &local.childError, &inheritable, 0)) fail("Cannot create error pipe");
    error = parentEnd;

    // Our own ends must never reach a child, whatever the attribute list below does.
    SetHandleInformation(control, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(output, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(error, HANDLE_FLAG_INHERIT, 0);

    SIZE_T listSize = 0;
    // This call is expected to fail: it only reports how many bytes a list with one attribute
    // needs. A size still at 0 is caught below.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
    local.listBuffer = std::make_unique<unsigned char[]>(listSize);  // zero-filled
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(local.listBuffer.get());
    if (listSize == 0 || !InitializeProcThreadAttributeList(list, 1, 0, &listSize)) fail("Cannot prepare child handles");
    // Set only after initialisation succeeded, since the destructor deletes whatever list is
    // stored here.
    local.list = list;
    // The list keeps a pointer to this array, not a copy, so the array must stay in scope through
    // CreateProcessW.
    HANDLE inherited[3] = {local.childInput, local.childOutput, local.childError};
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr,
                                   nullptr))
        fail("Cannot isolate child handles");

    STARTUPINFOEXW info{};
    // The size of the extended structure, matching EXTENDED_STARTUPINFO_PRESENT; without that flag
    // lpAttributeList would not be read.
    info.StartupInfo.cb = sizeof info;
    info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    info.StartupInfo.hStdInput = local.childInput;
    info.StartupInfo.hStdOutput = local.childOutput;
    info.StartupInfo.hStdError = local.childError;
    info.lpAttributeList = list;

    std::wstring commandLine;
    for (const auto& argument : arguments) {
        if (!commandLine.empty()) commandLine += L' ';
        commandLine += quoteArgument(argument);
    }

    // The job and its limit exist before the child does, so a failure here leaves no process
    // behind. If this program dies, Windows closes the job handle and the children end with it.
    job = CreateJobObjectW(nullptr, nullptr);
    if (!job.get()) fail("Cannot create process job");
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits))
        fail("Cannot create process job");

    PROCESS_INFORMATION created{};
    // CreateProcessW may modify the command line, hence the writable buffer. Handle inheritance
    // must be TRUE for the handle list to work; the list then narrows it to the three pipe ends.
    if (!CreateProcessW(arguments[0].c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED, nullptr, nullptr,
                        &info.StartupInfo, &created))
        fail("Cannot launch " + toUtf8(arguments[0]) +
             ". Install Windows OpenSSH Client or Android Platform-Tools as appropriate.");
    local.thread = created.hThread;
    process = created.hProcess;

    if (!AssignProcessToJobObject(job, process)) {
        // The child is not in the job yet, so closing the job would leave it suspended for good;
        // it has to be ended directly.
        TerminateProcess(process, 1);
        fail("Cannot isolate child process");
    }
    ResumeThread(local.thread);
    // local's destructor closes the thread and the child's ends: from here the child holds
    // the only copies, so our reads end once it (and whatever inherited them) has exited.
}

void Process::terminate() {
    if (job.get()) TerminateJobObject(job, 1);
}

bool Process::wait(unsigned timeoutMs) {
    if (!process.get()) return true;
    // A timeout of 0 only polls. A failed wait gives false, just like a timeout.
    return WaitForSingleObject(process, timeoutMs) == WAIT_OBJECT_0;
}

std::uint32_t Process::exitCode() {
    if (!process.get()) return 1;
    DWORD code = 1;
    if (!GetExitCodeProcess(process, &code)) return 1;
    return code;
}

bool Process::write(const std::string& bytes) {
    // Held across the whole WriteFile, so lines from two threads cannot mix. A full pipe blocks
    // the caller, and other writers with it, until the child reads.
    std::lock_guard<std::mutex> lock(writeMutex);
    if (!control.get()) return false;
    DWORD written = 0;
    BOOL ok = WriteFile(control, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    return ok && written == bytes.size();
}

} // namespace vn
