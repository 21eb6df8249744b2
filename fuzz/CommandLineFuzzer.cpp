// Start-up's reading of the command line: CommandLine::Parse on
// arguments made from arbitrary bytes (split at NUL bytes), then the choice
// of Install mode. Nothing is started.
#include "FuzzSupport.h"
#include "CommandLine.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
constexpr size_t kMaxArguments = 8;

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "command line: %s\n", what);
    std::abort();
}

bool LooksLikeOption(const wxString& arg)
{
    return arg.length() > 1 && arg[0] == '-';
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz::InitWx();
    // wxCmdLineParser asks for the last character of an empty option name
    // when "--" is followed by a character that cannot start one ("--=x");
    // the parse still fails, as it must (see tests/EmptyLongOptionTest.cpp).
    Fuzz::TolerateAssertIn("Last");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<wxString> args = Fuzz::SplitTexts(data, size, kMaxArguments);
    // An argument ends at its first NUL, as in a real argv.
    args.back() = args.back().BeforeFirst(wxUniChar(0));
    args.insert(args.begin(), "/opt/tarnwick/tarnwick-updater");

    const wxArrayString params = CommandLine::Parse(args);
    if (params.size() > args.size() - 1)
        Fail("more parameters than arguments");
    bool plain = true;
    for (size_t i = 1; i < args.size(); ++i)
        plain = plain && !LooksLikeOption(args[i]) && args[i] != "-";
    if (plain)
    {
        // Without anything option-like, the parameters are the arguments.
        if (params.size() != args.size() - 1)
            Fail("plain arguments lost");
        for (size_t i = 0; i < params.size(); ++i)
        {
            if (params[i] != args[i + 1])
                Fail("plain argument changed");
        }
    }

    // Start-up's choice: Install mode exactly when the first parameter is
    // "Install"; forced only with a third parameter.
    wxString path;
    bool forced = false;
    const bool install = CommandLine::GetInstallRequest(params, path, forced);
    if (install != (!params.empty() && params[0] == "Install"))
        Fail("Install mode chosen wrongly");
    if (forced && (!install || params.size() < 3))
        Fail("force without a third parameter");
    (void)path.mb_str();
    return 0;
}
