/*
 * Registers CTaskEvent with wx's dynamic class system and defines its three event types. The
 * payload constructor marks each event allowed, and Clone copies events for queued delivery.
 */
#include "TaskEvent.h"

wxIMPLEMENT_DYNAMIC_CLASS(CTaskEvent, wxEvent);

wxDEFINE_EVENT(EVT_TASK_COMPLETE, CTaskEvent);
wxDEFINE_EVENT(EVT_TASK_COMMAND, CTaskEvent);
wxDEFINE_EVENT(EVT_TASK_ERROR, CTaskEvent);

CTaskEvent::CTaskEvent() : wxEvent(0, wxEVT_NULL)
{
}

CTaskEvent::CTaskEvent(wxEventType type, int32_t code, int64_t value)
    : wxEvent(0, type), m_code(code), m_value(value)
{
    Allow();
}

wxEvent* CTaskEvent::Clone() const
{
    return new CTaskEvent(*this);
}
