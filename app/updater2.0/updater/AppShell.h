#pragma once

#include <wx/string.h>

// What differs between the GTK program and the wxBase one: how a message
// reaches the user and whether a hidden top-level frame exists. The
// application object of each executable implements it.
class CAppShell
{
public:
    virtual ~CAppShell() = default;

    // Shows a message and returns once the user has seen it.
    virtual void ShowMessage(const wxString& text, const wxString& caption) = 0;

    // Creates the hidden top-level frame of check mode; false when it
    // cannot be allocated.
    virtual bool CreateHiddenFrame() = 0;
};
