/*
 * Reports this process's CPU time and resident memory, with -1 when a figure cannot be obtained.
 */
#include "platform/process_usage.h"

#include <sys/resource.h>

#include <fstream>
#include <string>

namespace norvale::platform {

double ProcessCpuMs() {
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0) return -1;
    // User and system time are summed: 1 s plus 250000 us gives 1250 ms.
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

long ResidentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // stol skips the padding and stops before the unit.
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

}  // namespace norvale::platform
