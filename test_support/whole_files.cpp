/*
 * Reads and writes whole files in binary mode, so that bytes, line ends included, pass through
 * unchanged.
 */
#include "test_support/whole_files.h"

#include <array>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace norvale::test_support {

std::optional<std::string> ReadWholeFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    // In blocks: the unoptimised test builds read payloads of megabytes.
    std::string content;
    std::array<char, 65536> block{};
    // The last block is usually short: read() then fails, but gcount() still tells what arrived.
    // 70000 bytes come as 65536 and 4464.
    while (in.read(block.data(), block.size()) || in.gcount() > 0) {
        content.append(block.data(), static_cast<std::size_t>(in.gcount()));
    }
    return content;
}

void WriteWholeFile(const std::filesystem::path& file, std::string_view content) {
    // A bare file name has no parent folder to create.
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Closing flushes the buffer, so a late write error shows in the check below.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::string WithoutCarriageReturns(std::string text) {
    std::erase(text, '\r');
    return text;
}

}  // namespace norvale::test_support
