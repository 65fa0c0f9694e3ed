/*
 * Reports the current process's CPU time in milliseconds and its working set in units of 1024
 * bytes, with -1 when the system gives no answer.
 */
#include "platform/process_usage.h"

#include <windows.h>

#include <psapi.h>

namespace norvale::platform {

namespace {

double Milliseconds(const FILETIME& time) {
    ULARGE_INTEGER ticks;  // 100 ns units
    ticks.LowPart = time.dwLowDateTime;
    ticks.HighPart = time.dwHighDateTime;
    // One millisecond is 10,000 ticks, so 25,000 ticks give 2.5.
    return static_cast<double>(ticks.QuadPart) / 1e4;
}

}  // namespace

double ProcessCpuMs() {
    FILETIME created, ended, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user)) return -1;
    return Milliseconds(kernel) + Milliseconds(user);
}

long ResidentKb() {
    PROCESS_MEMORY_COUNTERS counters{};
    if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return -1;
    return static_cast<long>(counters.WorkingSetSize / 1024);
}

}  // namespace norvale::platform
