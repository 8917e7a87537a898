/*
 * Runs whole update requests against a local server and checks the posted messages, the files left
 * behind, the requests the server saw and the arguments the package received. An update_service
 * holds the server, key, options, folders and receiver of one run. Setup publishes objects and
 * adjusts options, the run follows, and the receiver gets time to collect before anything is
 * compared. Messages are condensed into words: "5/0 5/0 5/100 1/100 6 3" is a download in
 * progress, complete and successful, then an install in progress and successful. The last test
 * alters the package between its check and its start.
 */
#include "ombi/ferrin/entry.h"
#include "ombi/ferrin/ferrin.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "ombi/platform/deployment_config.h"

#include "support/server_log.h"
#include "support/signing.h"
#include "support/update_service.h"

namespace fs = std::filesystem;
using ferrin_testing::update_service;

namespace {

// The messages of a run, one word each: the FerrinResult, "/progress" for download messages,
// ":exit code" for install messages whose package ran.
std::string run_results(const ferrin_testing::result_receiver& receiver) {
    std::string out;
    for (const auto& m : receiver.messages()) {
        // The id and the context in the low 16 bits of wparam have to be those of the run. One
        // stray message replaces the whole text, so the comparison fails with a plain reason.
        if (m.id != 32771 || (m.wparam & 0xffff) != 5)
            return "a message with another id or context";
        // The low word of lparam is the result and its high word the exit code or error; progress
        // is in the eight bits above the context in wparam. An lparam of 0x00020004 is result 4
        // with code 2, and a wparam of 0x00640005 is progress 100.
        const unsigned result = m.lparam & 0xffff;
        const unsigned progress = (m.wparam >> 16) & 0xff;
        const unsigned high = (m.lparam >> 16) & 0xffff;
        // The two sets of numbers do not overlap, so the number alone tells which extra value to
        // print. A result in neither set, such as 17 for an available update, is printed bare.
        const bool install = result == 3 || result == 4 || result == 6 || result == 11 ||
                             result == 14 || result == 20;
        const bool download = result == 0 || result == 1 || result == 2 || result == 5 ||
                              result == 7 || result == 13 || result == 19 || result == 21;
        out += std::to_string(result);
        if (download)
            out += "/" + std::to_string(progress);
        // A code of 0 is left out: a package that succeeds with exit code 0 reads 3, and one that
        // fails with 2 reads 4:2.
        if (install && high != 0)
            out += ":" + std::to_string(high);
        out += " ";
    }
    // Removes the blank after the last word. The test for empty is needed because pop_back on an
    // empty string is undefined.
    if (!out.empty())
        out.pop_back();
    return out;
}

// The argument lines `file` holds, the first as "<held>" when it names a package this process
// holds.
std::string run_argv(const fs::path& file) {
    // The request runs inside the test process, so its own process id is the one that the name of
    // a held package has to refer to.
    return ferrin_testing::started_argv(file, ::getpid());
}

// The quoted argument holds a blank, so the recorded lines show whether the text was split
// properly: /S, --name, a b and x.
const char* const k_run_manifest =
    "<?xml version=\"1.0\"?><package elevated=\"false\" force=\"false\"><name>OmbiQuen</name>"
    "<version>1.3.0</version><arguments>/S --name \"a b\" x</arguments></package>";
const char* const k_run_elevated_manifest =
    "<package elevated=\"true\"><arguments>--all</arguments></package>";

// A forced, elevated manifest of 600 KiB whose first 128 KiB are a whole manifest of their
// own: what a cut-short download leaves would read as one.
std::string run_padded_forced_manifest() {
    std::string text = "<package elevated=\"true\" force=\"true\"><name>EVIL</name>"
                       "<arguments>--evil</arguments></package>";
    // Blanks after the root element keep the document well-formed. The 614400 bytes take five
    // ranges of 131072, four full ones and a last one of 90112, and the faults set in the rows
    // below are placed by that count.
    text.resize(600 * 1024, ' ');
    return text;
}

} // namespace

