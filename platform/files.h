#pragma once

#include <filesystem>
#include <string_view>

namespace norvale::platform {

// Creates the file only if it does not exist (never truncates, even when
// another process races for it) and writes the content. Returns false when
// the file already existed; throws PlatformError on any other failure.
bool CreateNewFile(const std::filesystem::path& file, std::string_view content);

// Replaces target by replacement in one operation, keeping the old target as
// backup (byte-identical). Throws PlatformError.
void ReplaceWithBackup(const std::filesystem::path& replacement, const std::filesystem::path& target,
                       const std::filesystem::path& backup);

// Atomically replaces target with content (temporary file in the same folder,
// then rename). Throws PlatformError.
void WriteFileAtomic(const std::filesystem::path& target, std::string_view content);

// Moves a folder by renaming it; a move across volumes is an error, never a
// copy. Throws PlatformError with the platform's message.
void MoveFolder(const std::filesystem::path& from, const std::filesystem::path& to);

// Deletes a tree, clearing read-only attributes on the way. Throws
// PlatformError with the platform's message; no error when absent.
void DeleteTreeForced(const std::filesystem::path& path);

}  // namespace norvale::platform
