/*
 * Looks up an error code's log line and client message in ERROR_TEXTS, and refuses codes outside
 * the table.
 */
#include "TaskCodes.h"

bool GetErrorTexts(int32_t code, wxString& logLine, wxString& message)
{
    if (code < 0 || code >= ERROR_CODE_COUNT)
        return false;
    logLine = ERROR_TEXTS[code].logLine;
    message = ERROR_TEXTS[code].message;
    return true;
}
