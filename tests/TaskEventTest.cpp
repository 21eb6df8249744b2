/*
 * Tests CTaskEvent, a wxWidgets event carrying a type, an int32 code and an int64 value, and how
 * CThread::PostTaskEvent delivers such events from a worker. A Receiver links itself behind
 * wxTheApp in the handler chain and records each of the three task event types its table gets,
 * with the thread it arrived on. PostingThread posts a fixed list and ends, and RunToEnd joins it.
 * Only then does DispatchUntil pump the application's pending queue on the main thread until
 * enough events are recorded. Each test makes its own Receiver, which unlinks itself when the test
 * ends.
 */
#include "Subprocess.h"
#include "TaskEvent.h"
#include "Thread.h"

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <vector>
#include <wx/app.h>

using namespace std::chrono_literals;

namespace
{
// Equality leaves out id and thread, so posted rows, built with id 0 and false, compare equal to
// what was received. Those two fields are checked separately.
struct Received
{
    wxEventType type;
    int32_t code;
    int64_t value;
    int id;
    bool onMainThread;

    bool operator==(const Received& other) const
    {
        return type == other.type && code == other.code && value == other.value;
    }
};

std::ostream& operator<<(std::ostream& out, const Received& r)
{
    return out << "{type " << r.type << ", code " << r.code << ", value " << r.value << "}";
}

// Receives task events through a static event table, chained behind the
// application object. The updater forwards them with Bind instead (a chained
// handler spins the GTK idle loop); a chain is enough for these dispatches.
class Receiver : public wxEvtHandler
{
public:
    // Both links are set so that events the application object does not handle pass on to this
    // table; the destructor's Unlink undoes them.
    Receiver()
    {
        wxTheApp->SetNextHandler(this);
        SetPreviousHandler(wxTheApp);
    }
    ~Receiver() override { Unlink(); }

    std::vector<Received> events;

private:
    void OnTask(CTaskEvent& event)
    {
        events.push_back({event.GetEventType(), event.GetCode(), event.GetValue(), event.GetId(),
                          wxThread::IsMain()});
    }

    wxDECLARE_EVENT_TABLE();
};

wxBEGIN_EVENT_TABLE(Receiver, wxEvtHandler)
    EVT_TASK(EVT_TASK_COMPLETE, Receiver::OnTask)
    EVT_TASK(EVT_TASK_COMMAND, Receiver::OnTask)
    EVT_TASK(EVT_TASK_ERROR, Receiver::OnTask)
wxEND_EVENT_TABLE()

// A worker that posts the given events and ends.
class PostingThread : public CThread
{
public:
    // Joinable, so RunToEnd can Wait for it.
    explicit PostingThread(std::vector<Received> toPost)
        : CThread(wxTHREAD_JOINABLE), m_toPost(std::move(toPost))
    {
    }

    using CThread::PostTaskEvent;

protected:
    // Posts in list order. Nothing is handled until the main thread processes pending events.
    ExitCode Entry() override
    {
        for (const Received& r : m_toPost)
            PostTaskEvent(r.type, r.code, r.value);
        return nullptr;
    }

private:
    std::vector<Received> m_toPost;
};

// The ASSERTs return only from this helper. After Wait every event is already queued, so order is
// checked across the whole list.
void RunToEnd(PostingThread& thread)
{
    ASSERT_EQ(thread.Create(), wxTHREAD_NO_ERROR);
    ASSERT_EQ(thread.Run(), wxTHREAD_NO_ERROR);
    thread.Wait();
}

// Dispatches the application's queue until `count` events arrived, at most 5 s.
bool DispatchUntil(const Receiver& receiver, size_t count)
{
    // Each poll processes what is pending on the main thread, so the handler runs there.
    return TestSupport::WaitUntil(
        [&] {
            wxTheApp->ProcessPendingEvents();
            return receiver.events.size() >= count;
        },
        5s);
}

// 2^32 + 1 = 4294967297, whose low 32 bits are 1, so a value cut to 32 bits would read as 1.
constexpr int64_t kHighHalfAndOne = (int64_t(1) << 32) | 1;

// A fresh event has id 0 and no event object, and its class is registered under the name
// CTaskEvent.
TEST(TaskEvent, CarriesTypeCodeAndValueAndIsAllowed)
{
    const CTaskEvent event(EVT_TASK_ERROR, 11, -7);
    EXPECT_EQ(event.GetEventType(), EVT_TASK_ERROR);
    EXPECT_EQ(event.GetCode(), 11);
    EXPECT_EQ(event.GetValue(), -7);
    EXPECT_EQ(event.GetId(), 0);
    EXPECT_EQ(event.GetEventObject(), nullptr);
    EXPECT_TRUE(event.IsAllowed());
    EXPECT_EQ(event.GetClassInfo()->GetClassName(), wxString("CTaskEvent"));
}

TEST(TaskEvent, DynamicCreationGivesTheNullEvent)
{
    // Creation by class name uses the default constructor, which leaves the type wxEVT_NULL and
    // code and value zero.
    std::unique_ptr<wxObject> object(wxCreateDynamicObject("CTaskEvent"));
    const CTaskEvent* event = wxDynamicCast(object.get(), CTaskEvent);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->GetEventType(), wxEVT_NULL);
    EXPECT_EQ(event->GetId(), 0);
    EXPECT_EQ(event->GetCode(), 0);
    EXPECT_EQ(event->GetValue(), 0);
}