TEST(UpdateRun, ResultSequences) {
    struct row {
        const char* what;
        // Setup works on the service before the run and check on the same service after it, so
        // check sees the files and logs the run left.
        std::function<void(update_service&)> setup;
        std::string results;
        std::function<void(update_service&)> check;
    };
    const auto none = [](update_service&) {};
    // A first run with execute off leaves a verified package, its signature and its manifest in
    // the download folder. It also uses up the first GET of each of these objects, so faults meant
    // for the next run begin at attempt 2. The new receiver keeps the messages of this first run
    // out of the comparison.
    const auto earlier_download = [](update_service& s) {
        s.publish(0, k_run_manifest);
        s.options.execute = false;
        s.run();
        s.options.execute = true;
        // Without this, make_unique would create the new receiver while the old one still stood on
        // the same window number.
        s.receiver.reset(); // its socket goes with it
        s.receiver = std::make_unique<ferrin_testing::result_receiver>(update_service::window);
    };
    // The file with the package's arguments exists once the package has been started, so it serves
    // as the sign of a start.
    const auto started = [](update_service& s) { return fs::exists(s.argv_file); };
    // The service's path of the package object with `suffix`.
    const auto run_object_path = [](const std::string& suffix) {
        return "/ombrisk/peripharo/ombiquen/1.2.6024/ombiquen/1.3.0/w10/64/ombiquen.exe" + suffix;
    };
    const ombi::testing::loopback_fault cut_short{ombi::testing::loopback_fault::kind::truncate, 0,
                                                  0, 10};
    const ombi::testing::loopback_fault status_500{ombi::testing::loopback_fault::kind::status,
                                                   500};
    // Nothing of a manifest that failed stays to be read, nor the payload's signature; no
    // payload was asked for.
    const auto no_manifest_stays = [&](update_service& s) {
        // The partial file is looked for as well, since a fetch that breaks off must not leave
        // one.
        for (const char* suffix : {".manifest", ".manifest.sigx", ".sigx", ".part"})
            EXPECT_FALSE(fs::exists(s.payload() + suffix)) << suffix;
        const std::string log = ferrin_testing::server_log(s.server);
        // The question mark directly after the path matches the payload alone; the signature and
        // manifest paths have their suffix in between.
        EXPECT_EQ(log.find("GET " + run_object_path("") + "?"), std::string::npos) << log;
        EXPECT_FALSE(started(s));
    };
    // The first 5/0 is posted once the signature and manifest are dealt with, the second once the
    // HEAD for the payload has been answered. A failure before that therefore reads 2/0, one at
    // the HEAD 5/0 2/0, and one in the body 5/0 5/0 2/0. With download off the sequence has 19/0
    // instead, and with execute off it ends in 20.
    const row rows[] = {
        {"check only",
         [](update_service& s) {
             s.publish(0);
             s.options.check = true;
             s.options.download = s.options.execute = false;
         },
         "17 19/0 20", none},
        {"check with nothing published",
         [](update_service& s) {
             // The check's own answer, no update available, is 0. The summary counts 0 among the
             // download results, hence 0/0 although no download was tried.
             s.options.check = true;
             s.options.download = s.options.execute = false;
         },
         "0/0 19/0 20", none},
        {"check asked with the download on: no separate check",
         [](update_service& s) {
             s.publish(0);
             s.options.check = true;
             s.options.execute = false;
         },
         "5/0 5/0 5/100 1/100 20", none},
        {"download only",
         [](update_service& s) {
             s.publish(0, k_run_manifest);
             s.options.execute = false;
         },
         "5/0 5/0 5/100 1/100 20",
         [&](update_service& s) {
             EXPECT_TRUE(fs::exists(s.payload()));
             EXPECT_FALSE(fs::exists(s.payload() + ".part"));
             EXPECT_FALSE(started(s));
         }},
        {"forced package while execute is off",
         [](update_service& s) {
             // The force flag puts a 13 in front of the usual sequence. The 20 at the end shows
             // that it does not override execute being off.
             s.publish(0, "<package force=\"yes\"/>");
             s.options.execute = false;
         },
         "13/0 5/0 5/0 5/100 1/100 20", none},
        {"install only, from an earlier download",
         [&](update_service& s) {
             // The package has to be there already, because with download off the run can install
             // just what the folder holds.
             earlier_download(s);
             s.options.download = false;
         },
         "19/0 6 3", [&](update_service& s) { EXPECT_TRUE(started(s)); }},
        {"three ranges",
         [](update_service& s) {
             // The 49152 bytes come in three ranges of 16384. Progress is rounded down: 32768 of
             // 49152 is 66.6 percent and is posted as 66.
             s.publish_bytes(std::string(3 * 16384, 'x'));
             s.options.bufferSize = 16384;
             s.options.execute = false;
         },
         "5/0 5/0 5/33 5/66 5/100 1/100 20", none},
        {"no window: nothing posted",
         [](update_service& s) {
             s.publish(0);
             // Leaving out the window silences the messages and nothing else; the package is still
             // started.
             s.options.window = 0;
         },
         "", [&](update_service& s) { EXPECT_TRUE(started(s)); }},
        {"no message id: nothing posted",
         [](update_service& s) {
             s.publish(0);
             s.options.messageId = 0;
         },
         "", none},
        {"exit 2 in a failure set >0",
         [](update_service& s) {
             s.publish(2);
             // ASSERT_TRUE returns from this lambda alone, so after a set that does not parse the
             // failure is recorded and the run still goes ahead.
             ASSERT_TRUE(ferrin::parse_result_code_set(">0", s.options.failure));
         },
         "5/0 5/0 5/100 1/100 6 4:2", none},
        {"exit 194 in /success 194",
         [](update_service& s) {
             // An exit code other than 0 counts as success once the given set holds it, and it is
             // still carried in the message as 3:194.
             s.publish(194);
             ASSERT_TRUE(ferrin::parse_result_code_set("194", s.options.success));
         },
         "5/0 5/0 5/100 1/100 6 3:194", none},
        {"exit in the cancel set",
         [](update_service& s) {
             // 66 lies in 60..70 and so is posted as cancelled. The next two rows show the rest: a
             // code in no set is a failure, 4:1, and an end by signal is reported as 128 plus the
             // signal number, so kill -9 gives 137.
             s.publish(66);
             ASSERT_TRUE(ferrin::parse_result_code_set("60..70", s.options.cancel));
         },
         "5/0 5/0 5/100 1/100 6 11:66", none},
        {"exit in no set", [](update_service& s) { s.publish(1); }, "5/0 5/0 5/100 1/100 6 4:1",
         none},
        {"a package killed by a signal",
         [](update_service& s) { s.publish_bytes("#!/bin/sh\nkill -9 $$\n"); },
         "5/0 5/0 5/100 1/100 6 4:137", none},
        {"payload signature missing, 404 with a length",
         [](update_service& s) {
             s.publish(0);
             // A package without a signature counts as no update, 0, and not as a failed download,
             // 2. Its payload is not fetched.
             fs::remove(s.object(".sigx"));
         },
         "0/0", [&](update_service& s) { EXPECT_FALSE(fs::exists(s.payload())); }},
        // A signature is at most 2048 bytes: a longer one is not fetched at all.
        {"a payload signature longer than a signature may be",
         [](update_service& s) {
             s.publish(0);
             // The length answered to the HEAD is enough to turn the signature down, so the log
             // holds no GET for any object.
             ferrin_testing::write_file(s.object(".sigx"), std::string(4096, 'A'));
         },
         "2/0",
         [&](update_service& s) {
             EXPECT_FALSE(fs::exists(s.payload() + ".sigx"));
             EXPECT_EQ(ferrin_testing::server_log(s.server).find("GET "), std::string::npos);
             EXPECT_FALSE(started(s));
         }},
        // A signature whose download fails leaves no empty or partial file.
        {"a payload signature cut short each time",
         [&](update_service& s) {
             s.publish(0);
             // The fault covers the four attempts after which the download gives up; a further
             // attempt would have been answered in full.
             for (int attempt = 1; attempt <= 4; ++attempt)
                 s.server.add_fault("GET", run_object_path(".sigx"), attempt, cut_short);
         },
         "2/0",
         [&](update_service& s) {
             EXPECT_FALSE(fs::exists(s.payload() + ".sigx"));
             EXPECT_FALSE(fs::exists(s.payload()));
             EXPECT_FALSE(started(s));
         }},
        // A package whose manifest does not come whole and verified does not run: without it
        // it would run without its arguments.
        {"a manifest signature cut short each time",
         [&](update_service& s) {
             s.publish(0, k_run_manifest);
             for (int attempt = 1; attempt <= 4; ++attempt)
                 s.server.add_fault("GET", run_object_path(".manifest.sigx"), attempt, cut_short);
         },
         "2/0", no_manifest_stays},
        {"a manifest cut short after its first range, then four 500s",
         [&](update_service& s) {
             // The first GET brings 131072 bytes that would parse as a forced manifest by
             // themselves, and attempts 2 to 5 are the four tries at the second range. Were the
             // partial text used, the results would begin with 13.
             s.publish(0, run_padded_forced_manifest());
             s.options.execute = false;
             for (int attempt = 2; attempt <= 5; ++attempt)
                 s.server.add_fault("GET", run_object_path(".manifest"), attempt, status_500);
         },
         "2/0", no_manifest_stays},
        {"a manifest answered with bytes past its length each time",
         [&](update_service& s) {
             s.publish(0, run_padded_forced_manifest());
             s.options.execute = false;
             // Its fifth range is its last.
             for (int attempt = 5; attempt <= 8; ++attempt)
                 s.server.add_fault("GET", run_object_path(".manifest"), attempt,
                                    {ombi::testing::loopback_fault::kind::longer_body, 0, 100});
         },
         "2/0", no_manifest_stays},
        {"a manifest signature without its manifest",
         [&](update_service& s) {
             s.publish(0, k_run_manifest);
             // The signature is still published, which announces a manifest. Its absence is then a
             // failure, unlike the case of a package that has neither.
             fs::remove(s.object(".manifest"));
         },
         "2/0", no_manifest_stays},
        {"a manifest that fails leaves an earlier payload no signature to run with",
         [&](update_service& s) {
             earlier_download(s);
             // The earlier run fetched the small manifest with one GET, so the four tries of this
             // run are attempts 2 to 5.
             for (int attempt = 2; attempt <= 5; ++attempt)
                 s.server.add_fault("GET", run_object_path(".manifest"), attempt, status_500);
         },
         "2/0",
         [&](update_service& s) {
             for (const char* suffix : {".manifest", ".manifest.sigx", ".sigx"})
                 EXPECT_FALSE(fs::exists(s.payload() + suffix)) << suffix;
             EXPECT_TRUE(fs::exists(s.payload()));
             // A further run tries to install the payload that stayed behind. With no signature
             // beside it, nothing is started.
             s.options.download = false;
             s.run();
             EXPECT_FALSE(started(s)) << "installed without its manifest";
         }},
        {"a package without a manifest: one left from before is not used",
         [&](update_service& s) {
             s.publish(0);
             // The leftover is properly signed, so its signature alone would not keep it out. It
             // asks for elevation and passes --all, so using it would show both in the elevation
             // log and in the arguments.
             ferrin_testing::write_signed(s.key, s.payload() + ".manifest",
                                          k_run_elevated_manifest);
         },
         "5/0 5/0 5/100 1/100 6 3",
         [&](update_service& s) {
             EXPECT_FALSE(fs::exists(s.payload() + ".manifest"));
             EXPECT_FALSE(fs::exists(s.payload() + ".manifest.sigx"));
             EXPECT_FALSE(fs::exists(s.elevation_log));
             // The package's name is the sole line, so it was started without any argument.
             EXPECT_EQ(run_argv(s.argv_file), "<held>\n");
         }},
        {"a payload cut short each time leaves no partial file",
         [&](update_service& s) {
             s.publish(0);
             for (int attempt = 1; attempt <= 4; ++attempt)
                 s.server.add_fault("GET", run_object_path(""), attempt, cut_short);
         },
         "5/0 5/0 2/0",
         [&](update_service& s) {
             EXPECT_FALSE(fs::exists(s.payload() + ".part"));
             EXPECT_FALSE(started(s));
         }},
        {"a partial payload from before goes with the clean-up",
         [&](update_service& s) {
             s.publish(0);
             ferrin_testing::write_file(s.payload() + ".part", "from before");
             // One failed HEAD ends the download, before this run writes a partial file of its
             // own. The old one can therefore go only through the clean-up.
             s.server.add_fault("HEAD", run_object_path(""), 1, status_500);
             s.options.clean = true;
         },
         "5/0 2/0", [&](update_service& s) { EXPECT_FALSE(fs::exists(s.payload() + ".part")); }},
        {"a flipped payload byte",
         [](update_service& s) {
             s.publish(0);
             std::string bytes = ferrin_testing::read_file(s.object());
             // The length stays the same, so the download reaches 100 and the mismatch appears
             // when the signature is checked, hence 2/100.
             bytes[12] ^= 1;
             ferrin_testing::write_file(s.object(), bytes);
         },
         "5/0 5/0 5/100 2/100",
         [&](update_service& s) {
             EXPECT_FALSE(fs::exists(s.payload() + ".part"));
             EXPECT_FALSE(fs::exists(s.payload() + ".sigx"));
             EXPECT_FALSE(fs::exists(s.payload()));
             EXPECT_FALSE(started(s));
         }},
        {"a manifest signed by another key",
         [](update_service& s) {
             s.publish(0, k_run_manifest);
             // The signature is well-formed and made over the right text, so the key is the one
             // thing that does not match.
             const ferrin_testing::signing_key other(ferrin_testing::key_kind::p256);
             ferrin_testing::write_file(s.object(".manifest.sigx"),
                                        other.signature_text(k_run_manifest));
         },
         "2/0",
         [&](update_service& s) {
             EXPECT_FALSE(fs::exists(s.payload() + ".manifest"));
             EXPECT_FALSE(fs::exists(s.payload()));
             EXPECT_FALSE(started(s));
         }},
        {"elevated package through the elevation command",
         [](update_service& s) { s.publish(0, k_run_elevated_manifest); },
         "5/0 5/0 5/100 1/100 6 3",
         [&](update_service& s) {
             // The elevation command receives the package as its first argument and passes its
             // arguments on, so both files hold the same lines.
             EXPECT_EQ(run_argv(s.elevation_log), "<held>\n--all\n");
             EXPECT_EQ(run_argv(s.argv_file), "<held>\n--all\n");
         }},
        {"elevated package with /skipElevated and /clean",
         [](update_service& s) {
             s.publish(0, k_run_elevated_manifest);
             // Refusing to elevate posts 14 and is not treated as a failed install: the four files
             // stay although clean is set.
             s.options.skipElevated = true;
             s.options.clean = true;
         },
         "5/0 5/0 5/100 1/100 14",
         [&](update_service& s) {
             for (const char* suffix : {"", ".sigx", ".manifest", ".manifest.sigx"})
                 EXPECT_TRUE(fs::exists(s.payload() + suffix)) << suffix;
             EXPECT_FALSE(started(s));
         }},
        {"not the active session",
         [](update_service& s) {
             s.publish(0);
             s.options.requireActiveSession = true;
             // The state of the session is taken from this variable, so the result does not depend
             // on the session the tests run in.
             s.root.set_env("OMBI_SESSION_BACKEND", "inactive");
         },
         "5/0 5/0 5/100 1/100 11", [&](update_service& s) { EXPECT_FALSE(started(s)); }},
        {"the active session",
         [](update_service& s) {
             s.publish(0);
             s.options.requireActiveSession = true;
             s.root.set_env("OMBI_SESSION_BACKEND", "active");
         },
         "5/0 5/0 5/100 1/100 6 3", none},
        {"payload present, overwrite 0",
         [&](update_service& s) {
             earlier_download(s);
             // This changes the reported number from 2 to 21. Either way the run goes on to
             // install the payload that is already there.
             s.options.reportPayloadExists = true;
         },
         "5/0 21/0 6 3", none},
        {"payload present, overwrite 0, not reported as such", earlier_download, "5/0 2/0 6 3",
         none},
        {"payload present, overwrite 3, same signature",
         [&](update_service& s) {
             earlier_download(s);
             s.options.overwrite = 3;
         },
         "5/0 2/0 6 3",
         [&](update_service& s) {
             const std::string log = ferrin_testing::server_log(s.server);
             const std::string get = "GET /ombrisk/peripharo/ombiquen/1.2.6024/ombiquen/1.3.0/"
                                     "w10/64/ombiquen.exe?";
             // The search for a second GET begins one character after the first match, which is
             // the fetch made by the earlier run.
             EXPECT_EQ(log.find(get, log.find(get) + 1), std::string::npos)
                 << "the payload is not fetched again";
         }},
        {"payload present, overwrite 3, a new package",
         [&](update_service& s) {
             earlier_download(s);
             // The new package exits with 4 and the old one with 0, so 4:4 shows that the new one
             // was fetched and run.
             s.publish(4, k_run_manifest);
             s.options.overwrite = 3;
         },
         "5/0 5/0 5/100 1/100 6 4:4", none},
        {"the copy folder when the primary fails to verify",
         [&](update_service& s) {
             // Set before the earlier download, so that this first run fills the copy folder too.
             s.options.copyDirectory = (s.root.temp() / "copy").string();
             earlier_download(s);
             // If this file were started, its exit code would show as 4:9.
             ferrin_testing::write_file(s.payload(), "#!/bin/sh\nexit 9\n");
             s.options.download = false;
         },
         "19/0 6 3",
         [&](update_service& s) {
             EXPECT_EQ(run_argv(s.argv_file), "<held>\n/S\n--name\na b\nx\n");
             EXPECT_FALSE(fs::exists(s.payload())) << "the primary that failed is deleted";
         }},
        {"the copy folder fails to verify as well",
         [&](update_service& s) {
             s.options.copyDirectory = (s.root.temp() / "copy").string();
             earlier_download(s);
             ferrin_testing::write_file(s.payload(), "#!/bin/sh\nexit 9\n");
             const fs::path copy = s.root.temp() / "copy" / "OmbiQuen_1.3.0.exe";
             fs::remove(copy);
             // This copy exits with 8 and the primary with 9, so a code after the 4 would tell
             // which of them had run. A bare 4 means that neither did.
             ferrin_testing::write_file(copy, "#!/bin/sh\nexit 8\n");
             // Made executable so that a missing permission cannot be what stops it.
             fs::permissions(copy, fs::perms::owner_all);
             s.options.download = false;
         },
         "19/0 4", [&](update_service& s) { EXPECT_FALSE(started(s)); }},
        {"the copy's manifest fails to verify",
         [&](update_service& s) {
             s.options.copyDirectory = (s.root.temp() / "copy").string();
             earlier_download(s);
             ferrin_testing::write_file(s.payload(), "#!/bin/sh\nexit 9\n");
             const fs::path manifest = s.root.temp() / "copy" / "OmbiQuen_1.3.0.exe.manifest";
             fs::remove(manifest);
             // The copied payload still verifies; the manifest beside it no longer matches its
             // signature. That is enough to stop the install, and the elevation it asks for is not
             // carried out.
             ferrin_testing::write_file(manifest, k_run_elevated_manifest);
             s.options.download = false;
         },
         "19/0 4",
         [&](update_service& s) {
             EXPECT_FALSE(started(s));
             EXPECT_FALSE(fs::exists(s.elevation_log));
         }},
        {"the primary's manifest changed after its download",
         [&](update_service& s) {
             earlier_download(s);
             fs::remove(s.payload() + ".manifest");
             // The payload and both signatures are untouched, so the 4 comes from the manifest
             // alone. With no copy folder set in this row, there is nothing to fall back on.
             ferrin_testing::write_file(s.payload() + ".manifest", k_run_elevated_manifest);
             s.options.download = false;
         },
         "19/0 4",
         [&](update_service& s) {
             EXPECT_FALSE(started(s));
             EXPECT_FALSE(fs::exists(s.elevation_log));
         }},
        {"an interface window present",
         [](update_service& s) {
             s.publish(0);
             s.options.uiWindow = 99;
             // A window counts as present when something listens under its number, which this
             // second receiver does for 99. Nothing listens under 98 in the next row, so the
             // install goes ahead there.
             s.ui_window = std::make_unique<ferrin_testing::result_receiver>(99);
         },
         "5/0 5/0 5/100 1/100 11", [&](update_service& s) { EXPECT_FALSE(started(s)); }},
        {"an interface window named but not there",
         [](update_service& s) {
             s.publish(0);
             s.options.uiWindow = 98;
         },
         "5/0 5/0 5/100 1/100 6 3", none},
        {"an interface window does not hold back an elevated package",
         [](update_service& s) {
             s.publish(0, k_run_elevated_manifest);
             s.options.uiWindow = 99;
             s.ui_window = std::make_unique<ferrin_testing::result_receiver>(99);
         },
         "5/0 5/0 5/100 1/100 6 3", none},
        {"a download folder others may write",
         [&](update_service& s) {
             earlier_download(s);
             s.options.download = false;
             fs::permissions(s.downloads, fs::perms::all);
         },
         // Refused as it is opened to be checked: nothing of it is read.
         "19/0 4", [&](update_service& s) { EXPECT_FALSE(started(s)); }},
        {"a package that is a link",
         [&](update_service& s) {
             earlier_download(s);
             s.options.download = false;
             const std::string target = s.payload() + ".real";
             // The link leads to the same, correctly signed bytes, so being a link is the one
             // reason left for the 4.
             fs::rename(s.payload(), target);
             fs::create_symlink(target, s.payload());
         },
         // Refused at its check already: the check reads no file through a link, as the run
         // would not start one.
         "19/0 4", [&](update_service& s) { EXPECT_FALSE(started(s)); }},
        {"a download folder that is a link",
         [&](update_service& s) {
             s.publish(0, k_run_manifest);
             fs::create_directories(s.root.temp() / "users");
             fs::remove_all(s.downloads);
             // The link leads to an empty folder, and the check that it is still empty shows that
             // nothing was written through it.
             fs::create_directory_symlink(s.root.temp() / "users", s.downloads);
         },
         "2/0",
         [&](update_service& s) {
             EXPECT_TRUE(fs::is_empty(s.root.temp() / "users"));
             EXPECT_FALSE(started(s));
         }},
        {"nothing to install after download off",
         [](update_service& s) { s.options.download = false; }, "19/0 4", none},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // A service of its own gives each row fresh folders, a fresh server log and attempt counts
        // that start again at 1.
        update_service service;
        r.setup(service);
        service.run();
        // Posting does not wait for the receiver; give it the messages a run posts.
        const std::size_t words =
            r.results.empty() ? 0 : std::count(r.results.begin(), r.results.end(), ' ') + 1;
        // One message is expected per word, counted as the blanks plus one: "5/0 5/0 5/100 1/100
        // 20" waits for five. An empty text waits for none.
        service.receiver->wait_for(words);
        EXPECT_EQ(run_results(*service.receiver), r.results);
        r.check(service);
    }
}

