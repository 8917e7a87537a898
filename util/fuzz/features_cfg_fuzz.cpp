// "features.cfg" read from a file through the same trusted-open path as at start-up. Only
// well-formed "name = value" lines may set flags, and reading may not crash or stall on any
// text a user (or a careless editor) leaves in the file.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

#include <ombi/fuzzing/scratch_dir.h>
#include <ombi/platform/json_guard.h>
#include <ombi/util/feature_flag_names.h>
#include <ombi/util/feature_flags.h>

namespace {

bool is_name_char(char c) {
    const auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) || c == ' ' || c == '.' || c == '_';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace flags = ombi::util::feature_flags;
    const auto folder = ombi::fuzzing::scratch_root().exe_dir() / "fuzz";
    ombi::fuzzing::empty_folder(folder);
    const auto file = folder / flags::features_file_name;
    ombi::fuzzing::write_file(file, data, size, 0644);

    flags::features features;
    features.load_from(folder);

    bool read = false;
    for (const auto& f : features.files_read())
        read = read || f == file;
    // A file over the size limit is refused unread, and sets nothing.
    const bool within_limit = size <= ombi::platform::max_store_file_size;
    OMBI_FUZZ_CHECK(read == within_limit, within_limit ? "a trusted file was not read"
                                                       : "a file over the size limit was read");
    if (!within_limit)
        OMBI_FUZZ_CHECK(features.all().empty(), "flags set from a file over the size limit");

    for (const auto& [name, value] : features.all()) {
        OMBI_FUZZ_CHECK(name.size() >= 2, "flag name shorter than two characters: " + name);
        OMBI_FUZZ_CHECK(std::isalnum(static_cast<unsigned char>(name.front())) &&
                            std::isalnum(static_cast<unsigned char>(name.back())),
                        "flag name not framed by letters or digits: " + name);
        for (char c : name)
            OMBI_FUZZ_CHECK(is_name_char(c), "flag name with a stray character: " + name);
        OMBI_FUZZ_CHECK(features.is_enabled(name, !value) == value, "flag reads back wrong");
    }
    return 0;
}
