/*
 * Checks what a FerrinRequest makes of its options: the first reason for which it is invalid, the
 * URL path, query and file names it derives, and the defaults it fills in. The tables begin with
 * the same example options and change a few fields per row, so a different result comes from that
 * change. Validation reasons are read back from the captured log, the derived names through the
 * getters. The default service address depends on the deployment file, so that test resets the
 * deployment configuration after each change to the file.
 */
#include "ombi/ferrin/request.h"

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "ombi/ferrin/log.h"
#include "ombi/platform/deployment_config.h"
#include "ombi/testing/test_root.h"
#include "support/log_text.h"
#include "support/request_options.h"

using ferrin::FerrinRequest;
using ferrin::RequestOptions;

namespace {

// The reason the request's validation logs, or "valid".
std::string request_verdict(const RequestOptions& options) {
    // The verdict is read from the log, so logging is switched on, in a copy that leaves the
    // caller's options as they are.
    RequestOptions logged = options;
    logged.releaseLogEnable = true;
    bool valid = false;
    const std::string text = ferrin_testing::log_of([&] {
        // Building the request and asking for its validity both happen inside the capture, so a
        // line logged by either step is caught. The second argument is the default host, which is
        // what keeps the row with an empty serverHost valid.
        const FerrinRequest request(logged, "http://default.invalid");
        valid = request.isValid();
    });
    // A valid request also has to log its closing line; without it the result is "no log", which
    // no row expects.
    if (valid)
        return text.find("End. This Ferrin request is valid") != std::string::npos ? "valid"
                                                                                   : "no log";
    const std::string marker = "Reason: ";
    const auto at = text.find(marker);
    if (at == std::string::npos)
        return "no reason logged";
    // The reason is the rest of the line after the marker. For "Reason: BU is empty" the line feed
    // is 19 characters after the start of the marker, and 19 - 8 leaves the 11 of the reason.
    // Without a line feed the count is huge and substr stops at the end of the text.
    return text.substr(at + marker.size(), text.find('\n', at) - at - marker.size());
}

} // namespace

