/*
 * Checks how command-line arguments become request options and how exit-code sets are read and
 * asked. Each test walks a table of rows: the arguments or text go through the parser, and the
 * outcome is turned back into short text or a yes or no to compare with the row.
 * switches_changed() prints just the fields that differ from a default-made RequestOptions, with
 * switches_set_text() for the three sets, so a row also fails when a switch touches a field it
 * should not.
 */
#include "ombi/ferrin/options.h"

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using ferrin::RequestOptions;
using ferrin::ResultCodeSet;

namespace {

// Writes a set in a notation close to the switch's own; a single code gets a leading "=", so
// "3010" reads back as "=3010", though the parser itself refuses "=0". M counts for a range alone.
std::string switches_set_text(const ResultCodeSet& s) {
    switch (s.kind) {
    case ResultCodeSet::EQUAL: return "=" + std::to_string(s.N);
    case ResultCodeSet::LESS: return "<" + std::to_string(s.N);
    case ResultCodeSet::GREATER: return ">" + std::to_string(s.N);
    case ResultCodeSet::RANGE: return std::to_string(s.N) + ".." + std::to_string(s.M);
    default: return "unset";
    }
}

// Every field that differs from its default, in the record's order, so a row states all that
// the arguments changed and nothing else.
std::string switches_changed(const RequestOptions& o) {
    // The defaults come from the type itself, so a value equal to its default is not shown:
    // "/check" "01" leaves check off and prints nothing, while "/download" "0" prints
    // "download=0".
    const RequestOptions d;
    std::ostringstream out;
    const auto text = [&](const char* name, const std::string& v, const std::string& dv) {
        if (v != dv)
            out << name << "=" << v << " ";
    };
    text("serverHost", o.serverHost, d.serverHost);
    text("bu", o.bu, d.bu);
    text("appName", o.appName, d.appName);
    text("appVersion", o.appVersion, d.appVersion);
    text("brand", o.brand, d.brand);
    text("prodName", o.prodName, d.prodName);
    text("prodExt", o.prodExt, d.prodExt);
    text("prodVersion", o.prodVersion, d.prodVersion);
    text("osFlag", o.osFlag, d.osFlag);
    text("osBit", o.osBit, d.osBit);
    text("publicKey", o.publicKey, d.publicKey);
    text("uid", o.uid, d.uid);
    // Printed even when empty, as the list starts out with no entries: a "/queryString" with ""
    // shows as "queryString=".
    for (const std::string& q : o.queryString)
        out << "queryString=" << q << " ";
    text("downloadDirectory", o.downloadDirectory, d.downloadDirectory);
    text("settingsDirectory", o.settingsDirectory, d.settingsDirectory);
    text("copyDirectory", o.copyDirectory, d.copyDirectory);
    text("success", switches_set_text(o.success), "unset");
    text("cancel", switches_set_text(o.cancel), "unset");
    text("failure", switches_set_text(o.failure), "unset");
    const auto number = [&](const char* name, std::uint64_t v, std::uint64_t dv) {
        if (v != dv)
            out << name << "=" << v << " ";
    };
    number("overwrite", o.overwrite, d.overwrite);
    number("check", o.check, d.check);
    number("clean", o.clean, d.clean);
    number("download", o.download, d.download);
    number("execute", o.execute, d.execute);
    number("skipElevated", o.skipElevated, d.skipElevated);
    number("requireActiveSession", o.requireActiveSession, d.requireActiveSession);
    number("keepSignatureOnFailure", o.keepSignatureOnFailure, d.keepSignatureOnFailure);
    number("reportPayloadExists", o.reportPayloadExists, d.reportPayloadExists);
    number("bufferSize", o.bufferSize, d.bufferSize);
    number("contextId", o.contextId, d.contextId);
    number("messageId", o.messageId, d.messageId);
    number("window", o.window, d.window);
    number("uiWindow", o.uiWindow, d.uiWindow);
    std::string s = out.str();
    // Drops the space after the last field; with nothing changed there is none to drop.
    if (!s.empty())
        s.pop_back();
    return s;
}

} // namespace

