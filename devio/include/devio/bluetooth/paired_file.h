#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devio/core/data_folder.h"

// "paired.xml": the pairing bus's memory of the Bluetooth devices it has seen paired, kept in
// the persistent data directory across runs. The format outlives the process (files written by
// earlier versions are read), so it is written exactly as it always was: an XML declaration,
// a "devices" root, one "device" element per line with its five attributes in a fixed order,
// lines ending in CR LF.
//
// Only the pairing bus reads and writes it; what a remembered device means (its pairing
// record, whether it is still paired) is the bus's business. This is the file.

namespace devio::bluetooth {

// The interface values of the file.
constexpr const char* pairedInterfaceClassic = "bluetooth";
constexpr const char* pairedInterfaceBlevex = "blevex";     // LE, reached through its GATT channel
constexpr const char* pairedInterfaceBlevexil = "blevexil"; // LE, reached through HID

struct PairedDevice {
    std::string path; // the key of the bus's device table
    unsigned long pid = 0;
    std::string name;
    std::string radio; // never empty in the file
    std::string interface;

    bool isBlevex() const { return interface == pairedInterfaceBlevex; }
    bool operator==(const PairedDevice& o) const {
        return path == o.path && pid == o.pid && name == o.name && radio == o.radio &&
               interface == o.interface;
    }
};

// The file's text: the devices with a radio, in byte-wise order of their path (a path given
// twice is written once, the first given).
std::string formatPairedFile(std::vector<PairedDevice> devices);

struct PairedFileContent {
    // The elements that carry all five attributes and a readable pid, in file order.
    std::vector<PairedDevice> devices;
    // Elements left out for a missing attribute.
    int skipped = 0;
    // Empty for a well-formed file; else what is wrong with it. The devices read before the
    // fault are kept.
    std::string error;

    bool wellFormed() const { return error.empty(); }
};

// Reads the file's text; a UTF-8 byte order mark at the start is skipped. Never throws; each
// skipped element and a malformed file are logged.
PairedFileContent parsePairedFile(std::string_view text);

// The "pid" attribute as the file has always read it: hexadecimal digits after optional white
// space, an optional sign and an optional "0x"; the digits up to the first other character
// count. Empty when there is no digit or the number is too large.
std::optional<unsigned long> parsePairedPid(const std::string& text);

// The file in a directory.
class PairedFile {
public:
    static constexpr const char* fileName = "paired.xml";
    // Beside the file, a malformed file is moved to this name before the file is rewritten.
    static constexpr const char* malformedSuffix = ".malformed";

    // The file in the held folder `directory`, named the folder's name followed by fileName.
    // Empty: no file.
    explicit PairedFile(DataFolder directory);

    const std::string& path() const { return path_; }

    // Reads the file. A missing file is empty (the first run). A malformed one is moved aside
    // (malformedSuffix) so that the next save() starts afresh and the old text stays for a
    // look; what was read before the fault is returned.
    PairedFileContent load() const;

    // Writes the whole file: through a temporary file in the same folder, flushed and renamed
    // over the old one, so that a crash leaves the old or the new file, never a part. The
    // folder is created for this user only (0700) when missing. False (logged) when it could
    // not be written; the next save tries again.
    bool save(const std::vector<PairedDevice>& devices) const;

private:
    DataFolder folder_;
    std::string path_;
};

} // namespace devio::bluetooth
