/*
 * Renders a Report, the findings of one checker run, to standard output, either as labelled text
 * lines or as one indented JSON object. Both outputs walk the same stages in order: proxy, fetch,
 * manifest and signature, parser log, parsed record, and then one decision per client version,
 * reading currents and decisions as parallel vectors. The text output stops at the first stage
 * that settles the outcome. The JSON output writes every manifest key once any decision exists.
 * Text goes through Quote and Print, while JSON goes through JsonString and CJsonObject, whose
 * callers pass the indent that nests objects inside one another.
 */
#include "ManifestReport.h"

#include "UpdateInfo.h"

#include <cstdio>
#include <string>

// A text in double quotes with control characters escaped, so that white
// space around a version shows.
wxString Quote(const wxString& text)
{
    // Example: the text 1.2 followed by a tab prints as "1.2\t", with a literal backslash and t,
    // so the trailing tab can be seen.
    wxString quoted = "\"";
    for (const wxUniChar c : text)
    {
        // A backslash or quote gets a backslash in front. Newline, return and tab get their C
        // escapes. Any other byte below 0x20, and DEL (0x7F), becomes \xNN in upper-case hex, so
        // 0x1B gives \x1B. Everything else is copied as is.
        if (c == '\\' || c == '"')
            quoted << '\\' << c;
        else if (c == '\n')
            quoted << "\\n";
        else if (c == '\r')
            quoted << "\\r";
        else if (c == '\t')
            quoted << "\\t";
        else if (c < 0x20 || c == 0x7F)
            quoted << wxString::Format("\\x%02X", static_cast<unsigned>(c.GetValue()));
        else
            quoted << c;
    }
    return quoted + "\"";
}

namespace
{
void Print(const wxString& line)
{
    // The buffer may point into the string's own cache: keep the string alive.
    const wxString text = line + "\n";
    // The text is written as UTF-8 bytes, and fwrite takes the explicit length, so the whole
    // converted text is written in one call.
    const wxScopedCharBuffer bytes = text.utf8_str();
    std::fwrite(bytes.data(), 1, bytes.length(), stdout);
}

// A JSON string literal of a text (UTF-8, control characters escaped).
inline std::string JsonString(const wxString& text)
{
    // Escapes are chosen byte by byte on the UTF-8 form, so bytes of 0x80 and above, which belong
    // to multi-byte characters, are copied through unchanged.
    const wxScopedCharBuffer bytes = text.utf8_str();
    std::string out = "\"";
    for (size_t i = 0; i < bytes.length(); ++i)
    {
        const unsigned char c = static_cast<unsigned char>(bytes.data()[i]);
        if (c == '"' || c == '\\')
            out += '\\', out += static_cast<char>(c);
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (c < 0x20)
        {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        }
        else
            out += static_cast<char>(c);
    }
    return out + "\"";
}

// An empty proxy text gets one line and no fields. A note is added in parentheses only when
// ExplainProxy set one, and the password is shown only as set or not set.
void PrintProxyText(const ProxyExplanation& proxy)
{
    if (proxy.empty)
    {
        Print("proxy: no proxy (an empty text)");
        return;
    }
    Print("proxy:");
    Print("  type:           " + proxy.type +
          (proxy.typeNote.empty() ? "" : " (" + proxy.typeNote + ")"));
    Print("  host:           " + Quote(proxy.host));
    Print(wxString::Format("  port:           %lld", proxy.port) +
          (proxy.portNote.empty() ? "" : " (" + proxy.portNote + ")"));
    Print(wxString("  authentication: ") + (proxy.authentication ? "on (Basic)" : "off"));
    Print("  user name:      " + Quote(proxy.userName));
    Print(wxString("  password:       ") + (proxy.passwordSet ? "set" : "not set"));
    if (proxy.ignored.empty())
        Print("  ignored:        nothing");
    else
        Print("  ignored:");
    // The ignored items follow the "ignored:" heading, one per line and indented further. When
    // there are none, the heading line itself says "nothing".
    for (const wxString& line : proxy.ignored)
        Print("    " + line);
}

// A status of 0 means no HTTP answer came and prints as none. A failed fetch ends the block with
// its error, because size and redirect are not printed then.
void PrintFetchText(const Report& report)
{
    Print("fetch: " + report.fetchUrl);
    const CDownloadFacts& facts = report.facts;
    Print(facts.status ? wxString::Format("HTTP status: %ld", facts.status)
                       : wxString("HTTP status: none"));
    if (!report.fetchOk)
    {
        Print("fetch failed: " + wxString::FromUTF8(facts.error));
        return;
    }
    Print(wxString::Format("size: %lld bytes", facts.bytes));
    // A redirect is reported together with the status that carried it, for example "redirect:
    // answered (302 to ...)".
    if (facts.redirectUrl.empty())
        Print("redirect: none");
    else
        Print(wxString::Format("redirect: answered (%ld to ", facts.status) +
              wxString::FromUTF8(facts.redirectUrl) +
              "); not followed: the updater never follows a redirect");
}
} // namespace

