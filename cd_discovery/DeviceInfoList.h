#ifndef VRX_CD_DISCOVERY_DEVICEINFOLIST_H
#define VRX_CD_DISCOVERY_DEVICEINFOLIST_H

#include <atomic>
#include <list>
#include <mutex>
#include <string>

#include <boost/shared_ptr.hpp>

#include "cd_discovery/DeviceInfo.h"
#include "utils/Export.h"
#include "utils/Singleton.h"

namespace vrx_upnp {
namespace cd_discovery {

// The registered devices in registration order. The process-wide instance
// is the singleton; other instances are plain copies made by CopyList.
//
// Every look-up, Add and removal must run with GetMutex() held by the
// caller; the mutex also guards the fields of the records. Send packets
// and read files on copies, outside the lock.
class VRX_API DeviceInfoList {
  public:
    typedef std::list<boost::shared_ptr<DeviceInfo>> Records;

    // Created on first use; safe against concurrent first use.
    static DeviceInfoList* GetInstance();
    // Destroys the singleton and drops its records (copies of the pointers
    // keep theirs alive). The next GetInstance starts empty, ids from 1.
    static void Terminate();

    DeviceInfoList() = default;
    DeviceInfoList(const DeviceInfoList&) = delete;
    DeviceInfoList& operator=(const DeviceInfoList&) = delete;

    std::mutex& GetMutex() { return mutex_; }

    // Gives the record the next handler id (1, 2, 3, ...; never reused),
    // appends it and returns the id.
    int Add(boost::shared_ptr<DeviceInfo> info);
    void RemoveDeviceInfoByHandlerID(const int& id);

    // Each returns the first match or null. Id 0, an empty UDN and an empty
    // URL never match.
    boost::shared_ptr<DeviceInfo> GetDeviceInfoByHandlerID(const int& id);
    boost::shared_ptr<DeviceInfo> GetDeviceInfoByTimerId(const int& id);
    boost::shared_ptr<DeviceInfo> GetDeviceInfoByUdn(const std::string& udn);
    boost::shared_ptr<DeviceInfo> GetByDeviceDescriptionURL(const std::string& url);
    // Some non-empty SCPD URL is a suffix of `url`; `serviceType` receives
    // the service type at the same position (empty when the lists differ
    // in length there).
    boost::shared_ptr<DeviceInfo> GetByServiceDescriptionURL(const std::string& url,
                                                             std::string& serviceType);
    // Description URL match, else service description URL match.
    boost::shared_ptr<DeviceInfo> GetDeviceInfoByURL(const std::string& url);
    // Some icon's non-empty url is a suffix of `url`; `mimeType` receives
    // that icon's mimetype (and `iconUrl`, when given, its url).
    boost::shared_ptr<DeviceInfo> GetDeviceInfoByIconURL(const std::string& url,
                                                         std::string& mimeType,
                                                         std::string* iconUrl = nullptr);

    // Replaces the records of `copy` by this list's pointers.
    void CopyList(DeviceInfoList& copy);
    // For walks under the mutex.
    Records::iterator GetDeviceInfoIterator() { return records_.begin(); }
    Records::iterator GetDeviceInfoEnd() { return records_.end(); }
    // The records of a copy (no lock needed on a private copy).
    const Records& GetRecords() const { return records_; }

  private:
    std::mutex mutex_;
    Records records_;  // guarded by mutex_
    int last_id_ = 0;  // guarded by mutex_
};

}  // namespace cd_discovery
}  // namespace vrx_upnp

#endif
