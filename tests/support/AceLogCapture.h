/*
 * Redirects ACE's log output into a list while an instance lives. The constructor installs the
 * object as the calling thread's log callback and turns printing to standard error off. log
 * appends each record under a mutex, and the destructor restores the earlier callback and flags.
 */
#pragma once

#include <ace/Log_Msg.h>
#include <ace/Log_Msg_Callback.h>
#include <ace/Log_Priority.h>
#include <ace/Log_Record.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace TestSupport
{
// Collects what ACE logs on the calling thread, instead of printing it,
// for as long as it lives.
class AceLogCapture : public ACE_Log_Msg_Callback
{
public:
    AceLogCapture()
    {
        ACE_Log_Msg* log = ACE_Log_Msg::instance();
        m_oldCallback = log->msg_callback(this);
        m_oldFlags = log->flags();
        log->set_flags(ACE_Log_Msg::MSG_CALLBACK);
        log->clr_flags(ACE_Log_Msg::STDERR);
    }
    ~AceLogCapture() override
    {
        ACE_Log_Msg* log = ACE_Log_Msg::instance();
        log->msg_callback(m_oldCallback);
        // All flags are cleared first because set_flags only adds bits; the saved set is then
        // restored exactly.
        log->clr_flags(log->flags());
        log->set_flags(m_oldFlags);
    }
    AceLogCapture(const AceLogCapture&) = delete;
    AceLogCapture& operator=(const AceLogCapture&) = delete;

    void log(ACE_Log_Record& record) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The mutex lets Lines be read from another thread while this thread is still logging.
        m_lines.emplace_back(static_cast<ACE_Log_Priority>(record.type()), record.msg_data());
    }

    // (priority, text) of every line so far.
    std::vector<std::pair<ACE_Log_Priority, std::string>> Lines() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_lines;
    }

private:
    mutable std::mutex m_lock;
    std::vector<std::pair<ACE_Log_Priority, std::string>> m_lines;
    ACE_Log_Msg_Callback* m_oldCallback = nullptr;
    unsigned long m_oldFlags = 0;
};
} // namespace TestSupport
