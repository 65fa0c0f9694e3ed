/*
 * Ends a process with SIGKILL, which it can neither catch nor ignore.
 */
#include <signal.h>

#include "platform/tests/helper_process.h"

namespace norvale::platform::test {

void KillProcess(std::int64_t pid) { kill(static_cast<pid_t>(pid), SIGKILL); }

}  // namespace norvale::platform::test
