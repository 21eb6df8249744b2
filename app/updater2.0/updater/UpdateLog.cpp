#include "UpdateLog.h"

#include "OpenRegularFile.h"

#include <wx/file.h>

namespace
{
void WriteUtf8(wxFile& file, const wxString& text)
{
    const wxScopedCharBuffer bytes = text.utf8_str();
    if (bytes.length() > 0)
        file.Write(bytes.data(), bytes.length());
}
} // namespace

CUpdateLog& CUpdateLog::Instance()
{
    static const std::unique_ptr<CUpdateLog> instance(new CUpdateLog);
    return *instance;
}

CUpdateLog::CUpdateLog() = default;
CUpdateLog::~CUpdateLog() = default;

void CUpdateLog::Open(wxString path)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // A file that failed to open stays as a closed wxFile: it takes no lines.
    m_file.reset(new wxFile);
    const int fd = OpenRegularFile(path.fn_str());
    if (fd >= 0)
        m_file->Attach(fd);
}

void CUpdateLog::WriteLine(wxString text)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // A file that failed to open accepts no data.
    if (!m_file || !m_file->IsOpened())
        return;
    WriteUtf8(*m_file, "\r\n");
    WriteUtf8(*m_file, text);
}

void CUpdateLog::Close()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_file.reset();
}