TEST(TaskEvent, TheThreeTypesAreDistinct)
{
    EXPECT_NE(EVT_TASK_COMPLETE, EVT_TASK_COMMAND);
    EXPECT_NE(EVT_TASK_COMMAND, EVT_TASK_ERROR);
    EXPECT_NE(EVT_TASK_ERROR, EVT_TASK_COMPLETE);
    // The task codes are pinned to fixed numbers.
    EXPECT_EQ(TASK_CHECKVERSION, 1);
    EXPECT_EQ(TASK_COMMAND_STOP, 6);
}

TEST(TaskEvent, CloneKeepsBaseStateAndAllSixtyFourBits)
{
    CTaskEvent event(EVT_TASK_COMPLETE, TASK_CHECKVERSION, kHighHalfAndOne);
    event.SetEventObject(wxTheApp);
    event.SetId(42);
    // Clone must copy the base event's id and object as well as the full 64-bit value.
    std::unique_ptr<wxEvent> clone(event.Clone());
    const CTaskEvent* copy = wxDynamicCast(clone.get(), CTaskEvent);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetEventType(), EVT_TASK_COMPLETE);
    EXPECT_EQ(copy->GetId(), 42);
    EXPECT_EQ(copy->GetEventObject(), wxTheApp);
    EXPECT_EQ(copy->GetCode(), TASK_CHECKVERSION);
    EXPECT_EQ(copy->GetValue(), kHighHalfAndOne);
    EXPECT_NE(copy->GetValue(), 1); // not a forced update
    EXPECT_TRUE(copy->IsAllowed());
}

TEST(TaskEvent, WorkerEventsArriveOnTheMainThreadInOrder)
{
    Receiver receiver;
    // Includes INT64_MIN and the high-bit value, plus 50 more rows, to check that values and order
    // survive the trip through the queue.
    std::vector<Received> posted = {
        {EVT_TASK_COMPLETE, TASK_CHECKVERSION, 1, 0, false},
        {EVT_TASK_COMPLETE, TASK_CHECKVERSION, kHighHalfAndOne, 0, false},
        {EVT_TASK_ERROR, 11, 0, 0, false},
        {EVT_TASK_COMMAND, TASK_COMMAND_STOP, 0, 0, false},
        {EVT_TASK_ERROR, -1, INT64_MIN, 0, false},
    };
    for (int i = 0; i < 50; ++i)
        posted.push_back({EVT_TASK_ERROR, i, i, 0, false});

    PostingThread thread(posted);
    RunToEnd(thread);
    ASSERT_TRUE(DispatchUntil(receiver, posted.size()));
    EXPECT_EQ(receiver.events, posted);
    for (const Received& r : receiver.events)
    {
        EXPECT_TRUE(r.onMainThread);
        EXPECT_EQ(r.id, 0);
    }
}

TEST(TaskEvent, PostingWithoutAnApplicationDropsTheEvent)
{
    Receiver receiver;
    wxAppConsole* const app = wxAppConsole::GetInstance();
    // With no application instance, both the worker's post and the direct call have nowhere to go.
    wxAppConsole::SetInstance(nullptr);
    PostingThread thread({{EVT_TASK_ERROR, 2, 0, 0, false}});
    RunToEnd(thread);
    // Called on the main thread here, as a static member.
    PostingThread::PostTaskEvent(EVT_TASK_ERROR, 3, 0);
    wxAppConsole::SetInstance(app);

    // A later event still arrives, and it is the only one.
    PostingThread::PostTaskEvent(EVT_TASK_COMMAND, TASK_COMMAND_STOP, 0);
    ASSERT_TRUE(DispatchUntil(receiver, 1));
    // One more dispatch flushes anything else still queued, so a single event shows the two
    // earlier ones were dropped rather than delayed.
    wxTheApp->ProcessPendingEvents();
    ASSERT_EQ(receiver.events.size(), 1u);
    EXPECT_EQ(receiver.events[0].type, EVT_TASK_COMMAND);
}

TEST(TaskEvent, EventsRaisedSynchronouslyReachTheTableForAnyId)
{
    Receiver receiver;
    CTaskEvent event(EVT_TASK_COMMAND, TASK_COMMAND_STOP, 0);
    event.SetEventObject(wxTheApp);
    event.SetId(1234);
    // ProcessEvent dispatches at once. The table entries name no id, so an event with id 1234
    // still reaches them.
    EXPECT_TRUE(wxTheApp->ProcessEvent(event));
    ASSERT_EQ(receiver.events.size(), 1u); // handled before ProcessEvent returned
    EXPECT_EQ(receiver.events[0].id, 1234);
    EXPECT_EQ(receiver.events[0].code, TASK_COMMAND_STOP);
}
} // namespace
