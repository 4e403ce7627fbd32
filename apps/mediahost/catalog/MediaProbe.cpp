#include "apps/mediahost/catalog/MediaProbe.h"

#include "apps/mediahost/catalog/ProbeHelperPool.h"

namespace mediahost {

bool MediaProbe::Probe(const std::string& path, MediaInfo& info, std::string* picture) {
    info = MediaInfo();
    if (picture != nullptr) {
        picture->clear();
    }
    ProbeMessage::Fields answer;
    bool read = false;
    return ProbeHelperPool::Shared().Call(ProbeFields::ProbeRequest(path, picture != nullptr),
                                          answer) &&
           ProbeFields::ReadProbeAnswer(answer, read, info, picture) && read;
}

}  // namespace mediahost
