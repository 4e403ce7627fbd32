// Loads the shared library and exercises its foundation once.
#include <cstdio>

#include "utils/Log.h"

int main() {
    using namespace vrx_utils::log;
    if (SetDebugAndModuleLevel(ALL, LEVEL_I) != 0) {
        return 1;
    }
    SetTagLevel("VRX_SELFCHECK");
    VRX_LOG(UTILS, LEVEL_D, "library loaded, tag %s", GetTag());
    std::printf("self-check passed\n");
    return 0;
}
