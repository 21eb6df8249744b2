// Holds the updater's single-instance lock until it is killed; says "held"
// on standard output once it has it.
#include "Platform.h"

#include <ace/Process_Mutex.h>
#include <cstdio>
#include <unistd.h>

int main()
{
    ACE_Process_Mutex lock(Platform::GetInstanceLockName().c_str());
    if (lock.tryacquire() != 0)
        return 1;
    std::printf("held\n");
    std::fflush(stdout);
    for (;;)
        ::pause();
}
