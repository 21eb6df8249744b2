#include "Thread.h"

#include "TaskEvent.h"

#include <wx/app.h>

CThread::CThread(wxThreadKind kind) : wxThread(kind)
{
}

CThread::~CThread() = default;

void CThread::OnExit()
{
}

void CThread::PostTaskEvent(wxEventType type, int32_t code, int64_t value)
{
    CTaskEvent event(type, code, value);
    // AddPendingEvent queues a clone; the stack event ends here.
    if (wxTheApp)
        wxTheApp->AddPendingEvent(event);
}
