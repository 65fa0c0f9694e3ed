#pragma once

namespace norvale::platform {

// What this process has used so far, for the benchmarks: processor time
// (user and system, milliseconds) and the memory resident right now (KiB).
// Windows: GetProcessTimes and the working set; Linux: getrusage and VmRSS.
// -1 when the system does not say.
double ProcessCpuMs();
long ResidentKb();

}  // namespace norvale::platform
