#include "platform/files.h"

#include <windows.h>

#include <string>

#include "common/guid.h"
#include "platform/path_text.h"
#include "platform/windows/system_error.h"

namespace norvale::platform {

namespace {

// A file replaced while another program holds it open (a writer replacing
// what a reader holds, or a reader opening what is being replaced) is tried
// again for a short while: each holds it only as long as one read takes.
constexpr int kReplaceAttempts = 100;  // half a second in all
constexpr int kOpenAttempts = 20;
constexpr DWORD kReplaceRetryMilliseconds = 5;

// A folder move or a deletion refused because another program holds a file
// (an antivirus scanning it, Explorer showing it, a file pending deletion
// that someone still has open) is tried again, a few seconds in all for the
// whole operation: such holds last moments, and anything longer is reported.
constexpr ULONGLONG kHeldPatienceMilliseconds = 4000;
constexpr DWORD kHeldRetryMilliseconds = 50;

bool IsHeld(DWORD error) {
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
           error == ERROR_DIR_NOT_EMPTY;
}

// Runs attempt until it succeeds, fails otherwise than by a hold, or the
// deadline passes; returns 0 or the last error.
template <typename Attempt>
DWORD WhileHeld(ULONGLONG deadline, Attempt attempt) {
    for (;;) {
        if (attempt()) return ERROR_SUCCESS;
        const DWORD error = GetLastError();
        if (!IsHeld(error) || GetTickCount64() >= deadline) return error;
        Sleep(kHeldRetryMilliseconds);
    }
}

// Writes everything; returns 0 or the Win32 error.
DWORD WriteAll(HANDLE file, std::string_view content) {
    while (!content.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file, content.data(), chunk, &written, nullptr)) return GetLastError();
        content.remove_prefix(written);
    }
    return ERROR_SUCCESS;
}

std::string Subject(const std::filesystem::path& from, const std::filesystem::path& to) {
    return PathToUtf8(from) + " -> " + PathToUtf8(to);
}

void DeleteTree(const std::filesystem::path& path, ULONGLONG deadline) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return;
        windows::ThrowSystemError(error, path);
    }
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    }
    const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // A junction or a folder symbolic link is removed as a link: what it points
    // to belongs to someone else.
    const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (folder && !link) {
        WIN32_FIND_DATAW entry{};
        HANDLE find =
            FindFirstFileExW((path / L"*").c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
        if (find == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            if (error != ERROR_FILE_NOT_FOUND) windows::ThrowSystemError(error, path);
        } else {
            do {
                const std::wstring name = entry.cFileName;
                if (name != L"." && name != L"..") {
                    try {
                        DeleteTree(path / name, deadline);
                    } catch (...) {
                        FindClose(find);
                        throw;
                    }
                }
            } while (FindNextFileW(find, &entry));
            FindClose(find);
        }
    }
    const DWORD error =
        WhileHeld(deadline, [&] { return folder ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str()); });
    if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
        windows::ThrowSystemError(error, path);
    }
}

}  // namespace

std::optional<std::string> ReadFileIfPresent(const std::filesystem::path& file, std::size_t maxBytes) {
    HANDLE handle = INVALID_HANDLE_VALUE;
    // A file being replaced by its writer cannot be opened for that moment.
    for (int attempt = 0;; ++attempt) {
        handle = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) break;
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::nullopt;
        if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || attempt >= kOpenAttempts) {
            windows::ThrowSystemError(error, file);
        }
        Sleep(kReplaceRetryMilliseconds);
    }
    std::string content;
    char buffer[16384];
    DWORD error = ERROR_SUCCESS;
    while (true) {
        DWORD read = 0;
        if (!ReadFile(handle, buffer, sizeof buffer, &read, nullptr)) {
            error = GetLastError();
            break;
        }
        if (read == 0) break;
        if (read > maxBytes - content.size()) {
            error = ERROR_FILE_TOO_LARGE;
            break;
        }
        content.append(buffer, read);
    }
    CloseHandle(handle);
    if (error != ERROR_SUCCESS) windows::ThrowSystemError(error, file);
    return content;
}

