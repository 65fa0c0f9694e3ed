/*
 * Looks processes up in a system snapshot, waits for one by its id, and starts new ones in two
 * ways. RunChild creates the child directly, collects its standard output and error through one
 * pipe, and returns after the child has ended. StartDetached goes through the shell and returns
 * once a process exists, without waiting for it. Text is UTF-8 at the interface and UTF-16 towards
 * Windows, so strings pass through Widen and Narrow on the way. Failed system calls mostly surface
 * as exceptions, thrown with the error code read straight after the call.
 */
#include "platform/process.h"

#include <windows.h>

#include <objbase.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <mutex>
#include <vector>

#include "platform/platform_error.h"
#include "platform/windows/command_line.h"
#include "platform/windows/system_error.h"

namespace norvale::platform {

namespace {

// Owns one kernel handle and closes it on destruction. Both null and INVALID_HANDLE_VALUE count as
// empty, because CreateFileW and CreateToolhelp32Snapshot report failure with the latter while
// other calls use null.
class Handle {
public:
    explicit Handle(HANDLE handle = nullptr) : handle_(handle) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return handle_; }
    // Closes the current handle before taking the new one. Called without an argument it closes
    // early, and the destructor then finds null and does nothing; RunChild relies on this for the
    // pipe's write end.
    void reset(HANDLE handle = nullptr) {
        if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
        handle_ = handle;
    }

private:
    HANDLE handle_;
};

// Cuts at the last dot only, so "tool.v2.exe" becomes "tool.v2". A name whose only dot comes
// first, such as ".exe", stays whole rather than becoming empty.
std::wstring WithoutExtension(const wchar_t* fileName) {
    std::wstring name(fileName);
    const std::size_t dot = name.rfind(L'.');
    if (dot != std::wstring::npos && dot != 0) name.resize(dot);
    return name;
}

// Calls visit(pid, image name without extension) for each process until it returns true.
template <typename Visit>
bool ForEachProcess(Visit visit) {
    Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (snapshot.get() == INVALID_HANDLE_VALUE) windows::ThrowSystemError(GetLastError(), std::string_view("Toolhelp"));
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the structure's size is filled in beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
        if (visit(entry.th32ProcessID, WithoutExtension(entry.szExeFile))) return true;
    }
    return false;
}

// Converts the arguments one by one, in order and without quoting them. RunChild and StartDetached
// both pass the result on to be joined into a single string.
std::vector<std::wstring> WideArguments(const ChildSpec& spec) {
    std::vector<std::wstring> arguments;
    for (const std::string& argument : spec.arguments) arguments.push_back(windows::Widen(argument));
    return arguments;
}

// Only the listed handles go to the child: another thread's CreateProcess with
// inheritance must not carry our pipe's write end, nor ours its handles.
class InheritList {
public:
    // The attribute list stores a pointer to the handle array, not a copy, so the array lives in
    // handles_ for as long as the list does. If either setup step fails, get() returns null and
    // RunChild falls back to ordinary inheritance.
    explicit InheritList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
        SIZE_T size = 0;
        // This first call is expected to fail: it only reports how many bytes a list with one
        // attribute needs. The second call then builds the list in that storage.
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        if (!InitializeProcThreadAttributeList(list_, 1, 0, &size)) {
            list_ = nullptr;
            return;
        }
        if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                       handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
            // Once initialized, the list must be deleted even though it is not going to be used;
            // clearing list_ afterwards keeps the destructor from deleting it again.
            DeleteProcThreadAttributeList(list_);
            list_ = nullptr;
        }
    }
    ~InheritList() {
        if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
    }
    InheritList(const InheritList&) = delete;
    InheritList& operator=(const InheritList&) = delete;
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

private:
    std::vector<HANDLE> handles_;
    std::vector<char> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// Wine only: its desktop process (explorer.exe) is started by the first program
// of a session that needs it, and keeps that program's standard handles until
// the session ends. Were that program a child whose output we capture, the
// pipe would never reach its end. So the desktop is made to exist first, from
// here; Windows always has it.
void StartWineDesktopFirst() {
    // The check runs once per process, however many threads call RunChild; latecomers wait until
    // the first call has finished.
    static std::once_flag once;
    std::call_once(once, [] {
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        // Wine's ntdll exports wine_get_version and the one in Windows does not, so on Windows the
        // function ends here.
        if (ntdll == nullptr || GetProcAddress(ntdll, "wine_get_version") == nullptr) return;
        // Loaded by name, as for the boxes: the launcher does not import user32.
        HMODULE user32 = LoadLibraryW(L"user32.dll");
        if (user32 == nullptr) return;
        using DesktopFunction = HWND(WINAPI*)();
        const auto desktop =
            reinterpret_cast<DesktopFunction>(reinterpret_cast<void (*)()>(GetProcAddress(user32, "GetDesktopWindow")));
        if (desktop != nullptr) desktop();
    });
}

}  // namespace

