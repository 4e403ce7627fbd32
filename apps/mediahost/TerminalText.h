#ifndef VRX_APPS_MEDIAHOST_TERMINALTEXT_H
#define VRX_APPS_MEDIAHOST_TERMINALTEXT_H

#include <string>

namespace mediahost {

// `text` fit for the operator's terminal: C0 controls, DEL, the C1
// controls (as UTF-8, U+0080..U+009F, and as single bytes) and every byte
// that is not part of well-formed UTF-8 are written as \xNN, so that text
// from the network can never form an escape sequence.
std::string Printable(const std::string& text);

}  // namespace mediahost

#endif
