/*
 * Checks how CProxySetting::Read turns a comma-separated Key=Value text into the proxy's type,
 * host, port, authentication flag, user name and password. Each table row reads its text into a
 * fresh object and compares Read's result and all six getters with the row. A row therefore also
 * pins every field its text leaves alone at its default. The two plain tests read twice into one
 * object to show what a later Read keeps and what it resets.
 */
#include "ProxySetting.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <string>

namespace
{
// One table row: the input text, Read's expected result, then the six expected field values.
struct ProxyCase
{
    std::string text;
    bool result;
    CProxySetting::ProxyType type;
    std::string host;
    int32_t port;
    bool authentication;
    std::string userName;
    std::string password;
};

// Prints only the input text, so a failing row is named by what was read.
std::ostream& operator<<(std::ostream& out, const ProxyCase& c)
{
    return out << '"' << c.text << '"';
}

// Short names keep each row on one line.
constexpr auto HTTP = CProxySetting::PROXY_HTTP;
constexpr auto SOCKS4 = CProxySetting::PROXY_SOCKS4;
constexpr auto SOCKS5 = CProxySetting::PROXY_SOCKS5;
constexpr auto NONE = CProxySetting::PROXY_NONE;
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

class ProxyReadTable : public ::testing::TestWithParam<ProxyCase>
{
};

TEST_P(ProxyReadTable, FillsTheRecord)
{
    const ProxyCase& c = GetParam();
    // A fresh object per row, so its defaults are type NONE, empty strings, port 0 and no
    // authentication, as the rows that match nothing expect.
    CProxySetting proxy;
    // The text goes in as UTF-8 and the strings come back as UTF-8, so the non-ASCII host row
    // compares bytes both ways.
    EXPECT_EQ(proxy.Read(wxString::FromUTF8(c.text)), c.result);
    EXPECT_EQ(proxy.GetType(), c.type);
    EXPECT_EQ(proxy.GetHost().utf8_string(), c.host);
    EXPECT_EQ(proxy.GetPort(), c.port);
    EXPECT_EQ(proxy.GetAuthentication(), c.authentication);
    EXPECT_EQ(proxy.GetUserName().utf8_string(), c.userName);
    EXPECT_EQ(proxy.GetPassword().utf8_string(), c.password);
}

// Key names match without regard to case. Authentication takes only the exact value "true", while
// Type takes "http", "socket4" or "socket5" in any case, and neither value is trimmed. Among these
// rows only the empty text makes Read return false. A later Type key replaces an earlier one, and
// an unknown value gives NONE. A value ends at the next ',' or '=', so "Password=a=b=c" stores
// "a". A key without '=' empties its field, while keys with spaces or no name are ignored.
INSTANTIATE_TEST_SUITE_P(
    Items, ProxyReadTable,
    ::testing::Values(
        ProxyCase{"ProxyHost=10.0.0.1,Port=8080,Type=http,Authentication=true,UserName=bob,"
                  "Password=s3cret",
                  true, HTTP, "10.0.0.1", 8080, true, "bob", "s3cret"},
        ProxyCase{"", false, NONE, "", 0, false, "", ""},
        ProxyCase{",,,", true, NONE, "", 0, false, "", ""},
        ProxyCase{"Authentication=True", true, NONE, "", 0, false, "", ""},
        ProxyCase{"Authentication=true ", true, NONE, "", 0, false, "", ""},
        ProxyCase{"Authentication=TRUE", true, NONE, "", 0, false, "", ""},
        ProxyCase{"Type=SOCKS5", true, NONE, "", 0, false, "", ""},
        ProxyCase{"Type=socket5", true, SOCKS5, "", 0, false, "", ""},
        ProxyCase{"Type=Socket4", true, SOCKS4, "", 0, false, "", ""},
        ProxyCase{"Type=HTTP ", true, NONE, "", 0, false, "", ""},
        ProxyCase{"type=SOC\xE2\x84\xAA" "ET4", true, NONE, "", 0, false, "", ""}, // Kelvin sign
        ProxyCase{"ProxyHost=h,Port=3128", true, NONE, "h", 3128, false, "", ""},
        ProxyCase{"Type=HTTP,Type=bogus", true, NONE, "", 0, false, "", ""},
        ProxyCase{"Type=bogus,Type=HTTP", true, HTTP, "", 0, false, "", ""},
        ProxyCase{"Password=a=b=c", true, NONE, "", 0, false, "", "a"},
        ProxyCase{"Password=a,b", true, NONE, "", 0, false, "", "a"},
        ProxyCase{"UserName= bob ,Password=", true, NONE, "", 0, false, " bob ", ""},
        ProxyCase{"proxyhost=h,PROXYHOST=g", true, NONE, "g", 0, false, "", ""},
        ProxyCase{"ProxyHost=h,ProxyHost", true, NONE, "", 0, false, "", ""},
        ProxyCase{" Port=80,ProxyHost =h,=x", true, NONE, "", 0, false, "", ""},
        ProxyCase{"ProxyHost=\xC3\xA9t\xC3\xA9.example", true, NONE, "\xC3\xA9t\xC3\xA9.example", 0,
                  false, "", ""}));

// Port is read like a clamped base-10 strtol. Leading blanks and one sign are skipped, and digits
// stop at the first other character: "8080x" gives 8080, while "0x50" and "- 5" give 0. No digits
// give 0, and values past either end saturate at the int32 limit. Read still returns true for
// every one of these rows.
INSTANTIATE_TEST_SUITE_P(
    Ports, ProxyReadTable,
    ::testing::Values(
        ProxyCase{"Port=8080x", true, NONE, "", 8080, false, "", ""},
        ProxyCase{"Port=x", true, NONE, "", 0, false, "", ""},
        ProxyCase{"Port=", true, NONE, "", 0, false, "", ""},
        ProxyCase{"Port= \t80", true, NONE, "", 80, false, "", ""},
        ProxyCase{"Port=+7", true, NONE, "", 7, false, "", ""},
        ProxyCase{"Port=-5", true, NONE, "", -5, false, "", ""},
        ProxyCase{"Port=- 5", true, NONE, "", 0, false, "", ""},
        ProxyCase{"Port=0x50", true, NONE, "", 0, false, "", ""},
        ProxyCase{"Port=2147483647", true, NONE, "", kMax, false, "", ""},
        ProxyCase{"Port=99999999999999999999999999", true, NONE, "", kMax, false, "", ""},
        ProxyCase{"Port=-2147483648", true, NONE, "", kMin, false, "", ""},
        ProxyCase{"Port=-99999999999999999999999999", true, NONE, "", kMin, false, "", ""}));

// Read("") returns false and sets the type back to NONE, yet the host from the earlier text
// survives.
TEST(ProxySetting, AnEmptyTextClearsTheTypeOnly)
{
    CProxySetting proxy;
    EXPECT_TRUE(proxy.Read("ProxyHost=h,Port=1,Type=SOCKET5"));
    EXPECT_FALSE(proxy.Read(""));
    EXPECT_EQ(proxy.GetType(), CProxySetting::PROXY_NONE);
    EXPECT_EQ(proxy.GetHost(), "h");
}

// Read assigns only the keys its text names: the second call adds the port and leaves host and
// type from the first.
TEST(ProxySetting, KeysMissingFromALaterTextKeepTheirValues)
{
    CProxySetting proxy;
    EXPECT_TRUE(proxy.Read("ProxyHost=h,Type=HTTP"));
    EXPECT_TRUE(proxy.Read("Port=81"));
    EXPECT_EQ(proxy.GetType(), CProxySetting::PROXY_HTTP);
    EXPECT_EQ(proxy.GetHost(), "h");
    EXPECT_EQ(proxy.GetPort(), 81);
}
} // namespace
