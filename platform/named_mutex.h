#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace norvale::platform {

// A named, per-user lock such as "Local\NorvaleSyncUnique". A lock whose owner
// died counts as free (Windows: abandoned mutex taken; Linux: flock released by
// the kernel). Released when the object is destroyed or Release() is called.
class NamedMutex {
public:
    virtual ~NamedMutex() = default;
    virtual void Release() = 0;
    virtual bool Held() const = 0;

    // Try-acquire without waiting: the held lock, or nullptr when another
    // process (or another object in this one) holds it. Throws PlatformError
    // when the lock cannot be created at all.
    static std::unique_ptr<NamedMutex> TryAcquire(std::string_view name);
};

}  // namespace norvale::platform
