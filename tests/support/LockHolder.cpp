// Holds the updater's single-instance lock of the home folder given as the
// argument ($HOME without one) until it is killed; says "held" on standard
// output once it has it, ends with 1 when it cannot take it.
#include "FolderSetting.h"
#include "InstanceLock.h"
#include "Platform.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <wx/utils.h>

int main(int argc, char** argv)
{
    // The home as an argument, not in the environment: tests look for
    // processes left behind by the HOME of their run.
    const wxString home = argc > 1 ? wxString(argv[1]) : wxGetHomeDir();
    CFolderSetting folders;
    folders.Init(argv[0], Platform::GetOsMajorVersion(), home);
    if (!folders.CreateFolder())
        return 1;
    CInstanceLock lock;
    const wxString path = folders.GetUpdateFolder() + CInstanceLock::FILE_NAME;
    if (!lock.TryAcquire(std::string(path.fn_str())))
        return 1;
    std::printf("held\n");
    std::fflush(stdout);
    for (;;)
        ::pause();
}
