/*
 * Checks CompareVersion against a table of version string pairs, each row giving the expected
 * result as 0 for equal, 1 when the first is greater and 2 when the second is. One parameterised
 * test runs every row in both argument orders, so each row also checks the mirrored answer. The
 * four suites group the rules the rows pin down: missing and empty parts count as zero, and
 * leading white space and trailing text in a part are ignored. Parts read like decimal
 * floating-point numbers, only the first ten parts count, and values keep a double's range and
 * precision.
 */
#include "CompareVersion.h"

#include <gtest/gtest.h>
#include <string>

namespace
{
struct VersionCase
{
    std::string first;
    std::string second;
    int expected; // 0 equal, 1 first greater, 2 second greater
};

// Lets gtest print a row in failure messages. Each string longer than 40 characters is cut to its
// first 37 plus "...", so a 401-character number still shows as 40 characters.
std::ostream& operator<<(std::ostream& out, const VersionCase& c)
{
    auto shown = [](const std::string& text) {
        return text.size() > 40 ? text.substr(0, 37) + "..." : text;
    };
    return out << '"' << shown(c.first) << "\" vs \"" << shown(c.second) << '"';
}

// A run of 400 zeros. After a leading 1 it makes a number far beyond the largest double.
const std::string kZeros400(400, '0');
// Exactly ten parts, which the TenParts rows extend with an eleventh.
const std::string kTenOnes = "1.1.1.1.1.1.1.1.1.1";

class CompareVersionTable : public ::testing::TestWithParam<VersionCase>
{
};

TEST_P(CompareVersionTable, OrdersBothWays)
{
    const VersionCase& c = GetParam();
    // Rows are UTF-8 bytes. Decoding them here means the non-ASCII rows reach CompareVersion as
    // decoded characters, not as raw bytes.
    const wxString first = wxString::FromUTF8(c.first);
    const wxString second = wxString::FromUTF8(c.second);
    EXPECT_EQ(CompareVersion(first, second), c.expected);
    // Swapping the arguments swaps 1 and 2 and keeps 0: 3 - 1 gives 2 and 3 - 2 gives 1.
    const int mirrored = c.expected == 0 ? 0 : 3 - c.expected;
    EXPECT_EQ(CompareVersion(second, first), mirrored);
}

// Worked example: "2..1" has the parts 2, empty and 1, read as 2, 0, 1. That beats 2, 0, 0, 9 at
// the third part.
INSTANTIATE_TEST_SUITE_P(
    Rules, CompareVersionTable,
    ::testing::Values(
        VersionCase{"2.0", "2.0.0", 0},
        VersionCase{"2.0.10", "2.0.9", 1},
        VersionCase{"2.0.1.090818", "2.0.1.90818", 0},
        VersionCase{"2.0.1.090819", "2.0.1.090818", 1},
        VersionCase{"", "0", 0},
        VersionCase{"", "0.0.0.0", 0},
        VersionCase{"", "0.0.1", 2},
        VersionCase{"1.2a", "1.2", 0},
        VersionCase{"1.a", "1.0", 0},
        VersionCase{"1.-1", "1.0", 2},
        VersionCase{" 2.0", "2.0", 0},
        VersionCase{"\n2.0", "2.0", 0},
        VersionCase{"\t\v\f\r 3", "3", 0},
        VersionCase{"2 . 0 \n", "2.0", 0},
        VersionCase{"2.0.2\n", "2.0.2", 0},
        VersionCase{"2..1", "2.0.0.9", 1},
        VersionCase{".1", "0.1", 0},
        VersionCase{"1.", "1", 0},
        VersionCase{"1e3", "1000", 0}));

// Each part is expected to read as a decimal number with an optional sign and exponent, so "1e-3"
// stays above zero. A sign or exponent split from its digits by a space ends the number early, and
// "0x10" reads only as its leading 0.
INSTANTIATE_TEST_SUITE_P(
    NumberForms, CompareVersionTable,
    ::testing::Values(
        VersionCase{"1E3", "1000", 0},
        VersionCase{"1e+3", "1000", 0},
        VersionCase{"1e-3", "0", 1},
        VersionCase{"2e3x", "2000", 0},
        VersionCase{"1e", "1", 0},        // exponent without digits
        VersionCase{"1e+", "1", 0},
        VersionCase{"1e 3", "1", 0},
        VersionCase{"e3", "0", 0},        // no digits before the exponent
        VersionCase{"+5", "5", 0},
        VersionCase{"-0", "0", 0},
        VersionCase{" -5", "0", 2},
        VersionCase{"- 5", "0", 0},       // sign must touch the digits
        VersionCase{"+-5", "0", 0},
        VersionCase{"007", "7", 0},
        VersionCase{"0e5", "0", 0},
        VersionCase{"0x10", "0", 0},      // hexadecimal is not a number here
        VersionCase{"0x10", "1", 2},
        VersionCase{"inf", "0", 0},
        VersionCase{"-infinity", "0", 0},
        VersionCase{"nan", "0", 0},
        VersionCase{"NAN(1)", "0", 0},
        VersionCase{"\xD9\xA3", "0", 0},     // Arabic-Indic three
        VersionCase{"\xEF\xBC\x93", "0", 0}, // full-width three
        VersionCase{"\xC2\xA0" "3", "0", 0}  // no-break space is not white space
        ));

// Only the first ten parts count. In the third row the tenth parts, 2 and 1, decide before the
// eleventh is reached. Ten thousand dots put the 7 far past the tenth part, so that string equals
// the empty one.
INSTANTIATE_TEST_SUITE_P(
    TenParts, CompareVersionTable,
    ::testing::Values(
        VersionCase{kTenOnes + ".2", kTenOnes + ".1", 0}, // the eleventh part is ignored
        VersionCase{kTenOnes + ".2", kTenOnes, 0},
        VersionCase{"1.1.1.1.1.1.1.1.1.2.0", "1.1.1.1.1.1.1.1.1.1.9", 1},
        VersionCase{"0.0.0.0.0.0.0.0.0.0.0.0.0.0.5", "0", 0},
        VersionCase{std::string(10000, '.') + "7", "", 0},
        VersionCase{"0.0.0.0.0.0.0.0.0.1", "0", 1}));

// Numbers past a double's largest value compare as infinity: equal to each other and greater than
// any finite part. Ones below the smallest subnormal compare as zero. The last row checks that a
// 200000-digit part still reads as a number greater than 2.
INSTANTIATE_TEST_SUITE_P(
    DoubleRange, CompareVersionTable,
    ::testing::Values(
        // Both overflow to infinity, as an IEEE double conversion gives.
        VersionCase{"1" + kZeros400, "1" + kZeros400 + "0", 0},
        VersionCase{"1e400", "1e401", 0},
        VersionCase{"-1e400", "-1e401", 0},
        VersionCase{"1e400", "1e308", 1},
        VersionCase{"1" + kZeros400, "99999", 1},
        VersionCase{"-1" + kZeros400, "-99999", 2},
        VersionCase{std::string(308, '9'), "1e308", 0}, // 1e308 - 1 rounds to 1e308
        VersionCase{"1" + std::string(307, '0'), "2e307", 2},
        VersionCase{"1e" + std::string(1000, '9'), "1e308", 1},
        VersionCase{"1e-" + std::string(1000, '9'), "0", 0},
        VersionCase{"1e-400", "0", 0},
        VersionCase{"1e-320", "0", 1}, // subnormal, still above zero
        // Beyond a double's precision the two are the same number.
        VersionCase{"12345678901234567890123", "12345678901234567890124", 0},
        VersionCase{"9007199254740993", "9007199254740992", 0},
        VersionCase{"9007199254740994", "9007199254740992", 1},
        VersionCase{std::string(200000, '1'), "2", 1}));
} // namespace
