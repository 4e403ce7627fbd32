#ifndef VRX_FUZZ_QUIETLOG_H
#define VRX_FUZZ_QUIETLOG_H

#include "utils/PlatformLog.h"

// Lines are still formatted; only the writing is skipped, which would
// otherwise dominate a fuzz run.
inline void VrxFuzzDropLine(int, const char*, const char*) {}

#define VRX_FUZZ_QUIET_LOG_INITIALIZER                    \
    extern "C" int LLVMFuzzerInitialize(int*, char***) {  \
        vrx_utils::platform::SetLogSink(VrxFuzzDropLine); \
        return 0;                                         \
    }

#endif
