/*
 * Terminates a process by pid with exit code 9 and waits up to ten seconds for its end, returning
 * silently when it cannot be opened.
 */
#include <windows.h>

#include "platform/tests/helper_process.h"

namespace norvale::platform::test {

void KillProcess(std::int64_t pid) {
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) return;
    TerminateProcess(process, 9);
    WaitForSingleObject(process, 10000);
    CloseHandle(process);
}

}  // namespace norvale::platform::test