TEST(FerrinRequestValidation, ReasonsInOrder) {
    struct row {
        const char* what;
        std::function<void(RequestOptions&)> change;
        std::string verdict;
    };
    // The rows that break two rules at once pin the order of the checks: bu before prodName, the
    // public key before the actions, and the actions before the rules for file names. Those last
    // rules apply to the names that end up in local paths, so brand may hold a slash while
    // prodName may not.
    const row rows[] = {
        {"complete", [](RequestOptions&) {}, "valid"},
        {"no arguments at all", [](RequestOptions& o) { o = RequestOptions(); }, "BU is empty"},
        {"empty server host takes the default", [](RequestOptions& o) { o.serverHost.clear(); },
         "valid"},
        {"bu and later",
         [](RequestOptions& o) {
             o.bu.clear();
             o.prodName.clear();
         },
         "BU is empty"},
        {"appName", [](RequestOptions& o) { o.appName.clear(); }, "Application name is empty"},
        {"appVersion", [](RequestOptions& o) { o.appVersion.clear(); },
         "Application version is empty"},
        {"brand", [](RequestOptions& o) { o.brand.clear(); }, "Brand is empty"},
        {"prodName", [](RequestOptions& o) { o.prodName.clear(); }, "Product name is empty"},
        {"prodVersion", [](RequestOptions& o) { o.prodVersion.clear(); },
         "Product version is empty"},
        {"prodExt", [](RequestOptions& o) { o.prodExt.clear(); }, "Product extension is empty"},
        {"osFlag", [](RequestOptions& o) { o.osFlag.clear(); }, "OS flag is empty"},
        {"osBit", [](RequestOptions& o) { o.osBit.clear(); }, "OS bit is empty"},
        {"key before actions",
         [](RequestOptions& o) {
             o.publicKey.clear();
             o.download = o.execute = o.check = false;
         },
         "Public key path is empty"},
        {"no action", [](RequestOptions& o) { o.download = o.execute = o.check = false; },
         "Must specify to perform at last one action: check, download, execute"},
        {"check alone",
         [](RequestOptions& o) {
             // Leaves check as the one action, which is enough for a valid request.
             o.download = o.execute = false;
             o.check = true;
         },
         "valid"},
        {"names come after the actions",
         [](RequestOptions& o) {
             // This name would be refused by itself, yet the verdict is about the missing action
             // because that is looked at earlier.
             o.prodName = "..";
             o.download = o.execute = o.check = false;
         },
         "Must specify to perform at last one action: check, download, execute"},
        {"prodName ..", [](RequestOptions& o) { o.prodName = ".."; },
         "Product name is not a file name"},
        {"prodName .", [](RequestOptions& o) { o.prodName = "."; },
         "Product name is not a file name"},
        {"prodName with slash", [](RequestOptions& o) { o.prodName = "../../bin/x"; },
         "Product name is not a file name"},
        {"prodVersion with backslash", [](RequestOptions& o) { o.prodVersion = "1\\2"; },
         "Product version is not a file name"},
        {"prodExt with a line feed", [](RequestOptions& o) { o.prodExt = "exe\n"; },
         "Product extension is not a file name"},
        {"prodExt with DEL", [](RequestOptions& o) { o.prodExt = "ex\x7f"; },
         "Product extension is not a file name"},
        {"appName ..", [](RequestOptions& o) { o.appName = ".."; },
         "Application name is not a file name"},
        {"dots inside a name are fine", [](RequestOptions& o) { o.prodName = "a..b"; }, "valid"},
        {"other names may hold anything", [](RequestOptions& o) { o.brand = "a/b"; }, "valid"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // Built anew for each row, so that one row's change does not reach the next.
        RequestOptions o = ferrin_testing::example_options();
        r.change(o);
        EXPECT_EQ(request_verdict(o), r.verdict);
    }
}

TEST(FerrinRequestNames, ExamplePackage) {
    // Has to exist before the request is built, since the default download folder lies below its
    // temp folder.
    ombi::testing::test_root root;
    RequestOptions o = ferrin_testing::example_options();
    o.uid = "";
    const FerrinRequest request(o);
    // The path is made of brand, bu, application name and version, product name and version, OS
    // flag and OS bit, and ends with the product name and its extension. It is sent in lower case,
    // while the local file name below keeps the case of the options.
    EXPECT_EQ(request.getUrlPath(),
              "ombrisk/peripharo/ombiquen/1.2.6024/ombiquen/1.3.0/w10/64/ombiquen.exe");
    EXPECT_EQ(request.getQueryString(),
              "?vrn.uv=10.0.999.0&vrn.han=ombiquen&vrn.hav=1.2.6024&vrn.hpn=ombiquen"
              "&vrn.hpv=1.3.0&vrn.hpe=exe&vrn.uos=w10&vrn.ubi=64&vrn.uid=");
    EXPECT_EQ(request.getPayloadFileName(), "OmbiQuen_1.3.0.exe");
    EXPECT_EQ(request.getLocalPayloadPath(),
              (root.temp() / "OmbiQuen" / "updater" / "OmbiQuen_1.3.0.exe").string());
    EXPECT_EQ(request.getCopyPayloadPath(), "");
}

TEST(FerrinRequestNames, DerivedNamesTable) {
    struct row {
        const char* what;
        std::function<void(RequestOptions&)> change;
        std::function<std::string(const FerrinRequest&)> get;
        std::string expected;
    };
    // Each row compares one derived name, picked by one of these readers.
    const auto path = [](const FerrinRequest& r) { return r.getUrlPath(); };
    const auto query = [](const FerrinRequest& r) { return r.getQueryString(); };
    const auto local = [](const FerrinRequest& r) { return r.getLocalPayloadPath(); };
    const auto copy = [](const FerrinRequest& r) { return r.getCopyPayloadPath(); };
    const auto file = [](const FerrinRequest& r) { return r.getPayloadFileName(); };
    // A download folder gets a separator only when it lacks one, whereas the copy folder gets one
    // regardless: /d/x/ gives a single slash before the file name and /c/ gives two.
    const row rows[] = {
        {"mixed case goes out in lower case, the file keeps it",
         [](RequestOptions& o) {
             o.prodName = "MyPkg";
             o.prodVersion = "2.0.A";
         },
         path, "ombrisk/peripharo/ombiquen/1.2.6024/mypkg/2.0.a/w10/64/mypkg.exe"},
        {"file name",
         [](RequestOptions& o) {
             o.prodName = "MyPkg";
             o.prodVersion = "2.0.A";
         },
         file, "MyPkg_2.0.A.exe"},
        {"segments are escaped",
         [](RequestOptions& o) {
             // The slash in brand becomes %2F and so adds no path segment; the ? and # in bu
             // become %3F and %23 and so do not end the path early.
             o.brand = "a/b c";
             o.bu = "x?y#z";
         },
         path, "a%2Fb%20c/x%3Fy%23z/ombiquen/1.2.6024/ombiquen/1.3.0/w10/64/ombiquen.exe"},
        {"bytes above ASCII are escaped byte by byte",
         [](RequestOptions& o) { o.osFlag = "\xc3\xa9"; }, path,
         "ombrisk/peripharo/ombiquen/1.2.6024/ombiquen/1.3.0/%C3%A9/64/ombiquen.exe"},
        {"two extra parameters and an empty uid",
         [](RequestOptions& o) {
             // Extra parameters follow the fixed ones in the order given, each joined by an
             // ampersand.
             o.queryString = {"a=1", "b=2"};
         },
         query,
         "?vrn.uv=10.0.999.0&vrn.han=ombiquen&vrn.hav=1.2.6024&vrn.hpn=ombiquen"
         "&vrn.hpv=1.3.0&vrn.hpe=exe&vrn.uos=w10&vrn.ubi=64&vrn.uid=&a=1&b=2"},
        {"query values are escaped, the first = of an extra parameter kept",
         [](RequestOptions& o) {
             // The value U&1=2 goes out as u%261%3D2: letters are lowered, while the escapes keep
             // upper-case hex digits. In an extra parameter the first = separates name and value
             // and later ones are escaped, so k=v=w&x becomes k=v%3Dw%26x. With no = the whole
             // text is escaped, as in bare%26.
             o.uid = "U&1=2";
             o.queryString = {"QRD1=1A", "k=v=w&x", "bare&"};
         },
         query,
         "?vrn.uv=10.0.999.0&vrn.han=ombiquen&vrn.hav=1.2.6024&vrn.hpn=ombiquen"
         "&vrn.hpv=1.3.0&vrn.hpe=exe&vrn.uos=w10&vrn.ubi=64&vrn.uid=u%261%3D2&qrd1=1a"
         "&k=v%3Dw%26x&bare%26"},
        {"download folder given", [](RequestOptions& o) { o.downloadDirectory = "/d/x"; }, local,
         "/d/x/OmbiQuen_1.3.0.exe"},
        {"download folder with its separator",
         [](RequestOptions& o) { o.downloadDirectory = "/d/x/"; }, local,
         "/d/x/OmbiQuen_1.3.0.exe"},
        {"copy folder always gets a separator", [](RequestOptions& o) { o.copyDirectory = "/c/"; },
         copy, "/c//OmbiQuen_1.3.0.exe"},
        {"copy folder", [](RequestOptions& o) { o.copyDirectory = "/c"; }, copy,
         "/c/OmbiQuen_1.3.0.exe"},
    };
    ombi::testing::test_root root;
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        RequestOptions o = ferrin_testing::example_options();
        r.change(o);
        const FerrinRequest request(o);
        EXPECT_EQ(r.get(request), r.expected);
    }
}

