/*
 * Fuzz targets get one temporary tree for the process, folders emptied between inputs, files
 * written with an exact mode, and an abort that names a failed property. Clearing a folder ignores
 * errors, while a failed open or write throws std::system_error.
 */
#include <ombi/fuzzing/scratch_dir.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

// Weak, so its address is null when no sanitizer runtime is linked; property_failed() tests it
// before the call.
extern "C" void __sanitizer_report_error_summary(const char* text) __attribute__((weak));

namespace ombi::fuzzing {

namespace fs = std::filesystem;

ombi::testing::test_root& scratch_root() {
    // Destroyed at exit, which restores the environment and removes the tree.
    static ombi::testing::test_root root;
    return root;
}

void empty_folder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        fs::remove_all(it->path(), ec);
}

void write_file(const fs::path& file, const std::uint8_t* data, std::size_t size, unsigned mode) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    // Removes a leftover file or symlink itself, so open() below creates a new file; O_NOFOLLOW
    // refuses a link still there.
    fs::remove(file, ec);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                          static_cast<mode_t>(mode));
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "open " + file.string());
    std::size_t done = 0;
    // write() may take fewer bytes than asked: if 4 of 10 go out, the next call sends 6 from data
    // + 4. Size 0 skips the loop and leaves an empty file.
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // Saved first because close() may overwrite errno.
            const int err = errno;
            ::close(fd);
            throw std::system_error(err, std::generic_category(), "write " + file.string());
        }
        done += static_cast<std::size_t>(n);
    }
    // The umask must not loosen or tighten what the code under test checks.
    ::fchmod(fd, static_cast<mode_t>(mode));
    ::close(fd);
}

void write_file(const fs::path& file, const std::string& text, unsigned mode) {
    write_file(file, reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), mode);
}

void property_failed(const char* file, int line, const std::string& what) {
    const std::string text =
        std::string(file) + ":" + std::to_string(line) + ": property failed: " + what;
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    // libFuzzer may have closed stderr (-close_fd_mask); the sanitizers' report still goes out.
    if (__sanitizer_report_error_summary)
        __sanitizer_report_error_summary(text.c_str());
    // abort() runs no static destructors, so the tree from scratch_root() is not removed here.
    std::abort();
}

} // namespace ombi::fuzzing
