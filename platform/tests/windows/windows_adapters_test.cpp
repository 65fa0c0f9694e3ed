/*
 * Checks the Windows adapters against the system itself: command lines are split again by
 * CommandLineToArgvW, registry values are written with the raw API and read through UserRegistry,
 * and a folder move is tried across volumes. Environment changes, the registry key and the scratch
 * folder last no longer than the test that makes them.
 */
#include <windows.h>

#include <gtest/gtest.h>
#include <shellapi.h>

#include "common/guid.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/platform_error.h"
#include "platform/user_registry.h"
#include "platform/windows/command_line.h"
#include "platform/windows/system_error.h"
#include "test_support/scoped_environment.h"
#include "test_support/scratch_folder.h"
#include "test_support/whole_files.h"

namespace norvale::platform {
namespace {

using test_support::ScopedEnvironment;

TEST(CommandLine, EveryArgumentReadsBackUnchanged) {
    // Blanks, quotes and backslashes in front of a quote are the hard cases. The last backslash of
    // "C:\dir with blank\" must be doubled inside quotes, or it would escape the closing one; two
    // backslashes and a quote have to be written as five backslashes and a quote. The empty
    // argument would vanish without quotes.
    const std::vector<std::wstring> arguments = {L"-NoLogo",
                                                 L"",
                                                 L"a b",
                                                 L"tab\there",
                                                 L"quote\"inside",
                                                 L"trailing\\",
                                                 L"C:\\dir with blank\\",
                                                 L"\\\\server\\share",
                                                 L"two\\\\\"x",
                                                 L"\"",
                                                 L"é’—…•"};
    const std::wstring line = windows::BuildCommandLine(L"C:\\Windows\\System32\\cmd.exe", arguments);
    int count = 0;
    wchar_t** words = CommandLineToArgvW(line.c_str(), &count);
    ASSERT_NE(words, nullptr);
    // The program is word 0, so eleven arguments give twelve words, and argument i is found at i +
    // 1.
    ASSERT_EQ(count, static_cast<int>(arguments.size()) + 1) << windows::Narrow(line);
    EXPECT_STREQ(words[0], L"C:\\Windows\\System32\\cmd.exe");
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        EXPECT_EQ(std::wstring(words[i + 1]), arguments[i]) << windows::Narrow(line);
    }
    // The array and its strings are one block, so a single LocalFree releases them all.
    LocalFree(words);
    EXPECT_EQ(windows::QuoteArgument(L"-MiseAJour"), L"-MiseAJour") << "plain words stay unquoted";
}

TEST(KnownFoldersWindows, EnvironmentFoldersAndTheShellsOwn) {
    {
        ScopedEnvironment local("LOCALAPPDATA", "C:\\Users\\Élise\\AppData\\Local");
        ASSERT_TRUE(LocalAppData().has_value());
        EXPECT_EQ(LocalAppData()->wstring(), L"C:\\Users\\Élise\\AppData\\Local");
    }
    // Empty and blank-only values count as not set. Both variables are restored at the end of a
    // round, before the next begins.
    for (const char* blank : {"", "  "}) {
        ScopedEnvironment local("LOCALAPPDATA", blank);
        EXPECT_FALSE(LocalAppData().has_value()) << "'" << blank << "'";
        ScopedEnvironment profile("USERPROFILE", blank);
        EXPECT_FALSE(UserProfile().has_value());
    }
    ASSERT_TRUE(StartMenuPrograms().has_value());
    EXPECT_EQ(StartMenuPrograms()->filename(), L"Programs");
    ASSERT_TRUE(TempFolder().has_value());
    EXPECT_TRUE(std::filesystem::is_directory(*TempFolder()));
    // The desktop folder is optional here: its absence is accepted, but a path that is returned
    // must exist.
    if (auto desktop = Desktop()) {
        EXPECT_TRUE(std::filesystem::is_directory(*desktop));
    }
}

TEST(RegistryWindows, ValuesOfOtherTypesReadAsText) {
    const std::string key = "Software\\NorvaleTest" + Guid::New().Compact();
    const std::wstring wideKey = windows::Widen(key);
    HKEY handle = nullptr;
    // The raw API is used because WriteString takes only text, while this test needs numbers,
    // bytes and expandable strings in the key.
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_CURRENT_USER, wideKey.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle, nullptr),
        ERROR_SUCCESS);
    const DWORD number = 1;
    const BYTE bytes[] = {0x0a, 0xff};
    RegSetValueExW(handle, L"NorvaleAlpha71", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
    RegSetValueExW(handle, L"Binary", 0, REG_BINARY, bytes, sizeof bytes);
    RegSetValueExW(handle, L"EmptyBinary", 0, REG_BINARY, nullptr, 0);
    // sizeof on a wide literal counts bytes and includes the closing NUL, which registry strings
    // are meant to be stored with.
    RegSetValueExW(handle, L"Expand", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(L"%SystemRoot%\\x"),
                   sizeof(L"%SystemRoot%\\x"));
    RegCloseKey(handle);

    UserRegistry& registry = SystemRegistry();
    EXPECT_EQ(registry.ReadString(key, "NorvaleAlpha71"), "1");
    // Two lowercase hex digits a byte with the leading zero kept: 0x0a and 0xff give 0aff.
    EXPECT_EQ(registry.ReadString(key, "Binary"), "0aff");
    EXPECT_EQ(registry.ReadString(key, "EmptyBinary"), "");
    EXPECT_EQ(registry.ReadString(key, "Expand"), "%SystemRoot%\\x") << "read as stored, not expanded";
    registry.DeleteKey(key);
    EXPECT_FALSE(registry.ReadString(key, "Binary").has_value());
}

TEST(FilesWindows, FolderMoveToAnotherVolumeFailsAndCopiesNothing) {
    // Under Wine, Z: is the Linux root and /dev/shm a memory file system: a
    // volume other than the one of the temporary folder.
    const std::filesystem::path otherVolume = L"Z:\\dev\\shm";
    std::error_code error;
    if (!std::filesystem::is_directory(otherVolume, error)) GTEST_SKIP() << "no second volume to move to";
    test_support::ScratchFolder scratch;
    const auto from = scratch.Path() / "app";
    std::filesystem::create_directories(from / "Programme");
    test_support::WriteWholeFile(from / "Programme" / "x", "x");
    const auto to = otherVolume / ("norvale-move-" + Guid::New().Compact());
    try {
        MoveFolder(from, to);
        // Reached only if the move went through: the target is removed before FAIL leaves the
        // test, so nothing stays behind on the other volume. FAIL returns instead of throwing, so
        // the handler below does not see it.
        DeleteTreeForced(to);
        FAIL() << "a move to another volume must not succeed";
    } catch (const PlatformError& failure) {
        EXPECT_EQ(failure.Code(), static_cast<long>(ERROR_NOT_SAME_DEVICE)) << failure.what();
    }
    // A refused move must leave both sides as they were: no partial target, and the source file
    // still with its content.
    EXPECT_FALSE(std::filesystem::exists(to));
    EXPECT_EQ(test_support::ReadWholeFile(from / "Programme" / "x"), "x");
}

TEST(SystemErrorWindows, TextComesFromTheSystem) {
    EXPECT_FALSE(windows::SystemErrorText(ERROR_ACCESS_DENIED).empty());
    // System messages usually end in a full stop, which SystemErrorText is expected to drop.
    EXPECT_NE(windows::SystemErrorText(ERROR_ACCESS_DENIED).back(), '.');
}

}  // namespace
}  // namespace norvale::platform
