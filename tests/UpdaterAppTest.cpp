// The application object's controller and error reporting, driven through
// task events on a real event loop (no client link).
#include "AppShell.h"
#include "OfferMessage.h"
#include "TaskCodes.h"
#include "TaskEvent.h"
#include "TempDir.h"
#include "UpdateLog.h"
#include "UpdaterApp.h"
#include "Subprocess.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/timer.h>

using TestSupport::ReadFile;
using TestSupport::TempDir;

namespace
{
// Replaces user-facing output: messages are discarded and the hidden frame always reports success,
// so controller paths run without a display.
class NoShell : public CAppShell
{
    void ShowMessage(const wxString&, const wxString&) override {}
    bool CreateHiddenFrame() override { return true; }
};

class Controller : public ::testing::Test
{
protected:
    // The log singleton is opened before the app attaches, so lines written while the first event
    // is handled land in this test's folder; TearDown closes it so the next test starts fresh.
    void SetUp() override
    {
        CUpdateLog::Instance().Open(m_dir / "update.txt");
        m_app.AttachTo(*wxTheApp);
    }
    void TearDown() override { CUpdateLog::Instance().Close(); }

    // Queues the event as the worker would and runs the main loop until the
    // controller ends it (bounded by a watchdog that ends it after 10 s).
    bool PostAndRun(wxEventType type, int32_t code, int64_t value)
    {
        // The event is posted before MainLoop starts and is dispatched once the loop runs; the
        // controller's handler must end the loop itself.
        wxTheApp->AddPendingEvent(CTaskEvent(type, code, value));
        bool watchdogFired = false;
        wxTimer watchdog;
        watchdog.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            watchdogFired = true;
            wxTheApp->ExitMainLoop();
        });
        // If the controller never ends the loop, the timer does so after 10 s, and the false
        // return fails the test.
        watchdog.StartOnce(10000);
        wxTheApp->MainLoop();
        return !watchdogFired;
    }

    std::string Log() const { return ReadFile(m_dir / "update.txt"); }

    TempDir m_dir;
    NoShell m_shell;
    // Members initialise in declaration order, so m_shell exists before m_app is constructed from
    // it.
    CUpdaterApp m_app{m_shell};
};
} // namespace

TEST(UpdaterApp, OfferMessageIsBuiltPieceByPieceWithNothingTrimmed)
{
    // Neither the ### inside the description nor its newline or trailing space is escaped or
    // trimmed; true selects force and false selects normal.
    EXPECT_EQ(BuildOfferMessage("2.0.2", "New ### and\n more ", "http://h/s.exe", true),
              "Request: Update ###NewVersion:2.0.2###Description:New ### and\n more "
              "###DownloadURI:http://h/s.exe###Install:force###");
    EXPECT_EQ(BuildOfferMessage("", "", "", false),
              "Request: Update ###NewVersion:###Description:###DownloadURI:###Install:normal###");
}

TEST(UpdaterApp, ErrorCodesZeroToThirteenHaveTextsOfTheirForm)
{
    EXPECT_EQ(ERROR_CODE_COUNT, 14);
    for (int32_t code = 0; code < ERROR_CODE_COUNT; ++code)
    {
        wxString logLine;
        wxString message;
        ASSERT_TRUE(GetErrorTexts(code, logLine, message)) << code;
        EXPECT_TRUE(logLine.StartsWith("ERROR: ")) << code;
        // Only the no-new-version code has a fixed message; every other message, with its
        // 7-character "Error: " prefix and 4-character " ###" suffix removed by Mid(7, length -
        // 11), must consist of letters only.
        if (code == ERROR_NO_NEW_VERSION)
            EXPECT_EQ(message, "CheckUpdate: no ###");
        else
            EXPECT_TRUE(message.StartsWith("Error: ") && message.EndsWith(" ###") &&
                        message.Mid(7, message.length() - 11).IsWord())
                << message;
    }
    // Codes just outside 0..13, and both int32 extremes, must report no texts.
    for (const int32_t code : {-1, 14, INT32_MIN, INT32_MAX})
    {
        wxString logLine;
        wxString message;
        EXPECT_FALSE(GetErrorTexts(code, logLine, message)) << code;
    }
}

TEST_F(Controller, AnErrorIsLoggedAndEndsTheRun)
{
    EXPECT_TRUE(PostAndRun(EVT_TASK_ERROR, ERROR_NO_DISK_SPACE, 0));
    EXPECT_EQ(Log(), "\r\nERROR: no disk space");
}

TEST_F(Controller, AnErrorCodeWithoutTextsLeavesNoTraceButEndsTheRun)
{
    // Codes 14 and -1 have no texts, so nothing is logged, yet each run still ends before the
    // watchdog fires.
    EXPECT_TRUE(PostAndRun(EVT_TASK_ERROR, 14, 0));
    EXPECT_TRUE(PostAndRun(EVT_TASK_ERROR, -1, 0));
    EXPECT_EQ(Log(), "");
}

TEST_F(Controller, TheStopCommandWithoutATaskEndsTheRun)
{
    EXPECT_TRUE(PostAndRun(EVT_TASK_COMMAND, TASK_COMMAND_STOP, 0));
    EXPECT_EQ(Log(), "");
}

TEST_F(Controller, AnOfferWithoutALinkIsLoggedAndEndsTheRun)
{
    // The value is 1 in both its high and low 32 bits; without a client link, completing the check
    // only writes the completion line to the log.
    EXPECT_TRUE(PostAndRun(EVT_TASK_COMPLETE, TASK_CHECKVERSION, (int64_t(1) << 32) | 1));
    EXPECT_EQ(Log(), "\r\ntask complete: TASK_CHECKVERSION");
}
