#pragma once

#include <string>

namespace devio {

// The folder that holds the library's own files (the feature cache files and "paired.xml"),
// opened for the *at() calls that reach the files in it. The folder itself must be a real
// folder: a symbolic link in its place would send the program's files wherever it points, so
// it is refused, as a linked file in it is. The folders above it are the user's business and
// may be links.
//
// A descriptor to close, or -1 with the error number in `err` (ENOENT when there is no
// folder, ELOOP when it is a symbolic link) and what was wrong in `why`.
int openDataFolder(const std::string& folder, int& err, std::string* why);

// The folder part of `file` ("." when it has none) and the name in it.
void splitDataFilePath(const std::string& file, std::string& folder, std::string& name);

} // namespace devio
