#ifndef VRX_TESTS_SUPPORT_LOGCAPTURE_H
#define VRX_TESTS_SUPPORT_LOGCAPTURE_H

#include <mutex>
#include <string>
#include <vector>

namespace vrx_test {

struct CapturedLine {
    int priority;
    std::string tag;
    std::string text;
};

// Routes the library's log output into memory while alive. One at a time.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<CapturedLine> Lines() const;
    // True if some captured line contains `needle`.
    bool Contains(const std::string& needle) const;
    void Clear();

  private:
    static void Sink(int priority, const char* tag, const char* line);
};

}  // namespace vrx_test

#endif
