// tarnwick-bench-bare-gui: the least a wxGTK program does that opens and
// closes: GTK start-up, a hidden top-level frame (the updater has one too),
// one turn of the main loop, clean-up. Prints the time its main loop ended
// (seconds since the epoch) so that the time it takes to exit from there can
// be measured.
#include <cstdio>
#include <ctime>
#include <wx/app.h>
#include <wx/frame.h>

class CBareApp : public wxApp
{
public:
    bool OnInit() override
    {
        wxFrame* frame = new wxFrame(nullptr, wxID_ANY, wxEmptyString);
        SetTopWindow(frame);
        CallAfter([this] { ExitMainLoop(); });
        return true;
    }

    int OnExit() override
    {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        std::printf("%lld.%06ld\n", static_cast<long long>(now.tv_sec), now.tv_nsec / 1000);
        std::fflush(stdout);
        return wxApp::OnExit();
    }
};

wxIMPLEMENT_APP(CBareApp);
