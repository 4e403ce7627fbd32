#ifndef VRX_APPS_MEDIAHOST_TAGTEXT_H
#define VRX_APPS_MEDIAHOST_TAGTEXT_H

#include <string>

namespace mediahost {

// The numbers and dates of music tags as written by any tagger. Parsing
// only.
class TagText {
  public:
    // Track and disc numbers above this are not numbers a tag means.
    static constexpr int kMaxNumber = 99999;

    // The number before an optional "/total" ("3/12" is 3); 0 for anything
    // else.
    static int Number(const std::string& text);
    // "YYYY-MM-DD" of a date tag that begins with a year ("2019",
    // "2019-04", "2019-04-01T10:00:00"; missing month and day are 01);
    // empty for anything else.
    static std::string Date(const std::string& text);
};

}  // namespace mediahost

#endif
