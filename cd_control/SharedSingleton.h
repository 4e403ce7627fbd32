#ifndef VRX_CD_CONTROL_SHAREDSINGLETON_H
#define VRX_CD_CONTROL_SHAREDSINGLETON_H

#include <mutex>

#include <boost/shared_ptr.hpp>

namespace vrx_upnp {
namespace cd_control {

// The process-wide instance of T, held by shared pointer so that a timer or
// dispatch thread that took it keeps it alive while it runs, even when the
// instance is destroyed meanwhile.
template <typename T>
class SharedSingleton {
  public:
    // The instance, or null when there is none.
    static boost::shared_ptr<T> Get() {
        std::lock_guard<std::mutex> lock(mutex_);
        return instance_;
    }
    // Installs `instance` unless one exists; true when installed.
    static bool Install(const boost::shared_ptr<T>& instance) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (instance_) {
            return false;
        }
        instance_ = instance;
        return true;
    }
    // Takes the instance out; the caller winds it down.
    static boost::shared_ptr<T> Release() {
        std::lock_guard<std::mutex> lock(mutex_);
        boost::shared_ptr<T> out;
        out.swap(instance_);
        return out;
    }

  private:
    static std::mutex mutex_;
    static boost::shared_ptr<T> instance_;  // guarded by mutex_
};

template <typename T>
std::mutex SharedSingleton<T>::mutex_;
template <typename T>
boost::shared_ptr<T> SharedSingleton<T>::instance_;

}  // namespace cd_control
}  // namespace vrx_upnp

#endif