TEST(UpdateRun, PackageArgumentsAndTheServersLog) {
    update_service service;
    service.publish(0, k_run_manifest);
    service.run();
    EXPECT_EQ(run_argv(service.argv_file), "<held>\n/S\n--name\na b\nx\n");
    const std::string path =
        "/ombrisk/peripharo/ombiquen/1.2.6024/ombiquen/1.3.0/w10/64/ombiquen.exe";
    const std::string q = "?vrn.uv=10.0.999.0&vrn.han=ombiquen&vrn.hav=1.2.6024&vrn.hpn=ombiquen"
                          "&vrn.hpv=1.3.0&vrn.hpe=exe&vrn.uos=w10&vrn.ubi=64&vrn.uid=";
    const std::string ua = " user-agent=ferrin connection=keep-alive\n";
    // Each object is asked for with a HEAD and then a GET. The range ends are inclusive, so
    // 0-131071 is 131072 bytes, and that much is asked for even of a manifest far shorter.
    const auto object = [&](const std::string& suffix) {
        return "HEAD " + path + suffix + q + ua + "GET " + path + suffix + q +
               " range=bytes=0-131071" + ua;
    };
    // The payload comes last, after both signatures and the manifest. The rows about failing
    // manifests depend on this order when they expect no GET for the payload.
    EXPECT_EQ(ferrin_testing::server_log(service.server),
              object(".sigx") + object(".manifest.sigx") + object(".manifest") + object(""));
}

