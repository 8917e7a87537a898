// OmbiQuenUpdater: one update run from its switches to its last result message. It ends with
// exit code 0 whatever happened; the caller learns the outcome from the messages alone.

#include <string>
#include <vector>

#include "ombi/ferrin/entry.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    return ferrin::run_updater(arguments);
}
