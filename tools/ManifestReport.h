#pragma once

#include "DownloadFile.h"
#include "ProxyExplain.h"

#include <vector>
#include <wx/string.h>

class CUpdateInfo;

// What the updater would decide for one client version.
struct Decision
{
    int status = 0;        // the checker's exit status for it
    const char* kind = ""; // short name, for --json
    wxString explanation;  // the text after "decision: "
    int forcingEntry = -1; // index of the force entry that decided, or -1
    wxString clientMessage;
};

// Everything one run of the checker found out, printed at the end.
struct Report
{
    wxString manifest;
    bool fetched = false;
    wxString fetchUrl;
    bool fetchOk = false;
    CDownloadFacts facts;
    bool haveProxy = false;
    ProxyExplanation proxy;
    // The manifest's signature, when a public key was given.
    bool signatureChecked = false;
    wxString signatureFile;
    bool signatureVerified = false;
    wxString signatureText; // what verified it, or why it did not
    bool haveParserLog = false;
    wxArrayString parserLog;
    bool parsed = false;
    wxString reason;
    const CUpdateInfo* record = nullptr;
    std::vector<wxString> currents;
    std::vector<Decision> decisions;
};

// A text in double quotes with control characters escaped, so that white
// space around a version shows.
wxString Quote(const wxString& text);

// The report as text, or as one JSON object with the run's exit status.
void PrintText(const Report& report);
void PrintJson(const Report& report, int status);
