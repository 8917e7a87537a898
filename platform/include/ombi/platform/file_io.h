#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include <ombi/platform/json_guard.h>

// The program's own files: read without following a symbolic link (a link planted in place of
// one of them is refused, not read through), written whole through a private temporary, and
// kept aside when damaged. Every layer reads and writes them through these, so the rules are the
// same everywhere.

namespace ombi::platform {

// Whose file may be read: the effective user's only (per-user stores, keys), or anyone's (a file
// installed with the program, which root owns).
enum class file_owner { effective_user, anyone };

// The owner and permission bits of the file that was opened (not of whatever is at its name by
// the time a caller looks), for rules of a caller's own.
struct file_status {
    unsigned uid = 0;
    unsigned mode = 0;       // the permission bits
    unsigned long links = 0; // how many names the file has (more than one: hard links)
    bool regular = false;    // a regular file (not a FIFO, a device, a folder)
    bool opened = false;     // filled: something was opened at the name
};

// Reads a whole regular file by its path, without following a symbolic link at its last name
// (EPERM for a link, a FIFO, a device or, with `owner` effective_user, a file of another user)
// and refuses (EFBIG) one of more than `max_size` bytes. A FIFO is refused without waiting for a
// writer. 0 or the error number (ENOENT when there is no file). `status`, when given, is filled
// once the file is open. For a file the program does not keep in a folder of its own: one
// installed with it (root's, such as the deployment file), a system file, or one a user or a
// caller names. The program's own files are read with read_private_file_in, in their folder
// walked to and held (open_program_folder below).
[[nodiscard]] int read_private_file(const std::filesystem::path& file, std::string& content,
                                    std::size_t max_size = max_store_file_size,
                                    file_owner owner = file_owner::effective_user,
                                    file_status* status = nullptr);

// Opens the regular file `name` of the effective user in the folder open at `folder_fd` for
// appending, creating it with `mode` (less the umask) when there is none, without following a
// symbolic link: EPERM for a link, a FIFO, a device, another user's file or a file with more
// than one name (a hard link to some other file of the user's); a FIFO is refused without
// waiting for a reader; EINVAL for a `name` that is not one plain name. A file that gives the
// group or others any access is narrowed to the owner's bits before anything is written. 0 with
// the descriptor (close-on-exec, each write at the end) in `fd`, or the error number.
[[nodiscard]] int open_private_file_for_append_at(int folder_fd, const std::string& name, int& fd,
                                                  unsigned mode = 0600);

// Why a folder of the program's (`folder`, as shown) was refused with `error`, for a log line.
std::string program_folder_refusal(const std::filesystem::path& folder, int error);

// One file of write_files_atomically_in: `error` is filled with 0 or the error number of this
// file.
struct atomic_file_write {
    std::filesystem::path file; // a plain name in the folder
    std::string content;
    unsigned mode = 0600;
    int error = 0;
};

// Faults for tests, process-wide: a non-zero error makes the sync of the temporary, or its
// rename, of every file whose name (or name shown) ends with `file_suffix` fail with that error
// number.
struct file_write_faults {
    std::string file_suffix;
    int sync_error = 0;
    int rename_error = 0;
};
void set_file_write_faults(const file_write_faults& faults);
void clear_file_write_faults();

// How many damaged copies of one file are kept: the newest as "<file><suffix>", the older ones
// as "<file><suffix>.1" (the next newest) up to "<file><suffix>.<max_damaged_copies - 1>".
inline constexpr std::size_t max_damaged_copies = 5;

} // namespace ombi::platform

#include <cstdint>

namespace ombi::platform {

// ---- Files in a folder held open --------------------------------------------------------------
// A store that keeps its files in folders of its own opens each folder once without following a
// symbolic link, and then makes, reads, replaces and removes the files in it relative to the
// open folder: a link planted at the folder's name, or swapped in while the store works, is
// refused rather than followed into a folder of the user's files.

// An open folder (a descriptor, closed with the object; move only).
class open_folder {
public:
    open_folder() = default;
    explicit open_folder(int fd) : fd_(fd) {}
    ~open_folder();
    open_folder(open_folder&& other) noexcept : fd_(other.release()) {}
    open_folder& operator=(open_folder&& other) noexcept;
    open_folder(const open_folder&) = delete;
    open_folder& operator=(const open_folder&) = delete;

