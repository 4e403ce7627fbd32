#ifndef VRX_CD_DISCOVERY_CDDISCOVERYMANAGER_H
#define VRX_CD_DISCOVERY_CDDISCOVERYMANAGER_H

#include <atomic>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "cd_discovery/DeviceInfo.h"
#include "cd_discovery/RegisteredDeviceInfo.h"
#include "cd_discovery/SSDPMessages.h"
#include "utils/Export.h"
#include "utils/Singleton.h"

namespace vrx_upnp {
namespace cd_discovery {

// Alive renewal period as a fraction of the advertisement lifetime.
constexpr double kAliveRenewFraction = 0.4;

// The device registry: registers device folders, starts, stops, renames
// and unregisters devices and drives their announcements (see
// CDDiscoveryApi.h for the result codes).
//
// Locks: the DeviceInfoList mutex guards the records; it is never held
// while calling the timer service (whose lock is held while an alive
// callback runs, and the callback takes the list mutex) nor while sending.
// Only started devices are announced alive.
class VRX_API CDDiscoveryManager {
  public:
    static CDDiscoveryManager* GetInstance();
    // The instance if there is one; never creates it.
    static CDDiscoveryManager* PeekInstance();

    int Initialize();
    int DestroyDiscoveryManager();
    // Releases the listeners and deletes the instance.
    static void Terminate();

    int RegisterDevice(const std::string& devicePath, const std::string& descriptionUrl,
                       RegisteredDeviceInfo& out);
    int UnRegisterDevice(const int& handlerId);
    int StartDevice(const std::string& udn);
    int StopDevice(const std::string& udn);
    int AliveAll(const int& handlerId);
    int SetFriendlyName(const int& handlerId, const std::string& friendlyName,
                        const std::string& devicePath);
    int GetFriendlyName(const int& handlerId, std::string& friendlyName);
    int SetUserAgent(const int& handlerId, const std::string& agent);
    int ByeByeALiveAll(const std::string& address);
    // Byebye for every device, each also losing its patterns and its alive
    // timer, even when an earlier device's byebye failed. 0, or 6001 when
    // any byebye failed.
    int ByeByeAll();

    // The file-transfer-server device type (see SSDPMessages.h). 0, or 1
    // for a value not of its form (the setting is kept).
    int SetFileTransferServerType(const std::string& urn);
    std::string GetFileTransferServerType() const;

  private:
    friend class utils::Singleton<CDDiscoveryManager>;
    CDDiscoveryManager() = default;

    int __ParseDescription(const std::string& devicePath, const std::string& descriptionUrl,
                           boost::shared_ptr<DeviceInfo>& info);
    // Cancels the alive timer of `handlerId` until no new one replaces it.
    void CancelAliveTimer(const int& handlerId);
    // Starts an alive timer of `delayMs` and stores it in the record.
    void StartAliveTimer(const int& handlerId, int delayMs, int maxAge);
    std::string Address();

    mutable std::mutex mutex_;
    int requestListenerId_ = -1;                                           // guarded by mutex_
    int eventListenerId_ = -1;                                             // guarded by mutex_
    std::string address_;                                                  // guarded by mutex_
    std::string fileTransferServerType_ = kDefaultFileTransferServerType;  // guarded by mutex_
};

// Timer callback of the alive renewals: the first alive round for the
// device whose timer `timerId` is; the second follows kAliveRoundPause
// later on a timer of its own, then the next renewal is scheduled. `maxAge`
// is not used (the record's own is).
VRX_API void AliveTimerCallback(int timerId, void* maxAge);

// Registers `patterns` built from the description, SCPD and icon URLs for
// the description listener, each with its method ("GET " and "HEAD ") so
// that a request of another method that merely mentions such a URL in a
// header is not taken for it. 0 with `id`, or 1.
VRX_API int RegisterTCPListener(const std::string& descriptionUrl,
                                const std::list<std::string>& scpdUrls,
                                const std::list<boost::shared_ptr<CDDeviceIcon>>& icons, int& id);

}  // namespace cd_discovery
}  // namespace vrx_upnp

#endif