TEST(SwitchParser, ArgumentsToOptions) {
    struct row {
        std::vector<std::string> arguments;
        std::string changed;
    };
    // Rows that end in "/prodName" "late" tell a stop from a skip: were the bad value only passed
    // over, prodName=late would show. So 65536, one past contextId's limit, "abc" for window and
    // "=0" for success each end the parse. "/prodName" "/check" shows that a value is taken
    // without asking whether it looks like a switch, and a repeated "/success" keeps the last set.
    const row rows[] = {
        {{}, ""},
        // Text switches store their value unchanged, whatever it looks like.
        {{"/serverHost",  "https://updates.example",
          "/brand",       "Ombrisk",
          "/bu",          "peripharo",
          "/appName",     "OmbiQuen",
          "/appVersion",  "1.2.6024",
          "/prodName",    "OmbiQuen",
          "/prodVersion", "1.3.0",
          "/prodExt",     "exe",
          "/osFlag",      "w10",
          "/osBit",       "64",
          "/publicKey",   "/opt/key.pem",
          "/uid",         "u-1"},
         "serverHost=https://updates.example bu=peripharo appName=OmbiQuen appVersion=1.2.6024 "
         "brand=Ombrisk prodName=OmbiQuen prodExt=exe prodVersion=1.3.0 osFlag=w10 osBit=64 "
         "publicKey=/opt/key.pem uid=u-1"},
        {{"/prodName", "/check", "/bu", ""}, "prodName=/check"},
        {{"/downloadDirectory", "/d", "/settingsDirectory", "/s", "/copyDirectory", "/c"},
         "downloadDirectory=/d settingsDirectory=/s copyDirectory=/c"},
        {{"/queryString", "a=1", "/queryString", "b=2", "/queryString", ""},
         "queryString=a=1 queryString=b=2 queryString="},
        // Flags: exactly "1" is on, anything else off.
        {{"/check", "1", "/clean", "1", "/skipElevated", "1", "/requireActiveSession", "1",
          "/keepSignatureOnFailure", "1", "/reportPayloadExists", "1"},
         "check=1 clean=1 skipElevated=1 requireActiveSession=1 keepSignatureOnFailure=1 "
         "reportPayloadExists=1"},
        {{"/download", "0", "/execute", "0"}, "download=0 execute=0"},
        {{"/download", "yes", "/execute", "true"}, "download=0 execute=0"},
        {{"/download", "", "/check", "01"}, "download=0"},
        // Numbers: in the field's range, text after the number ignored.
        {{"/contextId", "65535"}, "contextId=65535"},
        {{"/contextId", "65536", "/prodName", "late"}, ""},
        {{"/contextId", "70000"}, ""},
        {{"/window", "12x", "/uiWindow", "18446744073709551615"},
         "window=12 uiWindow=18446744073709551615"},
        {{"/window", "abc", "/prodName", "late"}, ""},
        {{"/messageId", "32771", "/bufferSize", "1048576", "/overwrite", "3"},
         "overwrite=3 bufferSize=1048576 messageId=32771"},
        {{"/bufferSize", "4294967296"}, ""},
        // Exit-code sets.
        {{"/success", "1..9", "/cancel", "<0", "/failure", ">0"},
         "success=1..9 cancel=<0 failure=>0"},
        {{"/success", "3010", "/success", "1..20"}, "success=1..20"},
        {{"/success", "=0", "/prodName", "late"}, ""},
        {{"/failure", "", "/prodName", "late"}, ""},
        // Parsing stops at the first switch it does not know; what came before stays.
        {{"/bu", "b", "/unknown", "x", "/prodName", "late"}, "bu=b"},
        {{"/bu", "b", "/BU", "c"}, "bu=b"},
        // A last switch without a value is ignored.
        {{"/bu", "b", "/prodName"}, "bu=b"},
    };
    for (const row& r : rows) {
        std::string trace;
        // Brackets keep empty arguments visible in a failure's trace: "/bu" and "" give "[/bu][]".
        for (const std::string& a : r.arguments)
            trace += "[" + a + "]";
        SCOPED_TRACE(trace);
        RequestOptions options;
        ferrin::parse_arguments(r.arguments, options);
        EXPECT_EQ(switches_changed(options), r.changed);
    }
}

