#ifndef VRX_UTILS_SINGLETON_H
#define VRX_UTILS_SINGLETON_H

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <mutex>

namespace vrx_upnp {
namespace utils {

// The one instance of a layer manager, created on first use and taken down
// by the layer's shutdown. T keeps its constructor (and may keep its
// destructor) private and names `friend class vrx_upnp::utils::Singleton<T>;`.
// A manager that must be set up before it is seen is made by its owner and
// published with Install instead of Get.
//
// Get and Peek read an atomic pointer, so the fast path takes no lock. The
// instance lives in a shared pointer: a caller that must outlive a racing
// Destroy (a listener still being called) holds GetShared's copy, and the
// instance is destroyed when the last copy goes, never under the mutex, so
// its destructor may call Peek. Layers are set up and torn down from one
// thread; a Get racing a Destroy may get a fresh instance.
template <typename T>
class Singleton {
  public:
    // Created on first use; exceptions from T's constructor propagate and
    // leave no instance.
    static T* Get() {
        T* instance = raw_.load(std::memory_order_acquire);
        return instance != nullptr ? instance : GetShared().get();
    }

    static boost::shared_ptr<T> GetShared() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!Holder()) {
            Holder().reset(new T(), &Delete);
            raw_.store(Holder().get(), std::memory_order_release);
        }
        return Holder();
    }

    // Publishes an instance made elsewhere unless there is one; true when
    // `instance` became the instance.
    static bool Install(const boost::shared_ptr<T>& instance) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (Holder() || !instance) {
            return false;
        }
        Holder() = instance;
        raw_.store(Holder().get(), std::memory_order_release);
        return true;
    }

    // The instance, or null; never creates one.
    static T* Peek() { return raw_.load(std::memory_order_acquire); }

    static boost::shared_ptr<T> PeekShared() {
        std::lock_guard<std::mutex> lock(mutex_);
        return Holder();
    }

    // Takes the instance out; it is destroyed when the returned copy (and
    // any other) goes.
    static boost::shared_ptr<T> Release() {
        boost::shared_ptr<T> out;
        std::lock_guard<std::mutex> lock(mutex_);
        raw_.store(nullptr, std::memory_order_release);
        out.swap(Holder());
        return out;
    }

    static void Destroy() { Release(); }

  private:
    Singleton() = delete;

    // Here rather than the default deleter, which could not reach a private
    // destructor.
    static void Delete(T* instance) { delete instance; }

    // The owning pointer, guarded by mutex_. Never destroyed: an instance
    // that no shutdown took down stays until the process ends, as its
    // threads may still run while static objects are destroyed.
    static boost::shared_ptr<T>& Holder() {
        static boost::shared_ptr<T>* holder = new boost::shared_ptr<T>();
        return *holder;
    }

    static inline std::mutex mutex_;
    static inline std::atomic<T*> raw_{nullptr};  // mirrors Holder()
};

}  // namespace utils
}  // namespace vrx_upnp

#endif