// Compares against names already stripped of their extension, so the caller must pass "tool", not
// "tool.exe". The comparison is ordinal and ignores case. An empty name matches nothing and costs
// no snapshot.
bool ProcessExists(std::string_view imageName) {
    if (imageName.empty()) return false;
    const std::wstring wanted = windows::Widen(imageName);
    return ForEachProcess([&](DWORD, const std::wstring& name) {
        return CompareStringOrdinal(name.c_str(), static_cast<int>(name.size()), wanted.c_str(),
                                    static_cast<int>(wanted.size()), TRUE) == CSTR_EQUAL;
    });
}

// Returns the name without its extension, or nothing when the snapshot holds no such id. The range
// is checked before the cast to DWORD: 4294967301 would otherwise wrap round to 5 and name an
// unrelated process.
std::optional<std::string> ProcessImageName(std::int64_t pid) {
    if (pid <= 0 || pid > 0xFFFFFFFFll) return std::nullopt;
    std::optional<std::string> found;
    ForEachProcess([&](DWORD id, const std::wstring& name) {
        if (id != static_cast<DWORD>(pid)) return false;
        found = windows::Narrow(name);
        return true;
    });
    return found;
}

std::int64_t CurrentProcessId() { return GetCurrentProcessId(); }

// True means the process is gone, false that it was still running when the limit ran out. A limit
// of zero only asks for the current state.
bool WaitForProcessEnd(std::int64_t pid, std::chrono::milliseconds limit) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    // No such process (any more): a process id that cannot be opened for
    // waiting belongs to no program of this user's.
    if (process == nullptr) return true;
    const DWORD waited = WaitForSingleObject(process, static_cast<DWORD>(limit.count()));
    CloseHandle(process);
    return waited == WAIT_OBJECT_0;
}