TEST(SwitchParser, ExitCodeSetTexts) {
    struct row {
        std::string text;
        bool parsed;
        std::string set; // after parsing into a set that held "=77"
    };
    // After ">" or "<" a space and a sign may come before the number, and text without digits
    // counts as 0, so ">x" is ">0"; nothing at all is refused. Without a relation the text must
    // begin with a digit, which is why "-1" and " 1" fail. "5.." falls back to the single code 5,
    // yet "1..x" is a range up to 0.
    const row rows[] = {
        {"", false, "=77"},
        {">", false, "=77"},
        {"<", false, "=77"},
        {">0", true, ">0"},
        {"> -5", true, ">-5"},
        {"<+3", true, "<3"},
        {">x", true, ">0"},
        {"<0", true, "<0"},
        {"3010", true, "=3010"},
        {"5x", true, "=5"},
        {"5..", true, "=5"},
        {"5..9", true, "5..9"},
        {"1..20", true, "1..20"},
        {"1..-4", true, "1..-4"},
        {"1..x", true, "1..0"},
        {"=0", false, "=77"},
        {"-1", false, "=77"},
        {" 1", false, "=77"},
        {"x", false, "=77"},
        // Held at the ends of the 32-bit range, as a 32-bit long conversion holds them.
        {"99999999999", true, "=2147483647"},
        {">-99999999999", true, ">-2147483648"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE("\"" + r.text + "\"");
        ResultCodeSet set;
        // Filled beforehand so that a refused text shows it left the set alone, and an accepted
        // one that it replaced what was there.
        set.kind = ResultCodeSet::EQUAL;
        set.N = 77;
        EXPECT_EQ(ferrin::parse_result_code_set(r.text, set), r.parsed);
        EXPECT_EQ(switches_set_text(set), r.set);
    }
}

TEST(SwitchParser, ExitCodeSetMembership) {
    struct row {
        std::string text;
        std::int32_t code;
        bool member;
    };
    // Range ends belong to the set, the bounds of "<" and ">" do not: 1 and 9 are in "1..9", 0 is
    // not in ">0". Codes are signed, so 0xC0000005 becomes -1073741819 and falls under "<0".
    const row rows[] = {
        {"1..9", 1, true},
        {"1..9", 9, true},
        {"1..9", 10, false},
        {"1..9", 0, false},
        {">0", 1, true},
        {">0", 0, false},
        {">0", -1, false},
        {"<0", -1, true},
        {"<0", 0, false},
        {"3010", 3010, true},
        {"3010", 3011, false},
        {"1..20", 20, true},
        {"<0", static_cast<std::int32_t>(0xC0000005u), true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text + " " + std::to_string(r.code));
        ResultCodeSet set;
        // ASSERT leaves the test on a refused text, since contains() on an unfilled set would say
        // nothing about the row.
        ASSERT_TRUE(ferrin::parse_result_code_set(r.text, set));
        EXPECT_FALSE(set.isEmpty());
        EXPECT_EQ(set.contains(r.code), r.member);
    }
    // Differs from a set of the single code 0: an option never given must not match that exit
    // code.
    const ResultCodeSet unset;
    EXPECT_TRUE(unset.isEmpty());
    EXPECT_FALSE(unset.contains(0)) << "an unset set holds nothing";
}
