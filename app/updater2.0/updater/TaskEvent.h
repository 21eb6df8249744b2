#pragma once

#include "TaskCodes.h"

#include <cstdint>
#include <wx/event.h>

// The record a task sends back to the application, and that the application
// raises to itself to drive its controller.
//
// wxNotifyEvent and wxCommandEvent belong to wx's GUI library; the updater's
// core is built on wxBase only, so the event derives from wxEvent and keeps
// the notify event's "allowed" state itself. Nothing vetoes a task event.
class CTaskEvent : public wxEvent
{
public:
    CTaskEvent();
    CTaskEvent(wxEventType type, int32_t code, int64_t value);

    int32_t GetCode() const { return m_code; }
    int64_t GetValue() const { return m_value; }

    void Allow() { m_bAllow = true; }
    void Veto() { m_bAllow = false; }
    bool IsAllowed() const { return m_bAllow; }

    // A heap copy with the base state (type, id, object) and the payload;
    // the pending-event queue stores clones.
    wxEvent* Clone() const override;

private:
    int32_t m_code = 0;
    int64_t m_value = 0;
    bool m_bAllow = true;

    wxDECLARE_DYNAMIC_CLASS(CTaskEvent);
};

// Completion: TASK_START starts a run, TASK_CHECKVERSION reports an update
// to offer (value OFFER_FORCED or OFFER_NORMAL).
wxDECLARE_EVENT(EVT_TASK_COMPLETE, CTaskEvent);
// A controller command (TASK_COMMAND_STOP).
wxDECLARE_EVENT(EVT_TASK_COMMAND, CTaskEvent);
// An error code (ErrorCode).
wxDECLARE_EVENT(EVT_TASK_ERROR, CTaskEvent);


// Handler type for Bind/Connect and the event table: void Handler(CTaskEvent&).
typedef void (wxEvtHandler::*CTaskEventFunction)(CTaskEvent&);
#define CTaskEventHandler(func) wxEVENT_HANDLER_CAST(CTaskEventFunction, func)

// Static event table entry for a task event type, for any window id:
//     EVT_TASK(EVT_TASK_COMPLETE, CUpdaterApp::OnTaskComplete)
#define EVT_TASK(type, func) wx__DECLARE_EVT1(type, wxID_ANY, CTaskEventHandler(func))
