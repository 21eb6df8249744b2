// GoogleTest entry with wxWidgets (base) initialised for the whole run.
#include <cstdlib>
#include <gtest/gtest.h>
#include <wx/init.h>

int main(int argc, char** argv)
{
    // Proxy settings of the environment would change what libcurl does.
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"})
        ::unsetenv(name);
    ::testing::InitGoogleTest(&argc, argv);
    wxInitializer wx;
    if (!wx.IsOk())
        return 1;
    return RUN_ALL_TESTS();
}
