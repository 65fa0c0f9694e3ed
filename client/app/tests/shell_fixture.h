#pragma once

#include <QString>
#include <filesystem>

// A private copy of the built install tree, so a test can break its layout
// file or remove a picture without touching the build.
class InstallCopy {
public:
    InstallCopy();
    ~InstallCopy();
    InstallCopy(const InstallCopy&) = delete;
    InstallCopy& operator=(const InstallCopy&) = delete;

    const std::filesystem::path& Root() const { return root_; }
    std::filesystem::path Layout() const { return root_ / "Programme" / "Fenetre.ui"; }
    // Replaces the first occurrence of `from` in the layout file (it must be there).
    void EditLayout(const std::string& from, const std::string& to) const;
    std::string ReadFile(const std::filesystem::path& relative) const;

private:
    std::filesystem::path root_;
};
