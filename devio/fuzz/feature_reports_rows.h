#pragma once

// What the feature-report fuzz target does with one class of the feature list, given by two
// specialisations for the class (its class name, as the list's row gives it):
//   OMBI_FUZZ_OPERATIONS(Class) { ... }  its synchronous operations, every answer carrying the
//                                        input's payload (`feature`, `payload`)
//   OMBI_FUZZ_CODECS(Class) { ... }      its codecs called directly (`function`, `p`)
// or, for a class the target knows only through the base, OMBI_FUZZ_BASE_OPERATIONS(Class) and
// OMBI_FUZZ_NO_CODECS(Class). The target's rows are made from the feature list and take both
// of every row's class, so a class added to the list without them does not build.

#include <vector>

#include <devio/core/feature.h>

namespace {

using devio::Byte;
using devio::Bytes;

template <class Class>
constexpr bool fuzz_entry_missing = false;

template <class Class>
void fuzz_operations(devio::IFeature&, const Bytes&) {
    static_assert(fuzz_entry_missing<Class>,
                  "a class of the feature list without OMBI_FUZZ_OPERATIONS in the fuzz target");
}

template <class Class>
void fuzz_codecs(unsigned, const Bytes&) {
    static_assert(fuzz_entry_missing<Class>,
                  "a class of the feature list without OMBI_FUZZ_CODECS in the fuzz target");
}

// The base's own synchronous request and its checks.
inline void fuzz_base_request(devio::IFeature& feature) {
    Bytes response;
    (void)dynamic_cast<devio::Feature&>(feature).sendFeatureCommand(0, {}, response,
                                                                    devio::Cached::No);
}

} // namespace

#define OMBI_FUZZ_OPERATIONS(Class)                                                                \
    template <>                                                                                    \
    void fuzz_operations<devio::Class>(devio::IFeature & feature, const Bytes& payload)
#define OMBI_FUZZ_CODECS(Class)                                                                    \
    template <>                                                                                    \
    void fuzz_codecs<devio::Class>(unsigned function, const Bytes& p)
#define OMBI_FUZZ_BASE_OPERATIONS(Class)                                                           \
    OMBI_FUZZ_OPERATIONS(Class) {                                                                  \
        fuzz_base_request(feature);                                                                \
    }
#define OMBI_FUZZ_NO_CODECS(Class)                                                                 \
    OMBI_FUZZ_CODECS(Class) {}
