#pragma once

#include <memory>
#include <mutex>
#include <wx/string.h>

class wxFile;

// The update log "update.txt": one line per noteworthy step, each written as
// CR LF followed by the line's UTF-8 text, straight to the system (no
// buffering), so the log is complete even when the process ends abruptly.
class CUpdateLog
{
public:
    // The process-wide instance, created on first use (on the main thread).
    static CUpdateLog& Instance();

    CUpdateLog();
    ~CUpdateLog();
    CUpdateLog(const CUpdateLog&) = delete;
    CUpdateLog& operator=(const CUpdateLog&) = delete;

    // Creates or truncates the file. A file that cannot be opened (or is a
    // symbolic link, a FIFO or anything but a regular file) drops every
    // later line; the run goes on.
    void Open(wxString path);
    void WriteLine(wxString text);
    void Close();

private:
    // Both threads write; the lock keeps a line's two writes together and
    // keeps Close from releasing the file under a writer.
    std::mutex m_lock;
    std::unique_ptr<wxFile> m_file;
};