// Expects decisions to hold at least one entry whenever a failed fetch, an unverified signature or
// an unparsed manifest ends the output, since each of those cases prints only the first decision.
void PrintText(const Report& report)
{
    if (report.haveProxy)
        PrintProxyText(report.proxy);
    if (report.fetched)
        PrintFetchText(report);
    // A failed fetch leaves no manifest to show, so the first decision carries the whole outcome.
    if (report.fetched && !report.fetchOk)
    {
        const Decision& decision = report.decisions.front();
        Print("decision: " + decision.explanation);
        Print("client message: " + Quote(decision.clientMessage));
        return;
    }
    // With no decisions, the manifest stages were never reached, so nothing after the fetch is
    // printed.
    if (report.decisions.empty())
        return;
    Print("manifest: " + report.manifest);
    if (report.signatureChecked)
    {
        Print("signature: " + report.signatureFile);
        Print(wxString(report.signatureVerified ? "signature verified: " : "signature not verified: ") +
              report.signatureText);
        if (!report.signatureVerified)
        {
            Print("decision: " + report.decisions.front().explanation);
            Print("client message: " + Quote(report.decisions.front().clientMessage));
            return;
        }
    }
    if (report.haveParserLog)
    {
        Print("parser log:");
        for (const wxString& line : report.parserLog)
            Print("  " + line);
    }
    if (!report.parsed)
    {
        if (!report.reason.empty())
            Print("reason: " + report.reason);
        // Every client version gets the same answer.
        Print("decision: " + report.decisions.front().explanation);
        Print("client message: " + Quote(report.decisions.front().clientMessage));
        return;
    }
    // This point is reached only when parsed is set, so record must point at the parsed record
    // here.
    const CUpdateInfo& record = *report.record;
    const wxArrayString forceVersions = record.GetForceVersions();
    Print("record:");
    Print("  version:      " + Quote(record.GetVersion()));
    Print("  introduction: " + Quote(record.GetIntroduction()));
    Print("  downloadURI:  " + Quote(record.GetDownloadURI()));
    Print(wxString::Format("  force entries: %lu",
                           static_cast<unsigned long>(forceVersions.size())));
    // Force entries are numbered from 1, which is the same number JsonDecisions writes as
    // forcing_entry.number.
    for (size_t i = 0; i < forceVersions.size(); ++i)
        Print(wxString::Format("    %lu: ", static_cast<unsigned long>(i + 1)) +
              Quote(forceVersions[i]));
    // Entry i of currents and entry i of decisions belong to the same client version, so currents
    // needs at least as many entries as decisions.
    for (size_t i = 0; i < report.decisions.size(); ++i)
    {
        Print("current version: " + Quote(report.currents[i]));
        Print("decision: " + report.decisions[i].explanation);
        Print("client message: " + Quote(report.decisions[i].clientMessage));
    }
}

