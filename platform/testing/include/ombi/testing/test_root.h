#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

// A fresh temporary tree for one test: every folder the program looks up through the
// environment is moved below it, and everything is put back when the object goes.
//
//   ombi::testing::test_root root;
//   auto settings = root.path() / "local_app_data" / "OmbiQuen" / "settings.json";

namespace ombi::testing {

class test_root {
public:
    test_root();
    ~test_root();
    test_root(const test_root&) = delete;
    test_root& operator=(const test_root&) = delete;

    const std::filesystem::path& path() const { return root_; }

    // The folders set (each created 0700):
    //   XDG_DATA_HOME          <root>/local_app_data
    //   OMBI_PROGRAM_DATA_DIR  <root>/program_data
    //   OMBI_TEMP_DIR          <root>/temp
    //   OMBI_EXE_DIR           <root>/exe
    //   XDG_RUNTIME_DIR        <root>/runtime
    //   XDG_CONFIG_HOME        <root>/config
    // and the files (not created):
    //   OMBI_REGISTRY_FILE     <root>/config/registry.json
    //   OMBI_DEPLOYMENT_FILE   <root>/exe/ombiquen-deployment.json
    std::filesystem::path local_app_data() const { return root_ / "local_app_data"; }
    std::filesystem::path program_data() const { return root_ / "program_data"; }
    std::filesystem::path temp() const { return root_ / "temp"; }
    std::filesystem::path exe_dir() const { return root_ / "exe"; }
    std::filesystem::path runtime() const { return root_ / "runtime"; }
    std::filesystem::path config() const { return root_ / "config"; }
    std::filesystem::path registry_file() const { return config() / "registry.json"; }
    std::filesystem::path deployment_file() const { return exe_dir() / "ombiquen-deployment.json"; }

    // Sets one more variable for the life of this object (restored with the others).
    void set_env(const std::string& name, const std::string& value);

private:
    std::filesystem::path root_;
    std::map<std::string, std::optional<std::string>> saved_;
};

} // namespace ombi::testing
