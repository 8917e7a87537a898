/*
 * Joins this file's compile date and time into one literal.
 */
#include "ombi/util/logging.h"

namespace ombi::util::logging {

const char* build_stamp() {
    return __DATE__ " " __TIME__;
}

} // namespace ombi::util::logging
