/*
 * Gives a test its own temporary folder tree and points the environment variables for data, config
 * and temp folders into it. Each replaced value is saved on the way, and the destructor puts them
 * back and deletes the tree. The environment belongs to the whole process, so two overlapping
 * instances would affect each other.
 */
#include <ombi/testing/test_root.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <vector>

#include <ombi/platform/deployment_config.h>

namespace ombi::testing {

namespace fs = std::filesystem;

test_root::test_root() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/ombi-test-XXXXXX";
    // mkdtemp writes the chosen name over the X characters, so it needs a writable,
    // null-terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data()))
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    root_ = fs::path(buffer.data());

    const std::pair<const char*, fs::path> folders[] = {
        {"XDG_DATA_HOME", local_app_data()}, {"OMBI_PROGRAM_DATA_DIR", program_data()},
        {"OMBI_TEMP_DIR", temp()},           {"OMBI_EXE_DIR", exe_dir()},
        {"XDG_RUNTIME_DIR", runtime()},      {"XDG_CONFIG_HOME", config()},
    };
    for (const auto& [name, dir] : folders) {
        fs::create_directories(dir);
        ::chmod(dir.c_str(), 0700);
        set_env(name, dir.string());
    }
    set_env("OMBI_REGISTRY_FILE", registry_file().string());
    set_env("OMBI_DEPLOYMENT_FILE", deployment_file().string());
    platform::deployment_config::reset();
}

test_root::~test_root() {
    for (const auto& [name, old] : saved_) {
        if (old)
            ::setenv(name.c_str(), old->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    platform::deployment_config::reset();
    // Taking an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(root_, ec);
}

void test_root::set_env(const std::string& name, const std::string& value) {
    // Only the first change saves the old value; nullopt records that the variable was unset, so
    // the destructor removes it.
    if (!saved_.count(name)) {
        const char* old = std::getenv(name.c_str());
        saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    ::setenv(name.c_str(), value.c_str(), 1);
}

} // namespace ombi::testing
