#pragma once

#include <wx/string.h>

// Orders two dotted versions part by part, numerically: 0 when equal, 1 when
// the first is greater, 2 when the second is greater. Up to ten parts count;
// a part's value is its leading decimal number (sign and exponent allowed),
// 0 when it has none. Independent of the locale; safe on any thread.
int CompareVersion(wxString first, wxString second);
