#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "ombi/ferrin/ferrin.h"
#include "ombi/ferrin/options.h"
#include "ombi/testing/loopback_http_server.h"
#include "ombi/testing/test_root.h"
#include "support/jumping_clock.h"
#include "support/result_receiver.h"
#include "support/signing.h"

namespace ferrin_testing {

// A whole update road for tests: a test root, the update service as a loopback file server,
// the publisher's key, the caller's result window, and the example package's options pointing
// at all of them.
struct update_service {
    static constexpr std::uint64_t window = 77;

    update_service();

    ombi::testing::test_root root;
    ombi::testing::loopback_http_server server;
    jumping_clock clock;
    const signing_key& key;
    std::filesystem::path key_file;
    std::filesystem::path served;        // the service's folder
    std::filesystem::path downloads;     // /downloadDirectory
    std::filesystem::path argv_file;     // where the package writes its argv
    std::filesystem::path elevation_log; // where the stand-in elevation command writes its argv
    std::filesystem::path elevation_command;
    ferrin::RequestOptions options;
    std::unique_ptr<result_receiver> receiver;
    std::unique_ptr<result_receiver> ui_window; // a window of /uiWindow, when a test opens one

    // The service's path of the package object with `suffix` (lower case, as requested).
    std::filesystem::path object(const std::string& suffix = "") const;
    // The local payload path P.
    std::string payload() const;

    // A shell-script package that writes "$0" and its arguments, one a line, to argv_file and
    // exits with `exit_code`; signed, with a signed manifest unless `manifest` is empty.
    std::string package_script(int exit_code) const;
    void publish(int exit_code, const std::string& manifest = "");
    void publish_bytes(const std::string& payload, const std::string& manifest = "");

    // The real run with the tests' clock and elevation command.
    ferrin::FerrinEnvironment environment();
    // The entry's sequence on a request made from `options`.
    void run();
};

// The argument lines a package wrote to `file` (see package_script), the first as "<held>" when
// it is the name a package is started by: "/proc/<pid>/fd/<n>", of the process `pid` (0: of any
// process), through which that process holds the package it checked.
std::string started_argv(const std::filesystem::path& file, pid_t pid = 0);

} // namespace ferrin_testing