// GetModuleFileNameW cuts a path that does not fit and returns the full buffer size, so only a
// length below that size proves the path complete. Otherwise the buffer doubles, from 260 to 520
// to 1040 characters, and the call is repeated.
std::filesystem::path CurrentExecutable() {
    std::wstring buffer(MAX_PATH, L'\0');
    while (true) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) windows::ThrowSystemError(GetLastError(), std::string_view("GetModuleFileNameW"));
        if (length < buffer.size()) {
            buffer.resize(length);
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

// Ignores the narrow argv and splits the UTF-16 command line instead, so characters outside the
// ANSI code page survive.
std::vector<std::string> CommandLineArguments(int, char**) {
    int count = 0;
    wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
    if (words == nullptr) windows::ThrowSystemError(GetLastError(), std::string_view("CommandLineToArgvW"));
    std::vector<std::string> arguments;
    // Word 0 is the program itself and is left out.
    for (int i = 1; i < count; ++i) arguments.push_back(windows::Narrow(words[i]));
    // CommandLineToArgvW returns the pointer array and the words in one block, so a single
    // LocalFree releases both.
    LocalFree(words);
    return arguments;
}

// Runs the program to its end with NUL as its input. Output and error share one pipe and so arrive
// interleaved in result.output. A child that cannot be started throws; one that starts and fails
// is reported through exitCode.
ChildResult RunChild(const ChildSpec& spec) {
    StartWineDesktopFirst();
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) {
        windows::ThrowSystemError(GetLastError(), std::string_view("CreatePipe"));
    }
    Handle reader(readEnd);
    Handle writer(writeEnd);
    // CreatePipe made both ends inheritable. The read end is for this process alone, so its flag
    // is taken away again.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    Handle nul(
        CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0, nullptr));
    if (nul.get() == INVALID_HANDLE_VALUE) windows::ThrowSystemError(GetLastError(), std::string_view("NUL"));

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = nul.get();
    startup.StartupInfo.hStdOutput = writeEnd;
    startup.StartupInfo.hStdError = writeEnd;
    if (spec.hidden) {
        startup.StartupInfo.dwFlags |= STARTF_USESHOWWINDOW;
        startup.StartupInfo.wShowWindow = SW_HIDE;
    }
    // Handles in the list must also be inheritable themselves, which the shared security
    // attributes ensured. The write end appears once although it serves as both output and error.
    InheritList inherit({nul.get(), writeEnd});
    DWORD flags = spec.hidden ? CREATE_NO_WINDOW : 0;
    if (inherit.get() != nullptr) {
        startup.lpAttributeList = inherit.get();
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    } else {
        // Without the extended flag Windows expects the plain structure, so the size has to shrink
        // to match it.
        startup.StartupInfo.cb = sizeof startup.StartupInfo;
    }

    const std::wstring program = spec.program.wstring();
    // Not const, because CreateProcessW may write into the command line buffer.
    std::wstring commandLine = windows::BuildCommandLine(program, WideArguments(spec));
    const std::wstring folder = spec.workingFolder.wstring();
    PROCESS_INFORMATION info{};
    // An absolute program is started as given; a bare name is searched for.
    if (!CreateProcessW(spec.program.is_absolute() ? program.c_str() : nullptr, commandLine.data(), nullptr, nullptr,
                        TRUE, flags, nullptr, folder.empty() ? nullptr : folder.c_str(), &startup.StartupInfo, &info)) {
        windows::ThrowSystemError(GetLastError(), spec.program);
    }
    Handle process(info.hProcess);
    Handle thread(info.hThread);
    // Our copy of the write end must go, or the read below never ends.
    writer.reset();
    nul.reset();

    ChildResult result;
    char buffer[65536];
    DWORD read = 0;
    // Keeps the tail of the output. While reading, nothing is cut until twice the limit is
    // exceeded, so that not every small read moves the whole text: with a limit of 1000, 2000
    // bytes stay and 2001 are cut to the last 1000. The final call cuts to exactly the limit. A
    // limit of 0 keeps everything.
    const auto keepLast = [&](bool final) {
        const std::size_t keep = spec.keepLastOutputBytes;
        if (keep == 0 || result.output.size() <= (final ? keep : 2 * keep)) return;
        result.output.erase(0, result.output.size() - keep);
    };
    if (spec.timeLimit.count() > 0) {
        // With a limit the pipe is only read when it holds something, so the
        // wait can end while the child writes nothing.
        const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(spec.timeLimit.count());
        while (true) {
            DWORD available = 0;
            if (!PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr)) break;  // all writers gone
            if (available > 0) {
                if (!ReadFile(readEnd, buffer, sizeof buffer, &read, nullptr) || read == 0) break;
                result.output.append(buffer, read);
                keepLast(false);
                continue;
            }
            if (GetTickCount64() >= deadline) {
                // The child then ends with exit code 1, which it could also have returned by
                // itself; timedOut tells the two apart.
                TerminateProcess(process.get(), 1);
                result.timedOut = true;
                break;
            }
            // Pauses for up to 10 ms, less if the child ends. The loop goes on after that end,
            // since output may still be waiting in the pipe.
            WaitForSingleObject(process.get(), 10);
        }
    } else {
        // ReadFile blocks until data arrives and fails once the last write end is closed, which is
        // the normal way out of this loop.
        while (ReadFile(readEnd, buffer, sizeof buffer, &read, nullptr) && read > 0) {
            result.output.append(buffer, read);
            keepLast(false);
        }
    }
    keepLast(true);
    // A child can close its output before it ends, and its exit code is final only after the wait.
    WaitForSingleObject(process.get(), INFINITE);
    DWORD exitCode = 0;
    GetExitCodeProcess(process.get(), &exitCode);
    result.exitCode = exitCode;  // unsigned: 0xC0000005 stays 3221225477
    return result;
}

void StartDetached(const ChildSpec& spec) {
    // The shell may use COM for some targets; an apartment of ours if none yet.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const std::wstring program = spec.program.wstring();
    const std::wstring parameters = windows::JoinArguments(WideArguments(spec));
    const std::wstring folder = spec.workingFolder.wstring();
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // NOASYNC makes the shell finish its work before the call returns, which matters because the
    // apartment may be closed right afterwards. NOCLOSEPROCESS asks for the process handle, and
    // NO_UI keeps error dialogs away.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    info.lpFile = program.c_str();
    info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
    info.lpDirectory = folder.empty() ? nullptr : folder.c_str();
    info.nShow = spec.hidden ? SW_HIDE : SW_SHOWNORMAL;
    const BOOL started = ShellExecuteExW(&info);
    // Read before CoUninitialize, which may overwrite the last error.
    const DWORD error = GetLastError();
    // S_FALSE, for a thread already initialized the same way, counts as success and needs its
    // matching call too. A thread in another kind of apartment gives a failure, which must not be
    // balanced.
    if (SUCCEEDED(com)) CoUninitialize();
    if (!started) windows::ThrowSystemError(error, spec.program);
    // The shell can succeed without starting a process, for instance by handing a document to a
    // running program. That counts as a failure here.
    if (info.hProcess == nullptr) {
        throw PlatformError("Aucun processus démarré : " + windows::Narrow(program), ERROR_INVALID_HANDLE);
    }
    CloseHandle(info.hProcess);
}

}  // namespace norvale::platform
