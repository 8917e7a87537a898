/*
 * Wires a loopback file server, a key, an elevation script and a result receiver into one set of
 * request options, so a test can publish a package and run the updater's sequence in this process.
 * The constructor builds the folders and the key file first, since the options take their paths
 * and the server's address from them. publish() puts signed files into the served folder, run()
 * turns the current options into a request, and the scripts leave their argv in files, which
 * started_argv() can read.
 */
#include "support/update_service.h"

#include <sys/stat.h>

#include <algorithm>

#include "ombi/ferrin/entry.h"
#include "ombi/ferrin/request.h"
#include "support/request_options.h"

#include <gtest/gtest.h>

namespace ferrin_testing {

namespace {

const signing_key& update_service_key() {
    // One key serves every fixture in the process, made on first use; update_service keeps just a
    // reference to it.
    static const signing_key key(key_kind::p256);
    return key;
}

} // namespace

update_service::update_service() : key(update_service_key()) {
    key_file = root.exe_dir() / "ferrin_public.pem";
    key.write_public_key(key_file);
    served = root.temp() / "service";
    std::filesystem::create_directories(served);
    server.serve_folder(served);
    downloads = root.temp() / "downloads";
    argv_file = root.temp() / "argv.txt";
    elevation_log = root.temp() / "elevation.txt";
    elevation_command = root.exe_dir() / "elevate";
    // Records its arguments one a line, then becomes the command it was given through exec, so the
    // exit code is that command's own.
    write_file(elevation_command, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + elevation_log.string() +
                                      "'\nexec \"$@\"\n");
    ::chmod(elevation_command.c_str(), 0755);
    options = example_options();
    options.serverHost = server.url("");
    options.publicKey = key_file.string();
    options.downloadDirectory = downloads.string();
    options.settingsDirectory = (root.temp() / "settings").string();
    options.window = window;
    options.messageId = 32771;
    options.contextId = 5;
    receiver = std::make_unique<result_receiver>(window);
}

std::filesystem::path update_service::object(const std::string& suffix) const {
    return served /
           ("ombrisk/peripharo/ombiquen/1.2.6024/ombiquen/1.3.0/w10/64/ombiquen.exe" + suffix);
}

std::string update_service::payload() const {
    return (downloads / "OmbiQuen_1.3.0.exe").string();
}

std::string update_service::package_script(int exit_code) const {
    return "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + argv_file.string() + "'\nexit " +
           std::to_string(exit_code) + "\n";
}

void update_service::publish(int exit_code, const std::string& manifest) {
    publish_bytes(package_script(exit_code), manifest);
}

void update_service::publish_bytes(const std::string& payload, const std::string& manifest) {
    write_signed(key, object(), payload);
    if (!manifest.empty())
        write_signed(key, object(".manifest"), manifest);
}

ferrin::FerrinEnvironment update_service::environment() {
    ferrin::FerrinEnvironment e;
    e.clock = &clock;
    e.downloader.timeout = std::chrono::milliseconds(5000);
    // Copied into the lambda, so the rules do not depend on this object; e.clock points into it,
    // so the environment must not outlive it.
    const std::string elevate = elevation_command.string();
    e.process_rules = [elevate](const std::string&) {
        ferrin::ProcessRules rules;
        rules.elevation = {elevate};
        return rules;
    };
    return e;
}

void update_service::run() {
    const ferrin::FerrinRequest request(options);
    ASSERT_TRUE(request.isValid());
    ferrin::run_request(request, environment());
}

std::string started_argv(const std::filesystem::path& file, pid_t pid) {
    std::string text = read_file(file);
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string first = text.substr(0, end);
    const auto digits = [&](std::size_t from, std::size_t to) {
        // False for an empty span; find_first_not_of gives npos when digits run to the end, which
        // also passes.
        return to > from && first.find_first_not_of("0123456789", from) >= to;
    };
    bool held = false;
    if (pid != 0) {
        const std::string prefix = "/proc/" + std::to_string(pid) + "/fd/";
        held = first.compare(0, prefix.size(), prefix) == 0 && digits(prefix.size(), first.size());
    } else if (first.compare(0, 6, "/proc/") == 0) {
        // For "/proc/41/fd/7" the pid spans 6 to 8 and the descriptor 12 to 13; both must be
        // digits alone.
        const std::size_t fd = first.find("/fd/", 6);
        held = fd != std::string::npos && digits(6, fd) && digits(fd + 4, first.size());
    }
    if (held)
        text.replace(0, end, "<held>");
    return text;
}

} // namespace ferrin_testing