bool CreateNewFile(const std::filesystem::path& file, std::string_view content) {
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return false;
        windows::ThrowSystemError(error, file);
    }
    DWORD error = WriteAll(handle, content);
    if (!CloseHandle(handle) && error == ERROR_SUCCESS) error = GetLastError();
    if (error != ERROR_SUCCESS) {
        // The file is ours alone and incomplete: leaving it would pass for a good one.
        DeleteFileW(file.c_str());
        windows::ThrowSystemError(error, file);
    }
    return true;
}

void ReplaceWithBackup(const std::filesystem::path& replacement, const std::filesystem::path& target,
                       const std::filesystem::path& backup) {
    if (!ReplaceFileW(target.c_str(), replacement.c_str(), backup.c_str(), 0, nullptr, nullptr)) {
        windows::ThrowSystemError(GetLastError(), target);
    }
}

void WriteFileAtomic(const std::filesystem::path& target, std::string_view content) {
    std::filesystem::path temporary = target;
    temporary.replace_filename(L"." + target.filename().wstring() + L"." + windows::Widen(Guid::New().Compact()) +
                               L".tmp");
    HANDLE handle =
        CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) windows::ThrowSystemError(GetLastError(), temporary);
    DWORD error = WriteAll(handle, content);
    // Flushed before the rename: after a crash the target holds the old or the
    // new content, never an empty file.
    if (error == ERROR_SUCCESS && !FlushFileBuffers(handle)) error = GetLastError();
    if (!CloseHandle(handle) && error == ERROR_SUCCESS) error = GetLastError();
    // A file another program holds open cannot be replaced at that moment,
    // whatever it shares.
    for (int attempt = 0; error == ERROR_SUCCESS; ++attempt) {
        if (MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) break;
        const DWORD failure = GetLastError();
        if ((failure != ERROR_ACCESS_DENIED && failure != ERROR_SHARING_VIOLATION) || attempt >= kReplaceAttempts) {
            error = failure;
            break;
        }
        Sleep(kReplaceRetryMilliseconds);
    }
    if (error != ERROR_SUCCESS) {
        DeleteFileW(temporary.c_str());
        windows::ThrowSystemError(error, target);
    }
}

void AppendToFile(const std::filesystem::path& file, std::string_view content) {
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) windows::ThrowSystemError(GetLastError(), file);
    // Appends of several processes are serialised by a lock on a byte far past
    // any content (so readers are never refused): FILE_APPEND_DATA alone is
    // atomic on Windows but not under Wine, where lines were lost.
    OVERLAPPED region{};
    region.OffsetHigh = 0x7FFFFFFF;
    DWORD error = ERROR_SUCCESS;
    if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &region)) error = GetLastError();
    LARGE_INTEGER end{};
    if (error == ERROR_SUCCESS && !SetFilePointerEx(handle, end, nullptr, FILE_END)) error = GetLastError();
    if (error == ERROR_SUCCESS) error = WriteAll(handle, content);
    UnlockFileEx(handle, 0, 1, 0, &region);
    if (!CloseHandle(handle) && error == ERROR_SUCCESS) error = GetLastError();
    if (error != ERROR_SUCCESS) windows::ThrowSystemError(error, file);
}

void MoveFileNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Without MOVEFILE_REPLACE_EXISTING an existing destination gives ERROR_ALREADY_EXISTS.
    if (!MoveFileExW(from.c_str(), to.c_str(), 0)) windows::ThrowSystemError(GetLastError(), Subject(from, to));
}

void MoveFolder(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Without MOVEFILE_COPY_ALLOWED another volume gives ERROR_NOT_SAME_DEVICE,
    // and without MOVEFILE_REPLACE_EXISTING an existing destination is refused.
    const DWORD error = WhileHeld(GetTickCount64() + kHeldPatienceMilliseconds,
                                  [&] { return MoveFileExW(from.c_str(), to.c_str(), 0); });
    if (error != ERROR_SUCCESS) windows::ThrowSystemError(error, Subject(from, to));
}

void DeleteTreeForced(const std::filesystem::path& path) {
    DeleteTree(path, GetTickCount64() + kHeldPatienceMilliseconds);
}

}  // namespace norvale::platform
