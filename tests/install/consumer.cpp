#include <cstdio>
#include <cstring>

#include "streaming/StreamingManager.h"  // C++17
#include "utils/Log.h"

int main() {
    using namespace vrx_utils::log;
    if (SetDebugAndModuleLevel(ALL, LEVEL_I) != 0 ||
        std::strcmp(GetModuleLevel(UTILS), "UTILS") != 0) {
        return 1;
    }
    std::printf("consumer ok\n");
    return 0;
}
