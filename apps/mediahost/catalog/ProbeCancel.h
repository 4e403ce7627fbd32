#ifndef VRX_APPS_MEDIAHOST_PROBECANCEL_H
#define VRX_APPS_MEDIAHOST_PROBECANCEL_H

#include <atomic>

namespace mediahost {

// A stop for probe requests, for good once fired: a wait on a helper that
// polls Fd() ends at once (the helper is killed), and later requests fail
// without starting one. Thread-safe; Fire may come from any thread.
class ProbeCancel {
  public:
    ProbeCancel();
    ~ProbeCancel();
    ProbeCancel(const ProbeCancel&) = delete;
    ProbeCancel& operator=(const ProbeCancel&) = delete;

    void Fire();
    bool Fired() const { return fired_; }
    // Readable once fired; -1 when no descriptor could be made (waits then
    // end at their deadlines, and later requests still fail at once).
    int Fd() const { return fd_; }

  private:
    std::atomic<bool> fired_{false};
    int fd_;
};

}  // namespace mediahost

#endif
