#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace norvale::platform {

// A named, per-user lock such as "Local\NorvaleSyncUnique". A lock whose owner
// died counts as free (Windows: abandoned mutex taken; Linux: flock released by
// the kernel). Released when the object is destroyed or Release() is called.
//
// Windows: a CreateMutexW mutex of that exact name, so other programs that use
// the name exclude each other with ours. It belongs to the thread that took it:
// release it (or destroy the object) on that thread; a thread that ends holding
// it leaves it abandoned, which the next taker counts as free.
// Linux: flock on "<runtime folder>/<name without "Local\">.lock", the runtime
// folder being $XDG_RUNTIME_DIR or else a private 0700 folder /tmp/norvale-<uid>.
// The lock is never inherited by child processes.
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
