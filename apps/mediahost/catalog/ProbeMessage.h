#ifndef VRX_APPS_MEDIAHOST_PROBEMESSAGE_H
#define VRX_APPS_MEDIAHOST_PROBEMESSAGE_H

#include <cstddef>
#include <map>
#include <string>

namespace mediahost {

// The probe helper's messages, both ways over its socket. A message is its
// body's length in decimal and a newline, then the body: fields, each a
// name, a space, the value's length in decimal, a newline, the value's
// bytes and a newline:
//   "19\nop 5\nframe\npath 0\n\n"
// Names are 1 to kMaxNameBytes of 'a'-'z' and '_', each at most once;
// lengths have no sign and no leading zeros. Pure functions: the helper's
// answers come from a process that reads hostile files, so they are
// parsed as strictly as network input.
class ProbeMessage {
  public:
    using Fields = std::map<std::string, std::string>;

    // Room for the largest value sent (an embedded picture,
    // ProbeFields::kMaxPictureBytes) and the fields around it.
    static constexpr size_t kMaxBodyBytes = 9 * 1000 * 1000;
    // Seven digits and the newline.
    static constexpr size_t kMaxHeadBytes = 8;
    static constexpr size_t kMaxNameBytes = 16;
    static constexpr size_t kMaxFields = 32;

    enum class Result { kIncomplete, kBad, kDone };

    // The length line at the start of `data`. kDone sets `head_bytes` (the
    // line and its newline) and `body_bytes`; kIncomplete wants more bytes.
    static Result ParseHead(const char* data, size_t size, size_t& head_bytes, size_t& body_bytes);
    // A whole body into `fields`; false on any flaw (`fields` then empty).
    static bool ParseBody(const std::string& body, Fields& fields);
    // The message, head and body, of `fields`; empty when a name is not
    // one the parser takes or the body would exceed kMaxBodyBytes.
    static std::string Format(const Fields& fields);

  private:
    // A length as written: decimal, no leading zero, at most `max`.
    static bool Length(const char* data, size_t size, size_t max, size_t& out);
    static bool ValidName(const std::string& name);
};

}  // namespace mediahost

#endif
