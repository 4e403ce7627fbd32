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

}  // namespace vrx_test

#endif
