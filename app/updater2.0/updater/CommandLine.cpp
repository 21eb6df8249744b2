#include "CommandLine.h"

namespace CommandLine
{
bool IsIntact(const std::vector<std::string>& raw, const std::vector<wxString>& converted,
              const wxMBConv& conv)
{
    if (raw.empty())
        return true;
    std::vector<wxString> texts;
    for (const std::string& arg : raw)
    {
        const wxWCharBuffer wide = conv.cMB2WC(arg.c_str());
        if (!wide)
            return false;
        texts.emplace_back(wide);
    }
    // GTK only removes arguments, never argv[0], and keeps the order.
    if (converted.empty() || converted.front() != texts.front())
        return false;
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
