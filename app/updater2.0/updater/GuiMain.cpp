// tarnwick-updater: the updater as a GTK program with the hidden frame and
// the message box.
#include "AppShell.h"
#include "Platform.h"
#include "UpdaterApp.h"

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/msgdlg.h>

class CUpdaterGuiApp : public wxApp, private CAppShell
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
        wxApp::OnExit();
        return 0;
    }

private:
    void ShowMessage(const wxString& text, const wxString& caption) override
    {
        wxMessageBox(text, caption, wxOK | wxCENTRE);
    }

    bool CreateHiddenFrame() override
    {
        wxFrame* frame = new (std::nothrow) wxFrame;
        if (!frame)
            return false;
        frame->Create(nullptr, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(900, 700),
                      wxDEFAULT_FRAME_STYLE, "frame");
        frame->SetMinSize(wxSize(0, 0));
        SetTopWindow(frame);
        frame->Show(false);
        return true;
    }

    CUpdaterApp m_updater{*this};
};

wxIMPLEMENT_APP_NO_MAIN(CUpdaterGuiApp);

int main(int argc, char** argv)
{
    // wx drops an argument it cannot convert to text; start-up compares.
    Platform::SaveRawArguments(argc, argv);
    wxDISABLE_DEBUG_SUPPORT();
    return wxEntry(argc, argv);
}
