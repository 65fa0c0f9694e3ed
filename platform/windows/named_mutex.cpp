#include "platform/named_mutex.h"

#include <windows.h>

#include <mutex>
#include <set>

#include "platform/platform_error.h"
#include "platform/windows/system_error.h"

namespace norvale::platform {

namespace {

// A Windows mutex is recursive for its owning thread: without this list a
// second object in the same thread would "take" the lock it already holds.
std::mutex heldMutex;
std::set<std::wstring>& HeldNames() {
    static std::set<std::wstring> names;
    return names;
}

class Win32Mutex final : public NamedMutex {
public:
    Win32Mutex(HANDLE handle, std::wstring name) : handle_(handle), name_(std::move(name)) {}
    ~Win32Mutex() override { Release(); }
    Win32Mutex(const Win32Mutex&) = delete;
    Win32Mutex& operator=(const Win32Mutex&) = delete;

    void Release() override {
        if (handle_ == nullptr) return;
        ReleaseMutex(handle_);  // fails only off the owning thread; closing then abandons it
        CloseHandle(handle_);
        handle_ = nullptr;
        std::lock_guard lock(heldMutex);
        HeldNames().erase(name_);
    }
    bool Held() const override { return handle_ != nullptr; }

private:
    HANDLE handle_;
    std::wstring name_;
};

}  // namespace

std::unique_ptr<NamedMutex> NamedMutex::TryAcquire(std::string_view name) {
    const std::wstring wideName = windows::Widen(name);
    if (wideName.empty()) throw PlatformError("Nom de verrou invalide : " + std::string(name), ERROR_INVALID_NAME);

    std::lock_guard lock(heldMutex);
    if (HeldNames().count(wideName) != 0) return nullptr;

    // Opened or created without being owned, then taken with a zero wait.
    HANDLE handle = CreateMutexW(nullptr, FALSE, wideName.c_str());
    if (handle == nullptr && GetLastError() == ERROR_ACCESS_DENIED) {
        // Created by another program with a narrower access list: waiting and
        // releasing are all we need.
        handle = OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, wideName.c_str());
    }
    if (handle == nullptr) windows::ThrowSystemError(GetLastError(), name);

    const DWORD result = WaitForSingleObject(handle, 0);
    if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) {
        // Abandoned: its owner died holding it; it is ours now.
        HeldNames().insert(wideName);
        return std::make_unique<Win32Mutex>(handle, wideName);
    }
    const DWORD error = GetLastError();
    CloseHandle(handle);
    if (result == WAIT_TIMEOUT) return nullptr;
    windows::ThrowSystemError(error, name);
}

}  // namespace norvale::platform