TEST(FerrinRequestNames, DefaultsFilledIn) {
    RequestOptions o = ferrin_testing::example_options();
    o.serverHost.clear();
    const FerrinRequest request(o, "http://service.invalid");
    EXPECT_EQ(request.getOptions().serverHost, "http://service.invalid");
    // The success set is filled in so that it holds 0 but not 1. Cancel and failure get no such
    // default and stay empty.
    EXPECT_TRUE(request.getOptions().success.contains(0));
    EXPECT_FALSE(request.getOptions().success.contains(1));
    EXPECT_TRUE(request.getOptions().cancel.isEmpty());
    EXPECT_TRUE(request.getOptions().failure.isEmpty());

    o.success.kind = ferrin::ResultCodeSet::EQUAL;
    // Had the default been merged into this set, 0 would still be held beside 3010.
    o.success.N = 3010;
    const FerrinRequest given(o, "http://service.invalid");
    EXPECT_FALSE(given.getOptions().success.contains(0)) << "a given set replaces the default";
}

TEST(FerrinRequestNames, DefaultServiceFromTheDeploymentFile) {
    ombi::testing::test_root root;
    // Makes the next call look at this root's deployment file instead of answering with settings
    // loaded by an earlier test.
    ombi::platform::deployment_config::reset();
    EXPECT_EQ(ferrin::default_update_service(), ferrin::default_update_service_url);
    // The temporary stream is destroyed at the end of the statement, so the file is complete
    // before the reset and the read that follow.
    std::ofstream(root.deployment_file())
        << R"({"updates": {"server_host": "https://updates.example"}})";
    ombi::platform::deployment_config::reset();
    EXPECT_EQ(ferrin::default_update_service(), "https://updates.example");
    // Opening the stream again replaces the earlier content. The value is now a number where a
    // text is expected.
    std::ofstream(root.deployment_file()) << R"({"updates": {"server_host": 5}})";
    ombi::platform::deployment_config::reset();
    EXPECT_EQ(ferrin::default_update_service(), ferrin::default_update_service_url)
        << "a malformed value leaves the shipped default";
    // Leaves no setting of this root behind for tests that run later in the same process.
    ombi::platform::deployment_config::reset();
}
