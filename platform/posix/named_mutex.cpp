#include "platform/named_mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/ascii.h"
#include "platform/known_folders.h"
#include "platform/platform_error.h"
#include "platform/posix/system_error.h"

namespace norvale::platform {

namespace {

// Without XDG_RUNTIME_DIR the locks live in a folder of this user under /tmp.
// It must really be ours and private: a folder planted there by someone else
// would let them hold our locks or redirect the lock files.
std::filesystem::path PrivateTmpFolder() {
    std::filesystem::path folder = "/tmp/norvale-" + std::to_string(geteuid());
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) posix::ThrowErrno(errno, folder);
    struct stat info {};
    if (lstat(folder.c_str(), &info) != 0) posix::ThrowErrno(errno, folder);
    if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid() || (info.st_mode & 077) != 0) {
        throw PlatformError("Dossier de verrous non privé : " + folder.string(), EPERM);
    }
    return folder;
}

std::string LockFileName(std::string_view name) {
    constexpr std::string_view kLocal = "Local\\";
    if (AsciiStartsWithIgnoreCase(name, kLocal)) {
        name.remove_prefix(kLocal.size());
    }
    std::string file(name);
    if (file.empty() || file == "." || file == "..") {
        throw PlatformError("Nom de verrou invalide : " + std::string(name), EINVAL);
    }
    for (char& c : file) {
        if (c == '/' || c == '\\' || c == '\0') c = '_';
    }
    return file + ".lock";
}

class FlockMutex final : public NamedMutex {
public:
    explicit FlockMutex(int fd) : fd_(fd) {}
    ~FlockMutex() override { Release(); }
    FlockMutex(const FlockMutex&) = delete;
    FlockMutex& operator=(const FlockMutex&) = delete;

    void Release() override {
        if (fd_ < 0) return;
        // The lock file stays: removing it would let a waiter lock an unlinked file
        // while a newcomer locks a fresh one.
        flock(fd_, LOCK_UN);
        close(fd_);
        fd_ = -1;
    }
    bool Held() const override { return fd_ >= 0; }

private:
    int fd_;
};

}  // namespace

std::unique_ptr<NamedMutex> NamedMutex::TryAcquire(std::string_view name) {
    const std::string fileName = LockFileName(name);
    const std::optional<std::filesystem::path> runtime = RuntimeFolder();
    const std::filesystem::path file = (runtime ? *runtime : PrivateTmpFolder()) / fileName;

    // O_CLOEXEC: a child started while we hold the lock must not keep it alive.
    const int fd =
        posix::RetryOnInterrupt([&] { return open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600); });
    if (fd < 0) posix::ThrowErrno(errno, file);
    // flock locks belong to the open file description, so a second object in this
    // process is refused like another process.
    if (posix::RetryOnInterrupt([&] { return flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
        const int error = errno;
        close(fd);
        if (error == EWOULDBLOCK) return nullptr;
        posix::ThrowErrno(error, file);
    }
    return std::make_unique<FlockMutex>(fd);
}

}  // namespace norvale::platform
