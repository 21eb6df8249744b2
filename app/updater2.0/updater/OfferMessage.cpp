/*
 * Joins the update record into one offer text, each field written as "Name:value###". For version
 * "2.1", forced, the text ends "###NewVersion:2.1###…###Install:force###".
 */
#include "OfferMessage.h"

wxString BuildOfferMessage(const wxString& version, const wxString& introduction,
                           const wxString& downloadURI, bool force)
{
    wxString message = "Request: Update ###";
    message += "NewVersion:";
    message += version;
    message += "###";
    message += "Description:";
    message += introduction;
    message += "###";
    message += "DownloadURI:";
    message += downloadURI;
    message += "###";
    message += "Install:";
    message += force ? "force" : "normal";
    message += "###";
    return message;
}
