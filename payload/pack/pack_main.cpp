// norvale_pack: writes the payload archive and its manifest from a list of
// "name<TAB>file<TAB>x|-" lines (x: a program). Run by the build.
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "payload/archive/payload_archive.h"
#include "platform/environment.h"
#include "platform/files.h"

int main(int argc, char** argv) {
    using namespace norvale;
    // --level N: a faster deflate for builds that only tests install.
    int level = 9;
    if (argc == 6 && std::string(argv[1]) == "--level") {
        level = std::atoi(argv[2]);
        argv += 2;
        argc -= 2;
    }
    if (argc != 4) {
        std::cerr << "usage: norvale_pack [--level N] LIST ARCHIVE MANIFEST\n";
        return 2;
    }
    // ZIP stores local times: the same time everywhere keeps the bytes equal.
    platform::SetEnvironmentValue("TZ", std::string("UTC"));
    tzset();
    try {
        std::ifstream list(argv[1]);
        if (!list) throw payload::PayloadError(std::string("liste illisible : ") + argv[1]);
        std::vector<payload::PackEntry> entries;
        std::string line;
        while (std::getline(list, line)) {
            if (line.empty()) continue;
            const std::size_t first = line.find('\t');
            const std::size_t second = line.find('\t', first + 1);
            if (first == std::string::npos || second == std::string::npos) {
                throw payload::PayloadError("ligne de liste illisible : " + line);
            }
            entries.push_back(
                {line.substr(0, first), line.substr(first + 1, second - first - 1), line.substr(second + 1) == "x"});
        }
        const payload::Manifest manifest = payload::WriteArchive(argv[2], entries, level);
        platform::WriteFileAtomic(argv[3], payload::FormatManifest(manifest));
    } catch (const std::exception& error) {
        std::cerr << "norvale_pack: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
