#include <ombi/util/feature_flags.h>

// The one file that knows where this build was made: a compile definition of this file alone,
// so that the rest of the build does not change with the build folder (and ccache can share it).

namespace ombi::util::feature_flags {

std::filesystem::path features::build_folder() {
#ifdef OMBI_BUILD_FOLDER
    return OMBI_BUILD_FOLDER;
#else
    return {};
#endif
}

} // namespace ombi::util::feature_flags
