#pragma once

#include <cstdint>
#include <wx/string.h>

// The codes task events carry, and the texts of the error codes: the one
// home of the updater's vocabulary towards the log and the client.

// Codes of the completion (EVT_TASK_COMPLETE) and command (EVT_TASK_COMMAND)
// events.
enum TaskCode : int32_t
{
    TASK_START = 0,        // completion: start-up hands over to the controller
    TASK_CHECKVERSION = 1, // completion: an update to offer; the value is an OFFER_*
    TASK_COMMAND_STOP = 6, // command: end the task and the run
};

// The value of a TASK_CHECKVERSION completion.
constexpr int64_t OFFER_NORMAL = 0;
constexpr int64_t OFFER_FORCED = 1;

// Codes of the error event (EVT_TASK_ERROR). The check task raises
// ERROR_NO_CONNECTION, ERROR_SERVER, ERROR_FILE_CORRUPT and
// ERROR_NO_NEW_VERSION; the others only have their texts.
enum ErrorCode : int32_t
{
    ERROR_UNKNOWN = 0,
    ERROR_NO_CONNECTION = 1,
    ERROR_SERVER = 2,
    ERROR_NO_DISK_SPACE = 3,
    ERROR_FILE_NOT_FOUND = 4,
    ERROR_COPY_FILE = 5,
    ERROR_DOWNLOAD_FILE = 6,
    ERROR_DELETE_FILE = 7,
    ERROR_RUN_FILE = 8,
    ERROR_CLOSE_APP = 9,
    ERROR_FILE_CORRUPT = 10,
    ERROR_NO_NEW_VERSION = 11, // the ordinary "nothing to install"
    ERROR_WRITE_FILE = 12,
    ERROR_UNZIP_FILE = 13,
    ERROR_CODE_COUNT
};

struct ErrorTexts
{
    ErrorCode code;
    const char* logLine;
    const char* message; // to the client
};

// Indexed by error code.
constexpr ErrorTexts ERROR_TEXTS[] = {
    {ERROR_UNKNOWN, "ERROR: unknown error", "Error: Unknown ###"},
    {ERROR_NO_CONNECTION, "ERROR: no connection", "Error: NoConnection ###"},
    {ERROR_SERVER, "ERROR: server error", "Error: ServerError ###"},
    {ERROR_NO_DISK_SPACE, "ERROR: no disk space", "Error: NoDiskSpace ###"},
    {ERROR_FILE_NOT_FOUND, "ERROR: file not found", "Error: FileNotFound ###"},
    {ERROR_COPY_FILE, "ERROR: copy file", "Error: CopyFile ###"},
    {ERROR_DOWNLOAD_FILE, "ERROR: download file", "Error: DownloadFile ###"},
    {ERROR_DELETE_FILE, "ERROR: delete file", "Error: DeleteFile ###"},
    {ERROR_RUN_FILE, "ERROR: run file", "Error: RunFile ###"},
    {ERROR_CLOSE_APP, "ERROR: close application", "Error: CloseApp ###"},
    {ERROR_FILE_CORRUPT, "ERROR: file corrupt", "Error: FileCorrupt ###"},
    {ERROR_NO_NEW_VERSION, "ERROR: No new version is found", "CheckUpdate: no ###"},
    {ERROR_WRITE_FILE, "ERROR: write file", "Error: WriteFile ###"},
    {ERROR_UNZIP_FILE, "ERROR: unzip file", "Error: UnzipFile ###"},
};

constexpr bool ErrorTextsCoverEveryCode()
{
    if (sizeof ERROR_TEXTS / sizeof ERROR_TEXTS[0] != ERROR_CODE_COUNT)
        return false;
    for (int32_t code = 0; code < ERROR_CODE_COUNT; ++code)
    {
        if (ERROR_TEXTS[code].code != code)
            return false;
    }
    return true;
}
static_assert(ErrorTextsCoverEveryCode(), "one entry per error code, in code order");

// The log line and client message of an error code; false for codes
// without texts.
bool GetErrorTexts(int32_t code, wxString& logLine, wxString& message);
