// Package descriptions: the values each kind answers, its query strings and when two are equal.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ombi/updates/packages.h"

namespace {

using namespace ombi::updater::packages;
using ombi::updater::records::pending_updates::_record;

// Checks what the two kinds of package description answer, first getter by getter, then through
// equals. The record built here holds just a name, version and extension, equal to the
// application's own. The pending-package tests fill or edit a fresh copy before handing it over,
// so each difference they see is one they made. The equality table holds both kinds by the
// interface they share, which lets either stand on either side.
_record packages_record() {
    _record r;
    r.name = "ombiquen";
    r.version = "1.2.6024";
    r.extension = "exe";
    return r;
}

TEST(Packages, TheApplicationsPackage) {
    const wemb_app_package_description app({0x1A, 0xB});
    EXPECT_EQ(app.brand(), "ombrisk");
    EXPECT_EQ(app.bu(), "peripharo");
    EXPECT_EQ(app.app_name(), "ombiquen");
    EXPECT_EQ(app.app_version(), "1.2.6024");
    EXPECT_EQ(app.product_name(), "ombiquen");
    EXPECT_EQ(app.product_version(), "1.2.6024");
    EXPECT_EQ(app.product_extension(), "exe");
    // Ids are numbered from 1 in the order given and written as lower-case hexadecimal without
    // prefix or padding: 0x1A becomes "qrd1=1a" and 0xB becomes "qrd2=b".
    EXPECT_EQ(app.query_strings(), (std::vector<std::string>{"qrd1=1a", "qrd2=b"}));
    EXPECT_EQ(app.kind(), 0);
    EXPECT_EQ(app.rank(), 0);
    EXPECT_EQ(app.policy(), 0);
    EXPECT_EQ(app.copy_folder(), "");
    EXPECT_EQ(app.success(), "0");
    EXPECT_EQ(app.cancel(), "");
    EXPECT_EQ(app.failure(), ">0");
    EXPECT_TRUE(wemb_app_package_description({}).query_strings().empty());
    // The largest 32-bit id keeps its eight digits and does not turn negative, and an id of 0
    // still gets a string of its own.
    EXPECT_EQ(wemb_app_package_description({0xFFFFFFFFu, 0}).query_strings(),
              (std::vector<std::string>{"qrd1=ffffffff", "qrd2=0"}));
}

TEST(Packages, APendingPackageAnswersItsRecord) {
    _record r = packages_record();
    r.path = "/opt/copy";
    // Emptied because the application's package answers "0" and ">0" here; a default put in place
    // of an empty text would show.
    r.success = "";
    r.cancel = "1602";
    r.failure = "";
    r.rank = -1;
    r.status = 2;
    const pending_package_description pending(r);
    EXPECT_EQ(pending.product_name(), "ombiquen");
    EXPECT_EQ(pending.product_version(), "1.2.6024");
    EXPECT_EQ(pending.kind(), 2);
    EXPECT_EQ(pending.rank(), -1);
    EXPECT_EQ(pending.copy_folder(), "/opt/copy");
    EXPECT_EQ(pending.success(), "") << "empty texts as they are";
    EXPECT_EQ(pending.cancel(), "1602");
    EXPECT_EQ(pending.failure(), "");
    EXPECT_TRUE(pending.query_strings().empty());
    // The record was given no brand, yet the answer is the same as the application's.
    EXPECT_EQ(pending.brand(), "ombrisk");
    EXPECT_EQ(pending.record(), r);
}

TEST(Packages, Equality) {
    const auto app = [](std::vector<std::uint32_t> ids) {
        return std::make_shared<wemb_app_package_description>(std::move(ids));
    };
    // Each call edits a new record, so one row's change cannot reach another row.
    const auto pending = [](auto&& edit) {
        _record r = packages_record();
        edit(r);
        return std::make_shared<pending_package_description>(r);
    };
    const auto same = [](_record&) {};
    struct row {
        const char* what;
        std::shared_ptr<isoftware_package_description> a, b;
        bool equal;
    } rows[] = {
        {"same device ids", app({1, 2}), app({1, 2}), true},
        {"device ids in another order", app({1, 2}), app({2, 1}), false},
        {"one device id fewer", app({1, 2}), app({1}), false},
        {"a pending package is not the application's", pending(same), app({}), false},
        {"the application's is not a pending package", app({}), pending(same), false},
        {"two of the same record", pending(same), pending(same), true},
        {"status, attempt, result and force are not compared", pending(same),
         pending([](_record& r) {
             // Changed together: the row passes just when equals ignores all four. The rows after
             // it change one compared field each, so a failure names the field.
             r.status = 2;
             r.attempt = 3;
             r.result = 5;
             r.force = true;
         }),
         true},
        {"another version", pending(same), pending([](_record& r) { r.version = "1.2.6025"; }),
         false},
        {"another rank", pending(same), pending([](_record& r) { r.rank = 1; }), false},
        {"another path", pending(same), pending([](_record& r) { r.path = "/x"; }), false},
        {"another exit-code set", pending(same), pending([](_record& r) { r.cancel = "1"; }),
         false},
        {"another extension", pending(same), pending([](_record& r) { r.extension = "msi"; }),
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Asked from a to b alone, which is why the table lists the application's and the pending
        // package in both orders.
        EXPECT_EQ(row.a->equals(*row.b), row.equal);
    }
}

} // namespace
