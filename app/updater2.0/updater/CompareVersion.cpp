#include "CompareVersion.h"

#include <array>
#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <string>

namespace
{
constexpr size_t kParts = 10;

using Parts = std::array<wxString, kParts>;

Parts Split(const wxString& version)
{
    Parts parts;
    wxString rest = version;
    size_t slot = 0;
    while (slot < kParts)
    {
        const int dot = rest.Find('.');
        if (dot == wxNOT_FOUND)
        {
            parts[slot] = rest;
            break;
        }
        parts[slot++] = rest.Left(static_cast<size_t>(dot));
        rest = rest.Mid(static_cast<size_t>(dot) + 1);
    }
    // Parts after the tenth are never looked at.
    return parts;
}

bool IsSpace(wxUniChar c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(wxUniChar c)
{
    return c >= '0' && c <= '9';
}

// The "C" locale's strtod, whatever the process's locale says. (The text
// holds only digits, a sign and an exponent, which every locale reads alike;
// plain strtod is the fallback should the locale object be unavailable.)
double ToDoubleC(const std::string& number)
{
    static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    if (cLocale)
        return ::strtod_l(number.c_str(), nullptr, cLocale);
    return std::strtod(number.c_str(), nullptr);
}

// The value of the longest prefix of the form [space][sign]digits[e[sign]digits].
// Only that prefix reaches strtod, so hexadecimal, "inf", "nan" and a decimal
// point are never read as numbers.
double PartValue(const wxString& part)
{
    const size_t length = part.length();
    size_t pos = 0;
    while (pos < length && IsSpace(part[pos]))
        ++pos;

    std::string number;
    if (pos < length && (part[pos] == '+' || part[pos] == '-'))
        number += static_cast<char>(part[pos++]);
    const size_t digitsStart = pos;
    while (pos < length && IsDigit(part[pos]))
        number += static_cast<char>(part[pos++]);
    if (pos == digitsStart)
        return 0;

    if (pos < length && (part[pos] == 'e' || part[pos] == 'E'))
    {
        size_t exp = pos + 1;
        std::string exponent = "e";
        if (exp < length && (part[exp] == '+' || part[exp] == '-'))
            exponent += static_cast<char>(part[exp++]);
        const size_t expDigits = exp;
        while (exp < length && IsDigit(part[exp]))
            exponent += static_cast<char>(part[exp++]);
        if (exp > expDigits)
            number += exponent;
    }
    return ToDoubleC(number);
}
} // namespace

int CompareVersion(wxString first, wxString second)
{
    const Parts left = Split(first);
    const Parts right = Split(second);
    for (size_t slot = 0; slot < kParts; ++slot)
    {
        const double a = PartValue(left[slot]);
        const double b = PartValue(right[slot]);
        if (b > a)
            return 2;
        if (b < a)
            return 1;
    }
    return 0;
}
