/*
 * Turns the program's arguments into a list of positional parameters, recognises an Install
 * request among them, and checks that wx's converted argv still matches the raw bytes saved before
 * wx started.
 */
#include "CommandLine.h"

#include <wx/cmdline.h>

namespace CommandLine
{
wxArrayString Parse(const std::vector<wxString>& args)
{
    // The parser takes writable wide strings, as wx's own argv.
    std::vector<std::vector<wxChar>> storage;
    std::vector<wxChar*> argv;
    for (const wxString& arg : args)
    {
        const wxWCharBuffer wide = arg.wc_str();
        // The copy keeps the terminating null (length + 1), so each entry is a C string; storage
        // must outlive the parser.
        storage.emplace_back(wide.data(), wide.data() + wide.length() + 1);
    }
    for (std::vector<wxChar>& arg : storage)
        argv.push_back(arg.data());
    // A null entry ends the array, as in a real argv.
    argv.push_back(nullptr);
    const int argc = static_cast<int>(args.size());

    wxCmdLineParser parser(argc, argv.data());
    for (int i = 1; i < argc; ++i)
        parser.AddParam(wxEmptyString, wxCMD_LINE_VAL_STRING, 0);

    wxArrayString params;
    // Passing false suppresses the usage text; any nonzero result returns an empty list.
    if (parser.Parse(false) != 0)
        return params;
    for (size_t i = 0; i < parser.GetParamCount(); ++i)
        params.Add(parser.GetParam(i));
    return params;
}

bool GetInstallRequest(const wxArrayString& params, wxString& installerPath, bool& force)
{
    if (params.empty() || params[0] != "Install")
        return false;
    installerPath = params.size() > 1 ? params[1] : wxString();
    const wxString third = params.size() > 2 ? params[2] : wxString();
    // For "Install /tmp/setup FORCE", force is true; a missing third parameter compares as empty
    // and gives false.
    force = third.Lower() == "force";
    return true;
}

bool IsIntact(const std::vector<std::string>& raw, const std::vector<wxString>& converted,
              const wxMBConv& conv)
{
    if (raw.empty())
        return true;
    std::vector<wxString> texts;
    for (const std::string& arg : raw)
    {
        const wxWCharBuffer wide = conv.cMB2WC(arg.c_str());
        // A null buffer means the bytes are invalid in this encoding, so the line cannot be
        // intact.
        if (!wide)
            return false;
        texts.emplace_back(wide);
    }
    // GTK only removes arguments, never argv[0], and keeps the order.
    if (converted.empty() || converted.front() != texts.front())
        return false;
    // Walks raw as a subsequence. For raw [p, --display, :0, Install] and converted [p, Install],
    // next skips two entries and matches Install. A converted entry absent from raw runs next to
    // the end and returns false.
    size_t next = 1;
    for (size_t i = 1; i < converted.size(); ++i)
    {
        while (next < texts.size() && texts[next] != converted[i])
            ++next;
        if (next == texts.size())
            return false;
        ++next;
    }
    return true;
}
} // namespace CommandLine