namespace
{
// The pieces of a JSON object, joined at the end.
class CJsonObject
{
public:
    // Stores the escaped key with an already-encoded JSON value; the value itself is not escaped
    // here. The method returns *this so that calls can chain.
    CJsonObject& Add(const char* key, const std::string& json)
    {
        m_members.push_back(JsonString(key) + ": " + json);
        return *this;
    }
    // Members go one per line, indented by indent plus two spaces, and the closing brace is
    // indented by indent. So Text("  ") with members a and b gives the lines {, four spaces "a":
    // ..., four spaces "b": ..., and two spaces }. An object with no members prints {} on one
    // line.
    std::string Text(const std::string& indent = "") const
    {
        if (m_members.empty())
            return "{}";
        std::string text = "{\n";
        for (size_t i = 0; i < m_members.size(); ++i)
            text += indent + "  " + m_members[i] + (i + 1 < m_members.size() ? ",\n" : "\n");
        return text + indent + "}";
    }

private:
    std::vector<std::string> m_members;
};

// Arrays stay on one line with items separated by a comma and a space, and an empty array prints
// [].
std::string JsonArray(const wxArrayString& texts)
{
    std::string text = "[";
    for (size_t i = 0; i < texts.size(); ++i)
        text += (i ? ", " : "") + JsonString(texts[i]);
    return text + "]";
}

std::string JsonBool(bool value)
{
    return value ? "true" : "false";
}

std::string JsonNumber(long long value)
{
    return std::to_string(value);
}

// For an empty proxy text the object holds only type and ignored; host, port, authentication and
// the user fields are left out.
std::string JsonProxy(const ProxyExplanation& proxy)
{
    CJsonObject object;
    object.Add("type", JsonString(proxy.type));
    if (!proxy.empty)
        object.Add("type_note", JsonString(proxy.typeNote))
            .Add("host", JsonString(proxy.host))
            .Add("port", JsonNumber(proxy.port))
            .Add("port_note", JsonString(proxy.portNote))
            .Add("authentication", JsonBool(proxy.authentication))
            .Add("user_name", JsonString(proxy.userName))
            .Add("password_set", JsonBool(proxy.passwordSet));
    object.Add("ignored", JsonArray(proxy.ignored));
    return object.Text("  ");
}

std::string JsonFetch(const Report& report)
{
    const CDownloadFacts& facts = report.facts;
    CJsonObject object;
    // A status of 0 is written as null, matching "none" in the text output. redirect is null when
    // absent, and error is null when the fetch succeeded.
    object.Add("url", JsonString(report.fetchUrl))
        .Add("ok", JsonBool(report.fetchOk))
        .Add("status", facts.status ? JsonNumber(facts.status) : "null")
        .Add("bytes", JsonNumber(facts.bytes))
        .Add("redirect", facts.redirectUrl.empty()
                             ? "null"
                             : JsonString(wxString::FromUTF8(facts.redirectUrl)))
        .Add("error", report.fetchOk ? "null" : JsonString(wxString::FromUTF8(facts.error)));
    return object.Text("  ");
}

std::string JsonRecord(const CUpdateInfo& record)
{
    CJsonObject object;
    object.Add("version", JsonString(record.GetVersion()))
        .Add("introduction", JsonString(record.GetIntroduction()))
        .Add("downloadURI", JsonString(record.GetDownloadURI()))
        .Add("force", JsonArray(record.GetForceVersions()));
    return object.Text("  ");
}

std::string JsonDecisions(const Report& report)
{
    // forceVersions is empty when there is no record, so a forcingEntry of 0 or more is valid only
    // together with a record. number is the index plus one, so forcingEntry 2 gives number 3.
    const wxArrayString forceVersions =
        report.record ? report.record->GetForceVersions() : wxArrayString();
    std::string text = "[\n";
    for (size_t i = 0; i < report.decisions.size(); ++i)
    {
        const Decision& decision = report.decisions[i];
        CJsonObject forcing;
        if (decision.forcingEntry >= 0)
            forcing.Add("number", JsonNumber(decision.forcingEntry + 1))
                .Add("text", JsonString(forceVersions[static_cast<size_t>(decision.forcingEntry)]));
        CJsonObject object;
        object.Add("current", JsonString(report.currents[i]))
            .Add("decision", JsonString(decision.kind))
            .Add("explanation", JsonString(decision.explanation))
            .Add("forcing_entry", decision.forcingEntry >= 0 ? forcing.Text("      ") : "null")
            .Add("client_message", JsonString(decision.clientMessage))
            .Add("exit_status", JsonNumber(decision.status));
        // Each decision object sits four spaces into the array and closes at that indent, with
        // commas only between entries.
        text += "    " + object.Text("    ") + (i + 1 < report.decisions.size() ? ",\n" : "\n");
    }
    return text + "  ]";
}

} // namespace

// Without decisions, only proxy, fetch and exit_status appear. With decisions, every manifest key
// is written: reason and record use null when absent, and parser_log is written even when no
// parser log was taken.
void PrintJson(const Report& report, int status)
{
    CJsonObject object;
    if (report.haveProxy)
        object.Add("proxy", JsonProxy(report.proxy));
    if (report.fetched)
        object.Add("fetch", JsonFetch(report));
    if (!report.decisions.empty())
    {
        object.Add("manifest", JsonString(report.manifest));
        if (report.signatureChecked)
            object.Add("signature", CJsonObject()
                                        .Add("file", JsonString(report.signatureFile))
                                        .Add("verified", JsonBool(report.signatureVerified))
                                        .Add("detail", JsonString(report.signatureText))
                                        .Text("  "));
        object            .Add("parser_log", JsonArray(report.parserLog))
            .Add("parsed", JsonBool(report.parsed))
            .Add("reason", report.reason.empty() ? "null" : JsonString(report.reason))
            .Add("record", report.parsed ? JsonRecord(*report.record) : "null")
            .Add("decisions", JsonDecisions(report));
    }
    // The status passed in by the caller is added last, so it is present in every output.
    object.Add("exit_status", JsonNumber(status));
    const std::string text = object.Text() + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
}
