// tarnwick-updater-headless: the same updater on wxBase only; no display is
// needed and user-facing messages go to standard error.
#include "AppShell.h"
#include "Platform.h"
#include "UpdaterApp.h"

#include <cstdio>
#include <wx/app.h>

class CUpdaterConsoleApp : public wxAppConsole, private CAppShell
{
public:
    bool OnInit() override
    {
        m_updater.AttachTo(*this);
        return m_updater.OnInit(argc, argv);
    }

    int OnExit() override
    {
        m_updater.OnExit();
        wxAppConsole::OnExit();
        return 0;
    }

private:
    void ShowMessage(const wxString& text, const wxString&) override
    {
        std::fprintf(stderr, "%s\n", static_cast<const char*>(text.utf8_str()));
    }

    bool CreateHiddenFrame() override { return true; }

    CUpdaterApp m_updater{*this};
};

wxIMPLEMENT_APP_NO_MAIN(CUpdaterConsoleApp);

int main(int argc, char** argv)
{
    // wx drops an argument it cannot convert to text; start-up compares.
    Platform::SaveRawArguments(argc, argv);
    wxDISABLE_DEBUG_SUPPORT();
    return wxEntry(argc, argv);
}
