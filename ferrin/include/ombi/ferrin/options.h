#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The updater's command line: the record of options its switches fill, the switch parser and
// the text form of exit-code sets. Texts are UTF-8.

namespace ferrin {

// A set of process exit codes, compared as signed 32-bit numbers (an exit code with its top bit
// set counts as negative).
class ResultCodeSet {
public:
    static constexpr int UNSET = -1;
    static constexpr int EQUAL = 0;   // code == N
    static constexpr int LESS = 1;    // code < N
    static constexpr int GREATER = 2; // code > N
    static constexpr int RANGE = 3;   // N <= code <= M

    virtual ~ResultCodeSet() = default;

    bool contains(std::int32_t code) const;
    bool isEmpty() const { return kind == UNSET; }

    std::int32_t N = 0;
    std::int32_t M = 0;
    int kind = UNSET;
};

// Reads ">N", "<N", "N..M" or "N" into `set`; false (set unchanged) for an empty text or one
// that starts with none of these.
bool parse_result_code_set(const std::string& text, ResultCodeSet& set);

struct RequestOptions {
    std::string serverHost;
    std::string bu;
    std::string appName;
    std::string appVersion;
    std::string brand;
    std::string prodName;
    std::string prodExt;
    std::string prodVersion;
    std::string osFlag;
    std::string osBit;
    std::string publicKey;
    std::string uid;
    std::vector<std::string> queryString;
    std::string downloadDirectory;
    std::string settingsDirectory;
    std::string copyDirectory;
    ResultCodeSet success;
    ResultCodeSet cancel;
    ResultCodeSet failure;
    std::uint16_t overwrite = 0;
    bool check = false;
    bool clean = false;
    bool download = true;
    bool execute = true;
    bool skipElevated = false;
    bool requireActiveSession = false;
    bool releaseLogEnable = false;
    bool keepSignatureOnFailure = false;
    bool reportPayloadExists = false;
    std::uint32_t bufferSize = 131072;
    std::uint16_t contextId = 0;
    std::uint32_t messageId = 0;
    std::uint64_t window = 0;
    std::uint64_t uiWindow = 0;
};

} // namespace ferrin

namespace updater {

class CommandLineParser {
public:
    virtual ~CommandLineParser() = default;
    // Stores one switch with its value; false for a text that is no switch, a number that
    // does not fit its field or an exit-code set that does not parse.
    virtual bool parse_option(const std::string& name, const std::string& value,
                              ferrin::RequestOptions& options) const;
};

} // namespace updater

namespace ferrin {

// The arguments after the program's name, switch and value in turn, until one is missing or
// does not parse; what was stored before stays, the rest is ignored.
void parse_arguments(const std::vector<std::string>& arguments, RequestOptions& options);

} // namespace ferrin
