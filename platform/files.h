#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace norvale::platform {

// Every failure throws PlatformError carrying the platform's own message text
// followed by " : " and the path concerned.

// The whole file, or nothing when it does not exist; any other failure (no
// access, a folder, a file another program holds without sharing it) throws
// with the platform's text, as does a file longer than maxBytes. Windows:
// shares read, write and delete, so a writer that allows readers is never
// disturbed, and one that replaces the file while it is read is not refused.
std::optional<std::string> ReadFileIfPresent(const std::filesystem::path& file,
                                             std::size_t maxBytes = static_cast<std::size_t>(-1));

// Creates the file only if it does not exist (never truncates, even when
// another process races for it) and writes the content. Returns false when
// the file already existed. Windows: CREATE_NEW with read/write sharing;
// Linux: O_CREAT|O_EXCL.
bool CreateNewFile(const std::filesystem::path& file, std::string_view content);

// Replaces target by replacement in one operation, keeping the old target as
// backup (byte-identical; an existing backup file is replaced). The three paths
// must lie on one volume. Windows: ReplaceFileW; Linux: link() target to backup,
// then rename() replacement over target. When it fails the target is unchanged.
void ReplaceWithBackup(const std::filesystem::path& replacement, const std::filesystem::path& target,
                       const std::filesystem::path& backup);

// Atomically replaces target with content (temporary file in the same folder,
// flushed to disk, then renamed over the target): readers see the old or the
// new content, never a mix. An existing target keeps its permission bits (Linux).
void WriteFileAtomic(const std::filesystem::path& target, std::string_view content);

// Appends the bytes so that lines appended by several processes never
// interleave or overwrite each other (Linux: one O_APPEND write; Windows: one
// write under a lock); creates the file (not its folder) when missing.
void AppendToFile(const std::filesystem::path& file, std::string_view content);

// Moves a file by renaming it, in one operation that refuses an existing
// destination (of any kind, a dangling link included), so a file created
// there meanwhile by someone else is never replaced; within one volume.
// Windows: MoveFileExW without MOVEFILE_REPLACE_EXISTING; Linux: renameat2
// with RENAME_NOREPLACE, or link() then unlink() where the file system lacks it.
void MoveFileNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves a folder by renaming it; a move across volumes is an error, never a
// copy, and an existing destination is never replaced. Windows: refused for
// a file held by another program, it is tried again for a few seconds.
void MoveFolder(const std::filesystem::path& from, const std::filesystem::path& to);

// Deletes a tree, clearing read-only attributes (Windows) or adding the owner's
// write permission to folders (Linux) on the way; symbolic links and junctions
// are removed, never followed. No error when absent. Windows: an entry held
// by another program is tried again, a few seconds in all.
void DeleteTreeForced(const std::filesystem::path& path);

}  // namespace norvale::platform