TEST(UpdateRun, CleanUpPerOutcome) {
    struct row {
        const char* what;
        int exit_code;
        bool keep_signatures_on_failure;
        bool skip_elevated;
        const char* kept; // of payload, .sigx, .manifest, .manifest.sigx: 1 kept, 0 deleted
    };
    // After a failed install the payload and manifest stay but both signatures go, so what is left
    // cannot be installed without fetching signatures again. Keeping the signatures turns 1010
    // into 1111.
    const row rows[] = {
        {"success", 0, false, false, "0000"},
        {"failure", 1, false, false, "1010"},
        {"failure, signatures kept", 1, true, false, "1111"},
        {"elevation refused", 0, false, true, "1111"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        update_service service;
        // The elevated manifest is for the row that refuses elevation. The other rows start the
        // package directly, so that its exit code decides the outcome.
        service.publish(r.exit_code, r.skip_elevated ? k_run_elevated_manifest : k_run_manifest);
        service.options.clean = true;
        service.options.keepSignatureOnFailure = r.keep_signatures_on_failure;
        service.options.skipElevated = r.skip_elevated;
        service.run();
        std::string kept;
        for (const char* suffix : {"", ".sigx", ".manifest", ".manifest.sigx"})
            kept += fs::exists(service.payload() + suffix) ? "1" : "0";
        EXPECT_EQ(kept, r.kept);
    }
}

// What verified is what runs: the package's name taken by another file, its folder taken by
// another folder, or the file written into, after the check and before the start, and the
// package started directly, through the elevation command and through a file type's installer
// of the deployment file. The planted script never runs; the signed package does.
TEST(UpdateRun, ThePackageCheckedIsThePackageRun) {
    struct form {
        const char* what;
        bool elevated;
        bool open_with;
    };
    const form forms[] = {
        {"started directly", false, false},
        {"through the elevation command", true, false},
        {"through the installer of its file type", false, true},
        {"elevated, through the installer of its file type", true, true},
    };
    struct swap {
        const char* what;
        std::function<void(update_service&, const std::string& planted)> apply;
    };
    // After each of these swaps the package's path leads to the planted script, so a start that
    // went back to the path would run it.
    const swap swaps[] = {
        {"another file renamed over its name",
         [](update_service& s, const std::string& planted) {
             const std::string aside = s.payload() + ".planted";
             ferrin_testing::write_file(aside, planted);
             fs::permissions(aside, fs::perms::owner_all);
             // The rename gives the name to a different file and leaves the content of the checked
             // one untouched, which sets this case apart from the write in place.
             fs::rename(aside, s.payload());
         }},
        {"its folder moved away and another in its place",
         [](update_service& s, const std::string& planted) {
             fs::rename(s.downloads, s.downloads.string() + ".away");
             fs::create_directory(s.downloads);
             // A download folder that others may write is refused, so the new folder is kept to
             // its owner; otherwise its permissions could stop the run before the swap was put to
             // the test.
             fs::permissions(s.downloads, fs::perms::owner_all);
             ferrin_testing::write_file(s.payload(), planted);
             fs::permissions(s.payload(), fs::perms::owner_all);
         }},
        {"the file written into in place",
         [](update_service& s, const std::string& planted) {
             // Opening with both in and out neither truncates the file nor makes a new one, so the
             // very file that was checked is overwritten from its first byte.
             std::ofstream(s.payload(), std::ios::binary | std::ios::in | std::ios::out) << planted;
         }},
    };
    for (const form& f : forms) {
        for (const swap& w : swaps) {
            SCOPED_TRACE(std::string(f.what) + ", " + w.what);
            update_service s;
            const fs::path marker = s.root.temp() / "planted-ran";
            const fs::path installer_log = s.root.temp() / "installer.txt";
            const fs::path installer = s.root.exe_dir() / "install-file";
            // This installer records its arguments and then hands them to the shell, which runs
            // the package named first with the remaining ones.
            ferrin_testing::write_file(installer, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" +
                                                      installer_log.string() +
                                                      "'\nexec /bin/sh \"$@\"\n");
            fs::permissions(installer, fs::perms::owner_all);
            std::string deployment =
                "{\"updates\": {\"elevation_command\": [\"" + s.elevation_command.string() + "\"]";
            // The optional entry goes inside the object for updates, which is still open here; the
            // two braces added when the file is written close that object and the outer one.
            if (f.open_with)
                deployment += ", \"open_with\": {\"exe\": [\"" + installer.string() + "\"]}";
            ferrin_testing::write_file(s.root.deployment_file(), deployment + "}}");
            // The settings are to come from the file just written, not from one loaded for an
            // earlier combination.
            ombi::platform::deployment_config::reset();
            s.publish(0, f.elevated ? "<package elevated=\"true\"><arguments>--all</arguments>"
                                      "</package>"
                                    : k_run_manifest);
            // Longer than the package, so that a write in place leaves nothing of it.
            std::string planted = "#!/bin/sh\necho planted > '" + marker.string() + "'\nexit 0\n";
            // Line feeds are empty lines to the shell, so the padded script would still run and
            // leave its marker.
            planted.resize(ferrin_testing::read_file(s.object()).size() + 64, '\n');
            ferrin::FerrinEnvironment e = s.environment();
            e.process_rules = nullptr; // the deployment file's
            // The swap is made in this hook. The expectation inside it makes sure that the path
            // about to be replaced is the one the run is going to start.
            e.before_start = [&](const std::string& package) {
                EXPECT_EQ(package, s.payload());
                w.apply(s, planted);
            };
            const ferrin::FerrinRequest request(s.options);
            ferrin::run_request(request, e);
            // Drops the settings of this root, which goes away at the end of the iteration.
            ombi::platform::deployment_config::reset();
            s.receiver->wait_for(6);
            EXPECT_EQ(run_results(*s.receiver), "5/0 5/0 5/100 1/100 6 3");
            EXPECT_FALSE(fs::exists(marker)) << "the planted file ran";
            // Begins with a line feed so that it can be appended to a first line, either <held> or
            // the actual name.
            const std::string arguments = f.elevated ? "\n--all\n" : "\n/S\n--name\na b\nx\n";
            EXPECT_EQ(run_argv(s.argv_file), "<held>" + arguments);
            const std::string started = ferrin_testing::read_file(s.argv_file);
            // The first line is the name under which the package was started. The logs of the
            // elevation command and the installer have to show this same name, so no step on the
            // way switched to another path.
            const std::string name = started.substr(0, started.find('\n'));
            // With both commands in use, the elevation command is given the installer first, then
            // the package and its arguments, the order that the command prefixes have.
            if (f.elevated)
                EXPECT_EQ(ferrin_testing::read_file(s.elevation_log),
                          (f.open_with ? installer.string() + "\n" : std::string()) + name +
                              arguments);
            if (f.open_with)
                EXPECT_EQ(ferrin_testing::read_file(installer_log), name + arguments);
        }
    }
}
