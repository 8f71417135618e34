// simd_switch.cpp - TAV_NOSIMD, read once
#include "simd_switch.h"

#include <cstdlib>
#include <cstring>

namespace tavinternal {

bool SimdEnabled()
{
    // The comparison is exact, so 00 or false also turns SIMD off; concurrent first calls still
    // run this initialiser once.
    static const bool enabled = [] {
        const char* value = std::getenv("TAV_NOSIMD");
        return value == nullptr || value[0] == '\0' || std::strcmp(value, "0") == 0;
    }();
    return enabled;
}

}  // namespace tavinternal
