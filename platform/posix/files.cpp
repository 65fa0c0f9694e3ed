/*
 * Carries out the file operations on POSIX calls: whole reads, replacements that appear in one
 * step, moves that refuse an existing destination, and deletion of trees. Replaced content is
 * first written under a temporary name beside the target and then renamed over it, so a reader
 * sees the old file or the new one. Failures end in ThrowErrno; the errno value is saved before
 * any close() or unlink() done as cleanup, since those calls may change it. Descriptors are opened
 * with O_CLOEXEC so that programs started meanwhile do not inherit them.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "common/guid.h"
#include "platform/posix/file_io.h"
#include "platform/posix/system_error.h"

namespace norvale::platform {

namespace posix {

// write() may take fewer bytes than offered, so the part written is cut off and the rest offered
// again. Empty content makes no call and returns 0.
int WriteAll(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t n = RetryOnInterrupt([&] { return write(fd, content.data(), content.size()); });
        if (n < 0) return errno;
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

std::optional<std::string> ReadTextFile(const std::filesystem::path& file, std::size_t maxBytes) {
    const int fd = RetryOnInterrupt([&] { return open(file.c_str(), O_RDONLY | O_CLOEXEC); });
    if (fd < 0) {
        // ENOTDIR means that a parent in the path is not a folder, so the file cannot exist
        // either; both count as absent.
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        ThrowErrno(errno, file);
    }
    std::string text;
    char buffer[16384];
    while (true) {
        const ssize_t n = RetryOnInterrupt([&] { return read(fd, buffer, sizeof buffer); });
        if (n < 0) {
            const int error = errno;
            close(fd);
            ThrowErrno(error, file);
        }
        if (n == 0) break;
        // Written as a subtraction because text.size() never exceeds maxBytes, while a sum could
        // overflow with the default maximum. With maxBytes 20000 and 16384 bytes read, 3616 more
        // are accepted and 3617 give EFBIG.
        if (static_cast<std::size_t>(n) > maxBytes - text.size()) {
            close(fd);
            ThrowErrno(EFBIG, file);
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return text;
}

void WriteFileAtomicWithMode(const std::filesystem::path& target, std::string_view content,
                             std::optional<mode_t> mode) {
    struct stat existing {};
    // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits.
    // Without a target, mode stays empty and the bits from open() stand.
    if (!mode && stat(target.c_str(), &existing) == 0) mode = existing.st_mode & 07777;

    std::filesystem::path temporary = target;
    // In the target's own folder, because rename() cannot cross file systems. The GUID keeps
    // concurrent writers apart, and O_EXCL refuses a name already taken.
    temporary.replace_filename("." + target.filename().string() + "." + Guid::New().Compact() + ".tmp");
    const int fd = RetryOnInterrupt(
        [&] { return open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666); });
    if (fd < 0) ThrowErrno(errno, temporary);
    int error = WriteAll(fd, content);
    // fchmod() is needed because the umask cuts down the mode given to open() but not this one.
    if (error == 0 && mode && fchmod(fd, *mode) != 0) error = errno;
    // Flushed before the rename: after a crash the target holds the old or the
    // new content, never an empty file.
    if (error == 0 && fsync(fd) != 0) error = errno;
    // close() can still report a failed write, so it is checked, but it must not hide an earlier
    // error.
    if (close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && rename(temporary.c_str(), target.c_str()) != 0) error = errno;
    if (error != 0) {
        unlink(temporary.c_str());
        ThrowErrno(error, target);
    }
    // Flushing the folder makes the rename itself last through a crash. A failure here is ignored:
    // the new content is already in place.
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    const int dirFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
}

}  // namespace posix

namespace {

void DeleteTree(const std::filesystem::path& path) {
    struct stat info {};
    // lstat() looks at a symbolic link itself, so a link to a folder is unlinked below and the
    // folder it points to is left alone.
    if (lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return;
        posix::ThrowErrno(errno, path);
    }
    if (S_ISDIR(info.st_mode)) {
        // A folder without write (or search) permission keeps its entries: the
        // owner may change that, as clearing a read-only attribute on Windows.
        if ((info.st_mode & S_IRWXU) != S_IRWXU && info.st_uid == geteuid()) {
            chmod(path.c_str(), (info.st_mode & 07777) | S_IRWXU);
        }
        DIR* dir = opendir(path.c_str());
        if (dir == nullptr) posix::ThrowErrno(errno, path);
        // The names are collected and the folder closed before descending: a deep tree then holds
        // no chain of open descriptors, and the listing is not read while its entries vanish.
        std::vector<std::string> names;
        while (const dirent* entry = readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
                names.emplace_back(entry->d_name);
            }
        }
        closedir(dir);
        for (const std::string& name : names) DeleteTree(path / name);
        // ENOENT means something else deleted it first, which is the wanted result.
        if (rmdir(path.c_str()) != 0 && errno != ENOENT) posix::ThrowErrno(errno, path);
    } else if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        posix::ThrowErrno(errno, path);
    }
}

}  // namespace

std::optional<std::string> ReadFileIfPresent(const std::filesystem::path& file, std::size_t maxBytes) {
    return posix::ReadTextFile(file, maxBytes);
}

// O_EXCL makes the test and the creation one step: of two callers racing for a name, one gets true
// and the other false.
bool CreateNewFile(const std::filesystem::path& file, std::string_view content) {
    const int fd =
        posix::RetryOnInterrupt([&] { return open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666); });
    if (fd < 0) {
        if (errno == EEXIST) return false;
        posix::ThrowErrno(errno, file);
    }
    int error = posix::WriteAll(fd, content);
    if (close(fd) != 0 && error == 0) error = errno;
    if (error != 0) {
        // The file is ours alone and incomplete: leaving it would pass for a good one.
        unlink(file.c_str());
        posix::ThrowErrno(error, file);
    }
    return true;
}

// The old content gets the backup as a second name through a hard link before the replacement is
// renamed over the target. The target name therefore exists at every moment, and nothing is
// copied; all three paths must be on one file system.
void ReplaceWithBackup(const std::filesystem::path& replacement, const std::filesystem::path& target,
                       const std::filesystem::path& backup) {
    struct stat info {};
    // Checked first, so that a missing replacement fails before any backup is touched.
    if (stat(replacement.c_str(), &info) != 0) posix::ThrowErrno(errno, replacement);
    bool backupCreated = true;
    if (link(target.c_str(), backup.c_str()) != 0) {
        if (errno != EEXIST) posix::ThrowErrno(errno, target);
        // An older backup of that name is replaced, in one rename as well.
        backupCreated = false;
        std::filesystem::path temporary = backup;
        temporary.replace_filename("." + backup.filename().string() + "." + Guid::New().Compact() + ".tmp");
        if (link(target.c_str(), temporary.c_str()) != 0) posix::ThrowErrno(errno, target);
        if (rename(temporary.c_str(), backup.c_str()) != 0) {
            const int error = errno;
            unlink(temporary.c_str());
            posix::ThrowErrno(error, backup);
        }
    }
    if (rename(replacement.c_str(), target.c_str()) != 0) {
        const int error = errno;
        // Undone only when the backup name was free before this call; otherwise the backup stays,
        // holding the target's content.
        if (backupCreated) unlink(backup.c_str());
        posix::ThrowErrno(error, target);
    }
}

void WriteFileAtomic(const std::filesystem::path& target, std::string_view content) {
    posix::WriteFileAtomicWithMode(target, content, std::nullopt);
}

void AppendToFile(const std::filesystem::path& file, std::string_view content) {
    const int fd =
        posix::RetryOnInterrupt([&] { return open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666); });
    if (fd < 0) posix::ThrowErrno(errno, file);
    // One write() with O_APPEND: lines of concurrent writers never interleave.
    int error = posix::WriteAll(fd, content);
    if (close(fd) != 0 && error == 0) error = errno;
    if (error != 0) posix::ThrowErrno(error, file);
}

void MoveFileNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
    int error = errno;
    // EINVAL comes from a file system that does not know the flag, ENOSYS from a kernel without
    // the call. Other errors, such as EEXIST, are final.
    if (error == EINVAL || error == ENOSYS) {
        // File systems without RENAME_NOREPLACE: link() refuses an existing
        // destination just as atomically; the source name goes afterwards.
        if (link(from.c_str(), to.c_str()) == 0) {
            if (unlink(from.c_str()) == 0) return;
            error = errno;
            // The source could not be removed, so the new name is taken back rather than leaving
            // the file under two names.
            unlink(to.c_str());
        } else {
            error = errno;
        }
    }
    posix::ThrowErrno(error, from.string() + " -> " + to.string());
}

void MoveFolder(const std::filesystem::path& from, const std::filesystem::path& to) {
    // renameat2 refuses an existing destination (rename() would replace an empty
    // folder) and, like rename(), never copies across file systems (EXDEV).
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
    int error = errno;
    if (error == EINVAL || error == ENOSYS) {
        // File systems without RENAME_NOREPLACE.
        struct stat info {};
        // lstat() also sees a dangling symbolic link, so that counts as an existing destination
        // too.
        if (lstat(to.c_str(), &info) == 0) {
            error = EEXIST;
        } else if (rename(from.c_str(), to.c_str()) == 0) {
            return;
        } else {
            error = errno;
        }
    }
    posix::ThrowErrno(error, from.string() + " -> " + to.string());
}

void DeleteTreeForced(const std::filesystem::path& path) { DeleteTree(path); }

}  // namespace norvale::platform
