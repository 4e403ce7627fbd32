#include "cd_discovery/CDDiscoveryManager.h"

#include <cstdint>
#include <exception>
#include <mutex>

#include <boost/algorithm/string/find.hpp>

#include "cd_discovery/CDNetworkStateListener.h"
#include "cd_discovery/DescriptionFile.h"
#include "cd_discovery/DescriptionRequestListener.h"
#include "cd_discovery/DeviceDescriptionParser.h"
#include "cd_discovery/DeviceInfoList.h"
#include "cd_discovery/DiscoveryLimits.h"
#include "cd_discovery/DiscoveryRequestListener.h"
#include "cd_discovery/DiscoveryResult.h"
#include "cd_discovery/SSDPAdvertisement.h"
#include "cd_discovery/SSDPMessages.h"
#include "network_layer/NetworkInterfaceApi.h"
#include "network_layer/NetworkLayerApi.h"
#include "utils/Log.h"
#include "utils/Singleton.h"
#include "utils/Timer.h"
#include "utils/VRXFileStream.h"

namespace vrx_upnp {
namespace cd_discovery {

namespace nl = network_layer;
using utils::Timer;
using vrx_utils::log::CD_DISCOVERY;
using vrx_utils::log::LEVEL_E;
using vrx_utils::log::LEVEL_I;
using vrx_utils::log::UTILS;

namespace {

constexpr char kSearchPattern[] = "M-SEARCH,*,HTTP/1.1,HOST,MX,ST,MAN";
constexpr char kUserAgentPrefix[] = "DLNADOC/1.50 ZEL_HHP_";
constexpr char kUserAgentSuffix[] = "/1.0 UPnP/1.0";
constexpr char kUserAgentMark[] = "ZEL_HHP";
constexpr char kDefaultAddress[] = "0.0.0.0";
// The method tokens of the description listener's patterns (the blank
// keeps "GET" inside a word such as "GetProtocolInfo" from matching).
const std::string kGetToken = "GET ,";
const std::string kHeadToken = "HEAD ,";

typedef std::lock_guard<std::mutex> ListLock;

// This is a plain std::mutex, which must not be locked twice by one thread: helpers that take it,
// such as __CancelAliveTimer and CopyRecord, have to be called without it held.
std::mutex& ListMutex() {
    return DeviceInfoList::GetInstance()->GetMutex();
}

// The product is cut to whole milliseconds. With renewal at 40 % of the max-age, a max-age of
// 1000000 ms gives about 400000 ms, so an announcement is repeated well before it expires.
int RenewPeriodMs(int maxAge) {
    return static_cast<int>(maxAge * kAliveRenewFraction);
}

// The number itself travels in the pointer value. Nothing is allocated, so nobody has to free the
// argument, and it must not be dereferenced.
void* MaxAgeArgument(int maxAge) {
    return reinterpret_cast<void*>(static_cast<std::intptr_t>(maxAge));
}

// Timer calls never throw out of here: a failure to create the service
// leaves the device without renewals, logged.
int StartTimer(int delayMs, utils::TimerCallback callback, int maxAge) {
    try {
        return Timer::GetInstance()->Start(delayMs, callback, MaxAgeArgument(maxAge));
    } catch (const std::exception& e) {
        VRX_LOG(CD_DISCOVERY, LEVEL_E, "alive timer not started: %s", e.what());
        // 0 stands for "no timer" throughout: CancelTimer ignores it, and a record holding it has
        // no renewal pending.
        return 0;
    }
}

void CancelTimer(int id) {
    if (id == 0) {
        return;
    }
    try {
        Timer::GetInstance()->Cancel(id, nullptr);
    } catch (const std::exception& e) {
        VRX_LOG(CD_DISCOVERY, LEVEL_E, "alive timer not cancelled: %s", e.what());
    }
}

// Sets `started` of the record of `udn` and copies it; false when unknown.
bool MarkStarted(const std::string& udn, bool started, DeviceInfo& copy) {
    ListLock lock(ListMutex());
    boost::shared_ptr<DeviceInfo> record = DeviceInfoList::GetInstance()->GetDeviceInfoByUdn(udn);
    if (!record) {
        return false;
    }
    record->started = started;
    // Copied after the flag is set, so the caller's copy carries the new state and can be used for
    // sending once the lock is gone.
    copy = *record;
    return true;
}

// Copies the record of `handlerId`; false (and `missing` logged) when
// unknown.
bool CopyRecord(const int& handlerId, DeviceInfo& copy, const char* missing) {
    ListLock lock(ListMutex());
    boost::shared_ptr<DeviceInfo> record =
        DeviceInfoList::GetInstance()->GetDeviceInfoByHandlerID(handlerId);
    if (!record) {
        VRX_LOG(CD_DISCOVERY, LEVEL_E, "%s", missing);
        return false;
    }
    copy = *record;
    return true;
}

std::vector<DeviceInfo> CopyAll() {
    std::vector<DeviceInfo> copies;
    DeviceInfoList* list = DeviceInfoList::GetInstance();
    // The lock covers the whole walk, as a concurrent add or remove could invalidate the iterator.
    // Callers then loop over the copies and may send and cancel timers freely.
    ListLock lock(list->GetMutex());
    for (auto it = list->GetDeviceInfoIterator(); it != list->GetDeviceInfoEnd(); ++it) {
        copies.push_back(**it);
    }
    return copies;
}

}  // namespace

namespace {

// The record whose pending alive timer is `timerId`, copied; false when
// there is none or it is not started (its renewals end).
bool TakeAliveTurn(int timerId, DeviceInfo& copy) {
    ListLock lock(ListMutex());
    boost::shared_ptr<DeviceInfo> record =
        DeviceInfoList::GetInstance()->GetDeviceInfoByTimerId(timerId);
    if (!record) {
        VRX_LOG(CD_DISCOVERY, LEVEL_E, "device_info is null");
        return false;
    }
    if (!record->started) {
        record->aliveTimerId = 0;
        return false;
    }
    copy = *record;
    return true;
}

// Makes `next` the device's pending alive timer if `timerId` still is;
// otherwise the device was stopped, restarted or re-announced meanwhile,
// that call owns the renewals now, and `next` is cancelled.
void HandOverAliveTurn(int handlerId, int timerId, int next) {
    bool stale = false;
    {
        ListLock lock(ListMutex());
        boost::shared_ptr<DeviceInfo> record =
            DeviceInfoList::GetInstance()->GetDeviceInfoByHandlerID(handlerId);
        if (!record) {
            VRX_LOG(CD_DISCOVERY, LEVEL_E, "device_info_pointer is null");
            stale = true;
        } else if (record->aliveTimerId != timerId) {
            stale = true;
        } else {
            record->aliveTimerId = next;
        }
    }
    if (stale) {
        CancelTimer(next);
    }
}

void SecondAliveRoundCallback(int timerId, void* maxAge);

// One alive round for the device whose pending timer is `timerId`. The
// second round of a pair follows kAliveRoundPause after the first on a
// timer rather than a sleep, so the timer thread stays free for the others
// (delayed search answers among them); the renewal period runs from the
// second.
void AliveRound(int timerId, bool first) {
    DeviceInfo copy;
    if (!TakeAliveTurn(timerId, copy)) {
        return;
    }
    __MultiCastAlivePacket(copy, copy.maxAge);
    const int next =
        first ? StartTimer(kAliveRoundPause.count(), &SecondAliveRoundCallback, copy.maxAge)
              : StartTimer(RenewPeriodMs(copy.maxAge), &AliveTimerCallback, copy.maxAge);
    HandOverAliveTurn(copy.handlerId, timerId, next);
}

void SecondAliveRoundCallback(int timerId, void* maxAge) {
    (void)maxAge;
    AliveRound(timerId, false);
}

}  // namespace

void AliveTimerCallback(int timerId, void* maxAge) {
    (void)maxAge;
    AliveRound(timerId, true);
}

int RegisterTCPListener(const std::string& descriptionUrl, const std::list<std::string>& scpdUrls,
                        const std::list<boost::shared_ptr<CDDeviceIcon>>& icons, int& id) {
    std::vector<std::string> patterns;
    patterns.push_back(kGetToken + ("/" + descriptionUrl));
    patterns.push_back("GET " + descriptionUrl);
    for (const std::string& url : scpdUrls) {
        patterns.push_back(kGetToken + url);
    }
    for (const auto& icon : icons) {
        patterns.push_back(kGetToken + icon->url);
    }
    patterns.push_back(kHeadToken + ("/" + descriptionUrl));
    for (const std::string& url : scpdUrls) {
        patterns.push_back(kHeadToken + url);
    }
    for (const auto& icon : icons) {
        patterns.push_back(kHeadToken + icon->url);
    }
    return nl::RegisterTCPRequestListener(patterns, DescriptionRequestListener::GetInstance(),
                                          id) == 0
               ? 0
               : 1;
}

CDDiscoveryManager* CDDiscoveryManager::GetInstance() {
    return utils::Singleton<CDDiscoveryManager>::Get();
}

// Unlike GetInstance, the result can be null, which lets a shutdown without a prior start return
// early.
CDDiscoveryManager* CDDiscoveryManager::PeekInstance() {
    return utils::Singleton<CDDiscoveryManager>::Peek();
}

// The listeners go before the manager. DestroyDiscoveryManager still asks DiscoveryRequestListener
// for its instance, so it must have finished by now.
void CDDiscoveryManager::Terminate() {
    DiscoveryRequestListener::Terminate();
    DescriptionRequestListener::Terminate();
    CDNetworkStateListener::Terminate();
    utils::Singleton<CDDiscoveryManager>::Destroy();
}

std::string CDDiscoveryManager::Address() {
    std::lock_guard<std::mutex> lock(mutex_);
    return address_;
}

// Both registrations are attempted even if the first fails, and both ids are stored in either case
// so that DestroyDiscoveryManager can release whatever succeeded. The network calls are made
// before mutex_ is taken.
int CDDiscoveryManager::Initialize() {
    int requestId = -1;
    const int request = nl::RegisterUDPRequestListener(
        {kSearchPattern}, DiscoveryRequestListener::GetInstance(), requestId);
    int eventId = -1;
    const int event =
        nl::RegisterNetworkEventListener(CDNetworkStateListener::GetInstance(), eventId);
    std::lock_guard<std::mutex> lock(mutex_);
    requestListenerId_ = requestId;
    eventListenerId_ = eventId;
    address_ = kDefaultAddress;
    return (request != 0 || event != 0) ? kDiscoveryFailed : kDiscoveryOk;
}

int CDDiscoveryManager::DestroyDiscoveryManager() {
    // Byebye comes first, because it needs the device records that are dropped further down.
    const int byebye = ByeByeAll();
    int requestId = -1;
    int eventId = -1;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requestId = requestListenerId_;
        eventId = eventListenerId_;
        // Resetting the ids in the same locked step that reads them keeps a repeated call from
        // releasing the same listeners twice.
        requestListenerId_ = -1;
        eventListenerId_ = -1;
    }
    const int pattern = nl::UnRegisterRequestListener(requestId);
    nl::UnRegisterEventListener(eventId);
    // No delayed search answer may outlive the device list.
    DiscoveryRequestListener::GetInstance()->CancelPendingSearches();
    DeviceInfoList::Terminate();
    // A byebye failure takes precedence: 6001 is returned even when unregistering the search
    // pattern failed as well.
    if (byebye != 0) {
        return kDiscoveryByeByeFailed;
    }
    return pattern != 0 ? kDiscoveryFailed : kDiscoveryOk;
}

// Turns a device folder into a filled record. The URL patterns are registered last, so the earlier
// error returns have nothing to undo; on success the caller owns info->listenerId and must release
// it if the record is not kept.
int CDDiscoveryManager::__ParseDescription(const std::string& devicePath,
                                           const std::string& descriptionUrl,
                                           boost::shared_ptr<DeviceInfo>& info) {
    char* content = nullptr;
    const int read = utils::ReadFileUTF8(DescriptionFilePath(devicePath), &content);
    if (read != 0) {
        VRX_LOG(UTILS, LEVEL_E, "Failed to Open Description File!");
        return read;
    }
    const std::string text(content);
    // ReadFileUTF8 hands over an array, so it needs delete[]; the text has been copied into a
    // string by then.
    delete[] content;
    info.reset(new DeviceInfo());
    XMLParseDeviceDescription(text, info);
    if (info->udn.empty()) {
        std::string udn;
        // The new UDN is also written to the description file, so the served description and the
        // announcements name the same device.
        if (ModifyDescriptionByCreatingUDN(devicePath, udn) != 0 || udn.empty()) {
            VRX_LOG(CD_DISCOVERY, LEVEL_E, " UDN is not correctly generated!! ");
            return kDiscoveryDeviceMissing;
        }
        info->udn = udn;
    }
    if (info->deviceType.empty()) {
        VRX_LOG(CD_DISCOVERY, LEVEL_E, " Device type is null!! ");
        return kDiscoveryDeviceMissing;
    }
    info->descriptionUrl = descriptionUrl;
    info->devicePath = devicePath;
    int listenerId = -1;
    if (RegisterTCPListener(descriptionUrl, info->scpdUrls, info->icons, listenerId) != 0) {
        return kDiscoveryFailed;
    }
    info->listenerId = listenerId;
    return kDiscoveryOk;
}

int CDDiscoveryManager::RegisterDevice(const std::string& devicePath,
                                       const std::string& descriptionUrl,
                                       RegisteredDeviceInfo& out) {
    if (devicePath.empty() || descriptionUrl.empty()) {
        VRX_LOG(CD_DISCOVERY, LEVEL_E, "file path or description urlis null!\n");
        return kDiscoveryDeviceMissing;
    }
    boost::shared_ptr<DeviceInfo> info;
    const int parsed = __ParseDescription(devicePath, descriptionUrl, info);
    if (parsed != 0) {
        return parsed;
    }
    info->userAgent = info->friendlyName.empty()
                          ? std::string(kUserAgentPrefix) + "Corvita Mobile" + kUserAgentSuffix
                          : std::string(kUserAgentPrefix) + info->friendlyName + kUserAgentSuffix;
    if (info->maxAge == 0) {
        info->maxAge = kDefaultMaxAge.count();
    }
    bool added = false;
    {
        DeviceInfoList* list = DeviceInfoList::GetInstance();
        ListLock lock(list->GetMutex());
        info->started = false;
        if (!list->GetDeviceInfoByUdn(info->udn)) {
            out.handlerId = list->Add(info);
            added = true;
        }
        out.udn = info->udn;
    }
    if (!added) {
        // The record already registered keeps its patterns; these would
        // only duplicate them.
        nl::UnRegisterRequestListener(info->listenerId);
    }
    return out.handlerId < 1 ? kDiscoveryFailed : kDiscoveryOk;
}

void CDDiscoveryManager::CancelAliveTimer(const int& handlerId) {
    int id = 0;
    {
        ListLock lock(ListMutex());
        boost::shared_ptr<DeviceInfo> record =
            DeviceInfoList::GetInstance()->GetDeviceInfoByHandlerID(handlerId);
        if (record) {
            id = record->aliveTimerId;
            record->aliveTimerId = 0;
        }
    }
    CancelTimer(id);
}

void CDDiscoveryManager::StartAliveTimer(const int& handlerId, int delayMs, int maxAge) {
    const int id = StartTimer(delayMs, &AliveTimerCallback, maxAge);
    bool keep = false;
    {
        ListLock lock(ListMutex());
        boost::shared_ptr<DeviceInfo> record =
            DeviceInfoList::GetInstance()->GetDeviceInfoByHandlerID(handlerId);
        if (record && record->started && record->aliveTimerId == 0) {
            record->aliveTimerId = id;
            keep = true;
        }
    }
    if (!keep) {
        CancelTimer(id);
    }
}

int CDDiscoveryManager::UnRegisterDevice(const int& handlerId) {
    DeviceInfo copy;
    bool wasStarted = false;
    {
        ListLock lock(ListMutex());
        boost::shared_ptr<DeviceInfo> record =
            DeviceInfoList::GetInstance()->GetDeviceInfoByHandlerID(handlerId);
        if (!record) {
            VRX_LOG(CD_DISCOVERY, LEVEL_E, "UnRegisterDevice device_info is null ");
            return kDiscoveryDeviceMissing;
        }
        wasStarted = record->started;
        record->started = false;
        copy = *record;
    }
    const int result = nl::UnRegisterRequestListener(copy.listenerId);
    CancelAliveTimer(handlerId);
    // Control points would otherwise list a started device until its
    // max-age ends, while its description is already refused.
    if (wasStarted) {
        const int byebye = SendByeBye(copy, Address());
        if (byebye != 0) {
            VRX_LOG(CD_DISCOVERY, LEVEL_E, "UnRegisterDevice SendByeBye error %d", byebye);
        }
    }
    ListLock lock(ListMutex());
    DeviceInfoList::GetInstance()->RemoveDeviceInfoByHandlerID(handlerId);
    return result;
}

int CDDiscoveryManager::StartDevice(const std::string& udn) {
    DeviceInfo copy;
    if (!MarkStarted(udn, true, copy)) {
        return kDiscoveryFailed;
    }
    // A second start restarts the renewals instead of adding a second chain.
    CancelAliveTimer(copy.handlerId);
    const int result = SendByeBye(copy, Address());
    VRX_LOG(CD_DISCOVERY, LEVEL_I,
            "SendByeBye Done, Alive will be sent after 200 msec timer expiry");
    StartAliveTimer(copy.handlerId, kFirstAliveDelay.count(), copy.maxAge);
    return result;
}

int CDDiscoveryManager::StopDevice(const std::string& udn) {
    DeviceInfo copy;
    if (!MarkStarted(udn, false, copy)) {
        return kDiscoveryFailed;
    }
    CancelAliveTimer(copy.handlerId);
    return SendByeBye(copy, Address()) != 0 ? kDiscoveryByeByeFailed : kDiscoveryOk;
}

int CDDiscoveryManager::AliveAll(const int& handlerId) {
    DeviceInfo copy;
    if (!CopyRecord(handlerId, copy, "AliveAll device_info is null")) {
        return kDiscoveryDeviceMissing;
    }
    // A device not started answers no search and serves no description.
    if (!copy.started) {
        VRX_LOG(CD_DISCOVERY, LEVEL_E, "AliveAll device is not started");
        return kDiscoveryNotStarted;
    }
    VRX_LOG(CD_DISCOVERY, LEVEL_I, "Sending alive packets");
    SendAlive(copy, copy.maxAge);
    return kDiscoveryOk;
}

int CDDiscoveryManager::SetFriendlyName(const int& handlerId, const std::string& friendlyName,
                                        const std::string& devicePath) {
    DeviceInfo copy;
    if (!CopyRecord(handlerId, copy, "  byebye device_info is null ")) {
        return kDiscoveryDeviceMissing;
    }
    CancelAliveTimer(handlerId);
    const int byebye = SendByeBye(copy, Address());
    if (byebye != 0) {
        VRX_LOG(CD_DISCOVERY, LEVEL_E, "  ByeByeALiveAll SendByeBye error %d", byebye);
    }
    const int rewrite = ModifyDescriptionByFriendName(friendlyName, devicePath);
    {
        ListLock lock(ListMutex());
        boost::shared_ptr<DeviceInfo> record =
            DeviceInfoList::GetInstance()->GetDeviceInfoByHandlerID(handlerId);
        if (!record) {
            VRX_LOG(CD_DISCOVERY, LEVEL_E, " alive device_info is null ");
            return kDiscoveryDeviceMissing;
        }
        if (rewrite == 0) {
            record->friendlyName = friendlyName;
            if (record->userAgent.find(kUserAgentMark) != std::string::npos) {
                record->userAgent = kUserAgentPrefix + friendlyName + kUserAgentSuffix;
            }
        }
        copy = *record;
    }
    // A device that is not started stays silent: it answers no search and
    // serves no description, so an alive would announce what is not there.
    if (copy.started) {
        const int alive = SendAlive(copy, copy.maxAge);
        if (alive != 0) {
            VRX_LOG(CD_DISCOVERY, LEVEL_E, "  ByeByeALiveAll SendAlive error %d", alive);
        }
        {
            ListLock lock(ListMutex());
            if (!DeviceInfoList::GetInstance()->GetDeviceInfoByHandlerID(handlerId)) {
                VRX_LOG(CD_DISCOVERY, LEVEL_E, "  device_info_pointer is null ");
                return kDiscoveryDeviceMissing;
            }
        }
        StartAliveTimer(handlerId, RenewPeriodMs(copy.maxAge), copy.maxAge);
    }
    return rewrite != 0 ? kDiscoveryFailed : kDiscoveryOk;
}

int CDDiscoveryManager::GetFriendlyName(const int& handlerId, std::string& friendlyName) {
    std::string stored;
    {
        ListLock lock(ListMutex());
        boost::shared_ptr<DeviceInfo> record =
            DeviceInfoList::GetInstance()->GetDeviceInfoByHandlerID(handlerId);
        if (!record) {
            VRX_LOG(CD_DISCOVERY, LEVEL_E, "GetFriendlyName device_info is null");
            return kDiscoveryDeviceMissing;
        }
        stored = record->friendlyName;
    }
    const std::size_t suffix = sizeof(kUserAgentSuffix) - 1;
    // A stored name may carry the agent suffix, found without regard to case. The suffix is 13
    // characters long, so "TV/1.0 UPnP/1.0" with its 15 characters becomes "TV".
    if (!boost::algorithm::ifind_first(stored, kUserAgentSuffix).empty() &&
        stored.size() >= suffix) {
        stored.erase(stored.size() - suffix);
    }
    // The output is overwritten even by an empty name, which returns 1; for an unknown id it is
    // left untouched.
    friendlyName = stored;
    return friendlyName.empty() ? kDiscoveryFailed : kDiscoveryOk;
}

int CDDiscoveryManager::SetUserAgent(const int& handlerId, const std::string& agent) {
    ListLock lock(ListMutex());
    boost::shared_ptr<DeviceInfo> record =
        DeviceInfoList::GetInstance()->GetDeviceInfoByHandlerID(handlerId);
    if (!record) {
        VRX_LOG(CD_DISCOVERY, LEVEL_E, "  SetUserAgent device_info is null ");
        return kDiscoveryDeviceMissing;
    }
    // If the new text contains kUserAgentMark, a later SetFriendlyName rebuilds it; other text
    // survives a rename.
    record->userAgent = agent;
    return kDiscoveryOk;
}

int CDDiscoveryManager::ByeByeALiveAll(const std::string& address) {
    const std::vector<DeviceInfo> copies = CopyAll();
    for (const DeviceInfo& copy : copies) {
        CancelAliveTimer(copy.handlerId);
        const int byebye = SendByeBye(copy, address);
        if (byebye != 0) {
            VRX_LOG(CD_DISCOVERY, LEVEL_E, "  SendByeBye error %d", byebye);
        }
        StartAliveTimer(copy.handlerId, kFirstAliveDelay.count(), copy.maxAge);
    }
    return kDiscoveryOk;
}

int CDDiscoveryManager::ByeByeAll() {
    const std::vector<DeviceInfo> copies = CopyAll();
    const std::string address = Address();
    int result = kDiscoveryOk;
    // Every device is handled even after a failure: one that was skipped
    // would keep its patterns and a timer outliving the device list.
    for (const DeviceInfo& copy : copies) {
        nl::UnRegisterRequestListener(copy.listenerId);
        CancelAliveTimer(copy.handlerId);
        const int byebye = SendByeBye(copy, address);
        if (byebye != 0) {
            VRX_LOG(CD_DISCOVERY, LEVEL_E, " SendByeBye error !!!!!!! %d", byebye);
            result = kDiscoveryByeByeFailed;
        }
    }
    return result;
}

int CDDiscoveryManager::SetFileTransferServerType(const std::string& urn) {
    if (!IsFileTransferServerType(urn)) {
        VRX_LOG(CD_DISCOVERY, LEVEL_E, "file transfer server type refused");
        return kDiscoveryFailed;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    fileTransferServerType_ = urn;
    return kDiscoveryOk;
}

std::string CDDiscoveryManager::GetFileTransferServerType() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return fileTransferServerType_;
}

}  // namespace cd_discovery
}  // namespace vrx_upnp
