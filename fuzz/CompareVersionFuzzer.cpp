// CompareVersion on texts from arbitrary bytes: the input is split at NUL
// bytes into up to three versions. Besides surviving any text, the order
// must be an order: reflexive, antisymmetric and transitive.
#include "CompareVersion.h"
#include "FuzzSupport.h"

#include <cstdio>
#include <cstdlib>

namespace
{
[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "CompareVersion: %s\n", what);
    std::abort();
}

// The answer for the two texts the other way round.
int Reverse(int order)
{
    return order == 0 ? 0 : 3 - order;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz::InitWx();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<wxString> texts = Fuzz::SplitTexts(data, size, 3);
    const wxString& a = texts[0];
    const wxString& b = texts.size() > 1 ? texts[1] : texts[0];
    const int ab = CompareVersion(a, b);
    if (ab < 0 || ab > 2)
        Fail("result out of range");
    if (CompareVersion(a, a) != 0)
        Fail("a version differs from itself");
    if (CompareVersion(b, a) != Reverse(ab))
        Fail("not antisymmetric");
    if (texts.size() == 3)
    {
        const wxString& c = texts[2];
        const int bc = CompareVersion(b, c);
        // a < b < c, or a > b > c, or equalities: a and c follow.
        if (ab == bc && CompareVersion(a, c) != ab)
            Fail("not transitive");
        if (ab == 0 && CompareVersion(a, c) != bc)
            Fail("equal versions order differently");
    }
    return 0;
}
