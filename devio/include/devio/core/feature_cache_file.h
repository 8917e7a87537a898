#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "devio/core/byte.h"
#include "devio/core/data_folder.h"

// The per-device response cache as a file: an XML document whose root "cache" names the
// firmware the answers belong to and holds one "command" element per request and answer.
//
//   <?xml version="1.0" encoding="utf-8"?>
//   <cache fw="0MPM12050049..." path="sim:mouse">
//   	<command cmd="10FF001A000000" rsp="11FF001A..."/>
//   </cache>
//
// The file lives on the user's disk and anything may have been written into it, so the
// reader trusts nothing: a text that is not a cache document is refused as a whole, and an
// entry that could not be an answer to its command is dropped.

namespace devio {

// Request report -> answer report, both with software id 0xA, ordered as unsigned bytes
// with a shorter key that is a prefix of a longer one first (std::map over Byte vectors).
using ResponseTable = std::map<std::vector<Byte>, std::vector<Byte>>;

// The low nibble of byte 3 in every stored request and answer.
constexpr Byte cache_swid = 0x0A;

// Bounds of what a cache file may be. A real one is a few kilobytes, two levels deep and
// made of reports of at most a long report's 20 bytes (a Brennic message may be longer).
constexpr std::size_t max_cache_file_size = 256 * 1024;
constexpr std::size_t max_cache_report_length = 64;
constexpr std::size_t max_cache_xml_depth = 16;

struct FeatureCacheFile {
    // The document has a root element "cache"; without it nothing is loaded and the
    // device's firmware information is not touched.
    bool hasCache = false;
    // Its "fw" attribute; a missing one reads as empty.
    std::string fw;
    // The checked entries, in document order (a later duplicate is kept here; the loader
    // lets the first one win).
    std::vector<std::pair<std::vector<Byte>, std::vector<Byte>>> entries;
    // "command" elements refused by the checks.
    std::size_t dropped = 0;
};

// The document in `text`, or nullopt when it is no cache document at all (not well-formed
// XML, larger than max_cache_file_size, nested deeper than max_cache_xml_depth, firmware
// information that is not printable ASCII); `why`
// then says what was wrong, for the log.
std::optional<FeatureCacheFile> parseFeatureCacheFile(std::string_view text, std::string* why);

// Whether a stored pair can be an answer to its request: both are Vexil reports (report id
// 0x10, 0x11 or 0x12, at least the four head bytes, at most max_cache_report_length) with
// software id 0xA, and the answer repeats the request's device index, feature index and
// function. An error answer carries its marker where the feature index was, so it never
// passes.
bool isPlausibleCacheEntry(const std::vector<Byte>& cmd, const std::vector<Byte>& rsp);

// The file's text: the declaration, "cache" with "fw" and "path", one tab-indented
// "command" per entry in table order, and an empty line at the end.
std::string printFeatureCacheFile(const std::string& fw, const std::string& devicePath,
                                  const ResponseTable& table);

// Two upper-case hex digits per byte, no separators.
std::string cacheBytesToHex(const std::vector<Byte>& bytes);
// Plain contiguous hex digits (either case) of whole bytes; nullopt for anything else.
std::optional<std::vector<Byte>> cacheHexToBytes(std::string_view text);

// "<folder><PID>_<sha256 of the device path>.xml" and "<folder><PID>.xml": the product id in
// upper-case hex without leading zeros, the digest in 64 lower-case hex digits. The folder
// ends with a path separator.
std::string cacheFileName(const std::string& folder, unsigned pid, const std::string& devicePath);
std::string genericCacheFileName(const std::string& folder, unsigned pid);

// The per-user data folder's "devio_cache", with a separator at the end; empty (and `why`
// set) when the data folder cannot be named.
std::string defaultCacheFolder(std::string* why = nullptr);

enum class CacheFileStatus {
    Read,
    Missing, // no such file
    Refused, // not a regular file of this user, too large, or unreadable
};

// Reads the whole file `name` of the held folder without following a symbolic link (Missing
// also when there is no folder yet).
CacheFileStatus readCacheFile(const DataFolder& folder, const std::string& name, std::string& text,
                              std::string* why);

// Replaces the file `name` of the held folder with `text` through a private temporary file in
// the same folder and a rename, so that a reader sees the old file or the new one, never a part.
// Creates the folder (0700) below the one above it when it is missing. False, with `why`, when
// anything fails; the old file is then untouched.
bool writeCacheFile(const DataFolder& folder, const std::string& name, const std::string& text,
                    std::string* why);

} // namespace devio
