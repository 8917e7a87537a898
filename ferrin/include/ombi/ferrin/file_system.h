#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The updater's file operations. New folders are 0700 and new files 0600; a move reaches the
// disk before it counts (data, rename, folder), and a copy appears whole or not at all. The
// folder a file is written, moved, copied, removed or read in is opened without following a link
// (a link in its place is refused with a line), the first time it is used; the run then keeps
// using the folder it opened, and the file is reached relative to it.

namespace ombi::platform {
class open_folder;
} // namespace ombi::platform

namespace ferrin::fileSystem {

// Removes the file `path` (a link there is removed, not what it names); errno on failure.
bool removeFile(const std::string& path);
// Logs "Deleting file <path>" and the outcome, with errno on failure.
bool deleteFile(const std::string& path);
// True when the file can be opened for reading (as openForReading opens it).
bool fileExists(const std::string& path);
// Opens the file `path` for reading within its folder, without following a link at its name
// (nor in its folder's place); the descriptor, or -1 with errno.
int openForReading(const std::string& path);
// Opens the package `path` to be checked and run: read-only, within its folder as the run holds
// it, no link followed at its name; it must be a regular file of this user with this one name,
// in a folder that no one else may write (this user's or root's). The descriptor, or -1 with
// `why` the reason.
int openPackage(const std::string& path, std::string& why);
// Reads the whole file `path` as openForReading reaches it, of at most `max_size` bytes (see
// read_private_file_in, whose owner may be anyone); 0 or the error number.
int readFile(const std::string& path, std::string& content, std::size_t max_size);
// Creates the folder and every missing one above it (0700); false (logged) when the folder is
// a symbolic link, no folder or another user's.
bool createFolders(const std::string& folder);
// The folder as the file operations reach it (made as createFolders makes it with `create`): a
// second descriptor of what the run holds; false (logged unless missing) with errno.
bool openFolder(const std::string& folder, bool create, ombi::platform::open_folder& out);
// Creates (or empties) the file `path` for writing (0600), its folder made as createFolders
// makes it; the descriptor, or -1 with errno.
int createFileForWriting(const std::string& path);
bool moveFile(const std::string& from, const std::string& to, bool replace);
// Writes all `size` bytes of `data` to `fd` (at the offset `at` when it is not negative, else
// where the file stands), going on after a short write or an interruption. False with errno.
bool writeWhole(int fd, const char* data, std::size_t size, std::int64_t at = -1);
bool copyFile(const std::string& from, const std::string& to, bool overwrite, bool create_folders);

} // namespace ferrin::fileSystem

namespace ferrin {

// The parameter text of a package split as its program receives it: at blanks, double quotes
// grouping (and removed), nothing else interpreted.
std::vector<std::string> split_arguments(const std::string& text);

} // namespace ferrin
