#pragma once

#include <cstdint>
#include <wx/event.h>
#include <wx/thread.h>

// Base of the updater's worker tasks. A task reaches the main thread only
// by posting task events to the application.
class CThread : public wxThread
{
public:
    explicit CThread(wxThreadKind kind);
    ~CThread() override;
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

protected:
    void OnExit() override;
    ExitCode Entry() override = 0;

    // Queues a CTaskEvent(type, code, value) to the application object;
    // without one the event is dropped. Safe from any thread; events one
    // thread posts arrive on the main thread in the order posted.
    static void PostTaskEvent(wxEventType type, int32_t code, int64_t value);
};
