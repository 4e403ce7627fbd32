#ifndef VRX_TESTS_SUPPORT_PROGRAMCOMMAND_H
#define VRX_TESTS_SUPPORT_PROGRAMCOMMAND_H

#include <sstream>
#include <string>
#include <vector>

namespace vrx_test {

// The command line that runs a program of this build: in a cross build the
// tests run under an emulator (qemu-arm), and so must the programs they
// start, since the kernel cannot exec a foreign binary by itself.
inline std::vector<std::string> ProgramCommand(const std::string& binary) {
    std::vector<std::string> command;
#ifdef VRX_TEST_EMULATOR
    std::istringstream words(VRX_TEST_EMULATOR);
    for (std::string word; words >> word;) {
        command.push_back(word);
    }
#endif
    command.push_back(binary);
    return command;
}

// True in a cross build whose tests run under an emulator: what /proc shows
// of a thread (its current system call, for one) is then the emulator's.
inline bool RunsUnderEmulator() {
#ifdef VRX_TEST_EMULATOR
    return true;
#else
    return false;
#endif
}

}  // namespace vrx_test

#endif
