#pragma once

// What the fuzz targets share: wxWidgets set up once per process, and texts
// made from raw input bytes.

#include <cstddef>
#include <cstdint>
#include <vector>
#include <wx/string.h>

namespace Fuzz
{
// Initialises wxWidgets (base) for the whole process. A failed wx assertion
// aborts, so that libFuzzer records the input; wx's log and message output
// go nowhere.
void InitWx();

// Lets failed wx assertions inside the named wx function pass (a known fault
// of the library that a target reaches); the call goes on as in a release
// program, whose assertion handler only prints.
void TolerateAssertIn(const char* function);

// The bytes as text: decoded as UTF-8 when they are valid UTF-8, else one
// character per byte, so that every byte value reaches the code under test.
wxString ToText(const uint8_t* data, size_t size);

// The bytes split at NUL bytes into at most `limit` texts (the last one
// keeps the rest, NULs included).
std::vector<wxString> SplitTexts(const uint8_t* data, size_t size, size_t limit);
} // namespace Fuzz
