/*
 * Writes and reads shell link files through the COM shell link object. Both functions enter an
 * apartment, create the object, and then use its IPersistFile side to reach the disk. MakeLink
 * sets every property before saving and throws at the first failure. ReadLink loads first, returns
 * nothing if that fails, and afterwards tolerates single properties it cannot read.
 */
#include "platform/shortcut.h"

#include <windows.h>

#include <objbase.h>
#include <objidl.h>
#include <shlguid.h>
#include <shobjidl.h>

#include "platform/platform_error.h"
#include "platform/windows/system_error.h"

namespace norvale::platform {

namespace {

// The caller's apartment when it has one (the client's GUI thread is
// single-threaded, as the shell link object prefers); else one of our own.
class ComApartment {
public:
    ComApartment() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ~ComApartment() {
        // Only a successful initialization, S_FALSE included, is balanced. When the thread already
        // has another kind of apartment the call fails, and that apartment is used as it is.
        if (SUCCEEDED(result_)) CoUninitialize();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

private:
    HRESULT result_;
};

// Owns one COM reference and releases it on destruction. It cannot be copied, since a copy would
// release the same reference twice.
template <typename T>
class ComPtr {
public:
    ComPtr() = default;
    ~ComPtr() {
        if (pointer_ != nullptr) pointer_->Release();
    }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    T* operator->() const { return pointer_; }
    T* get() const { return pointer_; }
    // For calls that store a new reference here. The pointer must still be null, because an
    // earlier one would be overwritten without being released.
    void** out() { return reinterpret_cast<void**>(&pointer_); }

private:
    T* pointer_ = nullptr;
};

// The error names the link file, whichever step failed.
void Check(HRESULT result, const std::filesystem::path& link) {
    if (FAILED(result)) windows::ThrowSystemError(static_cast<unsigned long>(result), link);
}

}  // namespace

void MakeLink(const LinkSpec& spec) {
    // Declared first so that it is destroyed last: the COM pointers below must be released before
    // the apartment closes.
    ComApartment apartment;
    ComPtr<IShellLinkW> link;
    Check(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.out()), spec.link);
    Check(link->SetPath(spec.target.c_str()), spec.link);
    Check(link->SetArguments(windows::Widen(spec.arguments).c_str()), spec.link);
    Check(link->SetWorkingDirectory(spec.workingFolder.c_str()), spec.link);
    Check(link->SetIconLocation(spec.iconFile.c_str(), spec.iconIndex), spec.link);
    Check(link->SetDescription(windows::Widen(spec.description).c_str()), spec.link);
    ComPtr<IPersistFile> file;
    Check(link->QueryInterface(IID_IPersistFile, file.out()), spec.link);
    // Saving over an existing link replaces it.
    Check(file->Save(spec.link.c_str(), TRUE), spec.link);
}

std::optional<LinkSpec> ReadLink(const std::filesystem::path& path) {
    ComApartment apartment;
    ComPtr<IShellLinkW> link;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.out()))) {
        return std::nullopt;
    }
    ComPtr<IPersistFile> file;
    if (FAILED(link->QueryInterface(IID_IPersistFile, file.out()))) return std::nullopt;
    if (FAILED(file->Load(path.c_str(), STGM_READ))) return std::nullopt;

    LinkSpec spec;
    spec.link = path;
    // One buffer serves all the properties. It is sized for the longest, arguments and
    // description; the paths use only its first MAX_PATH characters.
    wchar_t buffer[INFOTIPSIZE + 1] = {};
    // SLGP_RAWPATH returns the path as stored, with environment variables unexpanded.
    if (SUCCEEDED(link->GetPath(buffer, MAX_PATH, nullptr, SLGP_RAWPATH))) spec.target = buffer;
    // Cleared before each call, so a getter that succeeds without writing cannot pass on the
    // previous property's text.
    buffer[0] = L'\0';
    if (SUCCEEDED(link->GetArguments(buffer, INFOTIPSIZE))) spec.arguments = windows::Narrow(buffer);
    buffer[0] = L'\0';
    if (SUCCEEDED(link->GetWorkingDirectory(buffer, MAX_PATH))) spec.workingFolder = buffer;
    buffer[0] = L'\0';
    int index = 0;
    if (SUCCEEDED(link->GetIconLocation(buffer, MAX_PATH, &index))) {
        spec.iconFile = buffer;
        spec.iconIndex = index;
    }
    buffer[0] = L'\0';
    if (SUCCEEDED(link->GetDescription(buffer, INFOTIPSIZE))) spec.description = windows::Narrow(buffer);
    return spec;
}

}  // namespace norvale::platform
