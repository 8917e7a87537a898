#pragma once

#include <string>
#include <vector>

// The updater's file operations. New folders are 0700 and new files 0600; a move reaches the
// disk before it counts (data, rename, folder), and a copy appears whole or not at all.

namespace ferrin::fileSystem {

// Logs "Deleting file <path>" and the outcome, with errno on failure.
bool deleteFile(const std::string& path);
// True when the file can be opened for reading.
bool fileExists(const std::string& path);
// Creates the folder and every missing one above it (0700).
bool createFolders(const std::string& folder);
bool moveFile(const std::string& from, const std::string& to, bool replace);
bool copyFile(const std::string& from, const std::string& to, bool overwrite, bool create_folders);

} // namespace ferrin::fileSystem

namespace ferrin {

// The parameter text of a package split as its program receives it: at blanks, double quotes
// grouping (and removed), nothing else interpreted.
std::vector<std::string> split_arguments(const std::string& text);

} // namespace ferrin