    int fd() const { return fd_; }
    bool is_open() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_ = -1;
};

// What open_private_folder does with a folder that gives the group or others access.
enum class folder_mode {
    narrow, // narrowed to 0700 (a store's own folder, which nobody else has a use for); a
            // sticky folder open to others (a shared one, as /tmp is to root) is refused with EPERM
    keep,   // left as it is (a folder a caller checks, or that others are meant to read)
};

// Opens the folder `name` (one plain file name) in the open folder `parent` without following a
// link at `name`. With `create`, makes the folder (0700) when there is none. The folder must be
// the effective user's; see folder_mode for its access. 0 with the folder (O_DIRECTORY,
// close-on-exec) in `out`, or ELOOP for a symbolic link, ENOTDIR for anything else but a folder,
// EPERM for another user's folder, ENOENT for a missing one that is not to be made, EINVAL for a
// `parent` that is not open or a `name` that is not one plain file name, or another error
// number. There is no form by path: a folder of the program's is reached from an open folder,
// or walked from its root (open_program_folder below), never through links above its last name.
[[nodiscard]] int open_private_folder(const open_folder& parent, const std::string& name,
                                      bool create, open_folder& out,
                                      folder_mode mode = folder_mode::narrow);
// No parent ({} or nullptr) is no longer a path form: refused when built.
int open_private_folder(std::nullptr_t, const std::string& name, bool create, open_folder& out,
                        folder_mode mode = folder_mode::narrow) = delete;

// ---- The program's folders, walked from a root ---------------------------------------------
// Every folder the program keeps is opened once, from a root the user or the system gives
// ($XDG_DATA_HOME, $XDG_CONFIG_HOME, the program-data folder the user names, the temporary base:
// see known_folders.h), and held open. A link at the root or above it is the user's own choice and
// is followed; from the first folder the program makes below it, none is. Everything later made,
// read, written, renamed or removed in a folder is relative to what was opened, so a folder
// swapped for a link while the program runs is not gone through.

// Opens the root folder `root` by path (links followed), making it and its missing parents
// (make_root_folders) when `create`. A root already there is left as it is (not narrowed, owner
// not looked at: it may be the system's). 0 with the folder in `out`, ENOTDIR, ENOENT or another
// error number.
[[nodiscard]] int open_root_folder(const std::filesystem::path& root, bool create,
                                   open_folder& out);

// Makes the folder `folder` and each missing folder above it (by path, links followed) 0700, less
// the umask: a root the program makes is the user's alone. Folders already there are left as
// they are; a folder that cannot be made shows when it is opened.
void make_root_folders(const std::filesystem::path& folder);

// Walks `below` (a relative path of plain names: no "..", no ".", no empty part, not absolute,
// not empty) from the open folder `base` one name at a time without following any link
// (openat2 with RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH where the kernel has it, else openat with
// O_NOFOLLOW | O_DIRECTORY), making each missing folder 0700 when `create`. Every folder walked
// must be the effective user's; the last is narrowed per `mode`. 0 with the last folder in `out`,
// or ELOOP for a link anywhere on the way, ENOTDIR, EPERM (another user's folder), ENOENT (a
// missing one not to be made), EINVAL (a bad `below`) or another error number.
[[nodiscard]] int open_folder_below(const open_folder& base, const std::filesystem::path& below,
                                    bool create, open_folder& out,
                                    folder_mode mode = folder_mode::narrow);

// The two together: the root by path (links followed), then the walk below it (none followed).
[[nodiscard]] int open_program_folder(const std::filesystem::path& root,
                                      const std::filesystem::path& below, bool create,
                                      open_folder& out, folder_mode mode = folder_mode::narrow);

// For tests: walk as on a kernel without openat2 (the fallback's path), process-wide.
void set_walk_without_openat2(bool without);

// read_private_file for the file `name` in `folder`; with `owner` effective_user, a file with
// more than one link (a hard link to a file elsewhere) is refused with EPERM as a symbolic link
// is. With anyone, neither the owner nor the links are looked at, as read_private_file does.
// `status`, when given, is filled once the file is open (opened stays false for a link, which
// is not opened).
[[nodiscard]] int read_private_file_in(const open_folder& folder, const std::string& name,
                                       std::string& content,
                                       std::size_t max_size = max_store_file_size,
                                       file_owner owner = file_owner::effective_user,
                                       file_status* status = nullptr);

// Writes `content` to a new temporary of the effective user beside the file `name` in `folder`
// (mode `mode`, never through a link), flushes it to disk and renames it over `name` in the same
// open folder, so a reader sees the old or the new file, never a part, and a link at `name` is
// replaced rather than written through; a failed step leaves no temporary. `shown` names the
// file for the write faults of tests (set_file_write_faults); empty takes `name`. 0 or the
// error number (EINVAL for a `name` that is not one plain name).
[[nodiscard]] int write_file_atomically_in(const open_folder& folder, const std::string& name,
                                           const std::string& content, unsigned mode,
                                           const std::string& shown = {});

// Writes each file (a plain name in `folder`) as write_file_atomically_in does, but shares the
// waits for the disk among them: every temporary is written and sent to the disk first, then
// each is synced (the first sync mostly carries the others), renamed over its file, and the
// folder synced once. Each file is renamed only once its own temporary is on disk, so a crash or
// a failure leaves every file old or new and whole; a file that fails keeps its old content and
// does not stop the others. The number of files that failed.
std::size_t write_files_atomically_in(const open_folder& folder,
                                      std::vector<atomic_file_write>& files);

// Removes the file `name` from `folder` (a symbolic link there is removed, not what it names).
// 0, or the error number (ENOENT when there is none, EISDIR for a folder).
[[nodiscard]] int remove_file_in(const open_folder& folder, const std::string& name);

// Renames the file (or link, or folder) `from` of `folder` to `to` in the same folder
// (renameat: a link at either name is the entry moved or replaced, never followed). 0 or the
// error number; EINVAL when either is not one plain name.
[[nodiscard]] int rename_file_in(const open_folder& folder, const std::string& from,
                                 const std::string& to);

// Creates the file `name` in `folder` with `content` only when there is nothing at `name` yet
// (atomic: a link of a finished temporary in the same open folder). 0, EEXIST when another was
// first, or the error number.
[[nodiscard]] int create_file_exclusively_in(const open_folder& folder, const std::string& name,
                                             const std::string& content, unsigned mode);

// Removes the temporaries "<name>.tmp.<pid>.<n>" that writers killed midway left beside the file
// `name` in `folder`: only regular files of the effective user, named exactly so, whose writer
// process is gone or belongs to another user. The number removed.
std::size_t remove_stale_temporaries_in(const open_folder& folder, const std::string& name);

// One entry of a folder, as list_private_folder finds it (links are not followed).
struct folder_entry {
    std::string name;
    bool is_folder = false; // a folder, not a link to one
    bool is_file = false;   // a regular file with one link, not a link to one
    std::uint64_t size = 0; // of a file
    bool is_users = false;  // the effective user's
};

// The entries of `folder` but "." and "..", in no order; empty when it cannot be read.
std::vector<folder_entry> list_private_folder(const open_folder& folder);

// Moves the file `name` of `folder` that could not be used out of the way as "<name><suffix>"
// (".damaged", ".invalid", ...), first shifting the copies moved aside before it one number up
// and dropping the oldest past max_damaged_copies, so that what an earlier copy held is not
// written over; all within the open folder. Links are moved, never followed. Each move and each
// dropped copy is logged (channel "files"; `shown_folder` names the folder). False (logged) when
// the file could not be moved; true also when there was none.
[[nodiscard]] bool move_aside_damaged_in(const open_folder& folder, const std::string& name,
                                         const std::string& suffix,
                                         const std::filesystem::path& shown_folder = {});

// The same for a file that may be refused again at every start (a settings file past its size):
// one copy is kept, the first. Without a copy, the file is moved aside as "<name><suffix>"; with
// one there already, it is removed instead (logged), since that earlier copy may hold what the
// user had before the damage began. Numbered copies that move_aside_damaged_in kept are
// dropped. Links are moved or removed, never followed. False (logged) when the file could be
// neither moved nor removed; true also when there was none.
[[nodiscard]] bool move_aside_damaged_once_in(const open_folder& folder, const std::string& name,
                                              const std::string& suffix,
                                              const std::filesystem::path& shown_folder = {});

// How deep remove_folder_tree_in goes; a tree deeper than this is left in part (ELOOP).
inline constexpr std::size_t max_removed_depth = 64;

// Removes the folder `name` of `folder` with all it holds, relative to the open folders: each
// folder inside is opened without following a link before its entries are removed, and a link
// (at `name` or anywhere inside) is removed itself, never followed. 0, or the first error number
// (ENOENT when there is nothing at `name`); what could be removed is removed.
[[nodiscard]] int remove_folder_tree_in(const open_folder& folder, const std::string& name);

} // namespace ombi::platform
