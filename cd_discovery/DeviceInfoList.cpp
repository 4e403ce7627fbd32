/*
 * Keeps the device records in one list and searches it linearly, so of several matching records
 * the one added first is returned. Results share the stored record, and a change made through them
 * is visible to other holders. Description URLs must match exactly, whereas service and icon URLs
 * match as the end of the requested URL. Nothing here locks the mutex, CopyList included.
 */
#include "cd_discovery/DeviceInfoList.h"
#include "utils/Singleton.h"

#include <mutex>

namespace vrx_upnp {
namespace cd_discovery {

namespace {
// The size test comes first because the subtraction would otherwise wrap around. An empty suffix
// matches every text, which is why the callers test for empty before calling.
bool EndsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}
}  // namespace

DeviceInfoList* DeviceInfoList::GetInstance() {
    return utils::Singleton<DeviceInfoList>::Get();
}

void DeviceInfoList::Terminate() {
    utils::Singleton<DeviceInfoList>::Destroy();
}

// `info` must not be null. Duplicates are not looked for: adding the same UDN twice makes two
// records, and look-ups by UDN find the first.
int DeviceInfoList::Add(boost::shared_ptr<DeviceInfo> info) {
    info->handlerId = ++last_id_;
    records_.push_back(info);
    return info->handlerId;
}

void DeviceInfoList::RemoveDeviceInfoByHandlerID(const int& id) {
    for (auto it = records_.begin(); it != records_.end(); ++it) {
        if ((*it)->handlerId == id) {
            // erase invalidates `it`, so the loop must end here. An unknown id changes nothing.
            records_.erase(it);
            return;
        }
    }
}

boost::shared_ptr<DeviceInfo> DeviceInfoList::GetDeviceInfoByHandlerID(const int& id) {
    if (id == 0) {
        return boost::shared_ptr<DeviceInfo>();
    }
    for (auto& record : records_) {
        if (record->handlerId == id) {
            return record;
        }
    }
    return boost::shared_ptr<DeviceInfo>();
}

boost::shared_ptr<DeviceInfo> DeviceInfoList::GetDeviceInfoByTimerId(const int& id) {
    for (auto& record : records_) {
        // 0 marks a record without a timer; without the first test, id 0 would find such a record.
        if (record->aliveTimerId != 0 && record->aliveTimerId == id) {
            return record;
        }
    }
    return boost::shared_ptr<DeviceInfo>();
}

boost::shared_ptr<DeviceInfo> DeviceInfoList::GetDeviceInfoByUdn(const std::string& udn) {
    for (auto& record : records_) {
        if (!record->udn.empty() && record->udn == udn) {
            return record;
        }
    }
    return boost::shared_ptr<DeviceInfo>();
}

boost::shared_ptr<DeviceInfo> DeviceInfoList::GetByDeviceDescriptionURL(const std::string& url) {
    for (auto& record : records_) {
        if (!record->descriptionUrl.empty() && record->descriptionUrl == url) {
            return record;
        }
    }
    return boost::shared_ptr<DeviceInfo>();
}

// `type` advances in step with the SCPD URLs. If "dev/cds.xml" ends with the second URL,
// "cds.xml", the second service type is returned.
boost::shared_ptr<DeviceInfo> DeviceInfoList::GetByServiceDescriptionURL(const std::string& url,
                                                                         std::string& serviceType) {
    for (auto& record : records_) {
        auto type = record->serviceTypes.begin();
        for (const std::string& scpd : record->scpdUrls) {
            if (!scpd.empty() && EndsWith(url, scpd)) {
                serviceType = type != record->serviceTypes.end() ? *type : std::string();
                return record;
            }
            // Stops at the end when there are fewer types than URLs, since stepping past end() is
            // undefined.
            if (type != record->serviceTypes.end()) {
                ++type;
            }
        }
    }
    return boost::shared_ptr<DeviceInfo>();
}

boost::shared_ptr<DeviceInfo> DeviceInfoList::GetDeviceInfoByURL(const std::string& url) {
    boost::shared_ptr<DeviceInfo> found = GetByDeviceDescriptionURL(url);
    if (!found) {
        std::string serviceType;
        found = GetByServiceDescriptionURL(url, serviceType);
    }
    return found;
}

boost::shared_ptr<DeviceInfo> DeviceInfoList::GetDeviceInfoByIconURL(const std::string& url,
                                                                     std::string& mimeType,
                                                                     std::string* iconUrl) {
    for (auto& record : records_) {
        for (const auto& icon : record->icons) {
            // The outputs are written only on a match, so a miss leaves the caller's values alone.
            if (icon && !icon->url.empty() && EndsWith(url, icon->url)) {
                mimeType = icon->mimetype;
                if (iconUrl != nullptr) {
                    *iconUrl = icon->url;
                }
                return record;
            }
        }
    }
    return boost::shared_ptr<DeviceInfo>();
}

// The list is copied but the records are shared: later additions and removals here do not reach
// the copy, while changed fields do. The copy keeps its own id counter.
void DeviceInfoList::CopyList(DeviceInfoList& copy) {
    copy.records_ = records_;
}

}  // namespace cd_discovery
}  // namespace vrx_upnp
