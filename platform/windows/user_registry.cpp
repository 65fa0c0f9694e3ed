/*
 * Reads, writes and deletes text values under HKEY_CURRENT_USER through the wide-character Win32
 * registry calls. Reading, writing and deleting a value each open the key with only the access
 * right they need, and the handle closes on leaving the method, by return or by exception. A key
 * or value that does not exist is an ordinary answer for reads and deletions; other failures are
 * thrown with the registry path in the message. The registry object holds no state of its own, so
 * one shared instance serves the whole process.
 */
#include "platform/user_registry.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/windows/system_error.h"

namespace norvale::platform {

namespace {

// Owns one registry handle and closes it on every way out, a throw included. Copying is deleted
// because two owners would close the same handle twice.
class Key {
public:
    explicit Key(HKEY key = nullptr) : key_(key) {}
    ~Key() {
        if (key_ != nullptr) RegCloseKey(key_);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    // For the API to fill in. Use it on an empty Key only: a handle already held would be
    // overwritten without being closed.
    HKEY* out() { return &key_; }
    HKEY get() const { return key_; }

private:
    HKEY key_;
};

bool Missing(LSTATUS status) { return status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND; }

// Names the place for error messages: key "Software\\A" with name "B" gives
// "HKEY_CURRENT_USER\Software\A (B)". An empty name drops the brackets, which is how failures on
// the key itself are reported.
std::string Subject(std::string_view key, std::string_view name) {
    std::string subject = "HKEY_CURRENT_USER\\" + std::string(key);
    if (!name.empty()) subject += " (" + std::string(name) + ")";
    return subject;
}

// Data of any type, read back as the text the callers test.
std::string ValueText(DWORD type, const std::vector<BYTE>& data) {
    if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
        // The registry counts bytes, not characters; the division drops an odd byte at the end.
        std::wstring text(reinterpret_cast<const wchar_t*>(data.data()), data.size() / sizeof(wchar_t));
        // Stored strings usually end with a NUL (REG_MULTI_SZ with two): not part of the value.
        while (!text.empty() && text.back() == L'\0') text.pop_back();
        // The NULs still left separate the strings of the list, so "a\0b\0\0" comes out as "a\nb".
        if (type == REG_MULTI_SZ) {
            for (wchar_t& c : text) {
                if (c == L'\0') c = L'\n';
            }
        }
        return windows::Narrow(text);
    }
    // A number stored with an unexpected length fails this test and ends up as hexadecimal below,
    // so memcpy never reads past the data.
    if (type == REG_DWORD && data.size() == sizeof(DWORD)) {
        DWORD value = 0;
        std::memcpy(&value, data.data(), sizeof value);
        return std::to_string(value);
    }
    if (type == REG_QWORD && data.size() == sizeof(ULONGLONG)) {
        ULONGLONG value = 0;
        std::memcpy(&value, data.data(), sizeof value);
        return std::to_string(value);
    }
    std::string hex;
    for (BYTE b : data) {
        // Two digits and the NUL that snprintf adds. The bytes 0A FF become "0aff"; no data gives
        // an empty text.
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", b);
        hex += digits;
    }
    return hex;
}

class Win32Registry final : public UserRegistry {
public:
    std::optional<std::string> ReadString(std::string_view key, std::string_view name) override {
        Key opened;
        const std::wstring wideKey = windows::Widen(key);
        LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, wideKey.c_str(), 0, KEY_QUERY_VALUE, opened.out());
        if (Missing(status)) return std::nullopt;
        if (status != ERROR_SUCCESS) windows::ThrowSystemError(static_cast<unsigned long>(status), Subject(key, ""));
        const std::wstring wideName = windows::Widen(name);
        std::vector<BYTE> data;
        DWORD type = 0;
        // The first pass has no buffer and only learns the size; the next one reads. For 10 bytes
        // of data, the buffer becomes 12, the second call reports 10 and the result is cut to 10.
        // If the value grows between two calls, ERROR_MORE_DATA brings the new size and another
        // pass. An empty value leaves on the first pass.
        while (true) {
            DWORD size = static_cast<DWORD>(data.size());
            status = RegQueryValueExW(opened.get(), wideName.c_str(), nullptr, &type,
                                      data.empty() ? nullptr : data.data(), &size);
            if (Missing(status)) return std::nullopt;
            if (status == ERROR_MORE_DATA || (status == ERROR_SUCCESS && data.empty() && size > 0)) {
                data.resize(size + sizeof(wchar_t));
                continue;
            }
            if (status != ERROR_SUCCESS) {
                windows::ThrowSystemError(static_cast<unsigned long>(status), Subject(key, name));
            }
            // Cuts off the spare room, which would otherwise be taken for part of the value.
            data.resize(size);
            return ValueText(type, data);
        }
    }

    void WriteString(std::string_view key, std::string_view name, std::string_view value) override {
        Key opened;
        const std::wstring wideKey = windows::Widen(key);
        // Opens the key if it exists, otherwise creates it along with any missing parents.
        LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, wideKey.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                         opened.out(), nullptr);
        if (status != ERROR_SUCCESS) windows::ThrowSystemError(static_cast<unsigned long>(status), Subject(key, ""));
        const std::wstring wideName = windows::Widen(name);
        const std::wstring text = windows::Widen(value);
        // The size is in bytes and must include the ending NUL: "ab" is stored as (2 + 1) * 2 = 6
        // bytes.
        status = RegSetValueExW(opened.get(), wideName.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
        if (status != ERROR_SUCCESS) windows::ThrowSystemError(static_cast<unsigned long>(status), Subject(key, name));
    }

    void DeleteValue(std::string_view key, std::string_view name) override {
        Key opened;
        const std::wstring wideKey = windows::Widen(key);
        LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, wideKey.c_str(), 0, KEY_SET_VALUE, opened.out());
        if (Missing(status)) return;
        if (status != ERROR_SUCCESS) windows::ThrowSystemError(static_cast<unsigned long>(status), Subject(key, ""));
        status = RegDeleteValueW(opened.get(), windows::Widen(name).c_str());
        // A value already gone counts as deleted, so the call can be repeated.
        if (status != ERROR_SUCCESS && !Missing(status)) {
            windows::ThrowSystemError(static_cast<unsigned long>(status), Subject(key, name));
        }
    }

    void DeleteKey(std::string_view key) override {
        const std::wstring wideKey = windows::Widen(key);
        // RegDeleteTreeW removes the key itself too when given its name.
        const LSTATUS status = RegDeleteTreeW(HKEY_CURRENT_USER, wideKey.c_str());
        if (status != ERROR_SUCCESS && !Missing(status)) {
            windows::ThrowSystemError(static_cast<unsigned long>(status), Subject(key, ""));
        }
    }
};

}  // namespace

// Built on the first call, which C++ makes safe between threads; the reference stays valid until
// the process exits.
UserRegistry& SystemRegistry() {
    static Win32Registry registry;
    return registry;
}

}  // namespace norvale::platform
