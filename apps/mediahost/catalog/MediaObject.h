#ifndef VRX_APPS_MEDIAHOST_MEDIAOBJECT_H
#define VRX_APPS_MEDIAHOST_MEDIAOBJECT_H

#include <cstdint>
#include <string>

#include "apps/mediahost/catalog/MediaInfo.h"

namespace mediahost {

// One ContentDirectory object: a folder (container) or a file (item) of the
// media folder, or a container of a view beside the folder tree (ViewId).
// Folder tree ids are decimal texts; "0" is the media folder itself.
struct MediaObject {
    std::string id;
    std::string parent_id;  // "-1" for the root
    std::string ref_id;     // items of a view: the folder tree's id of the object
    bool container = false;
    std::string path;  // request path, "/sub/clip.mp4"; "/" for the root
    std::string title;
    std::string upnp_class;  // "object.item.videoItem", "object.container.storageFolder"
    std::string mime_type;
    std::string subtitle_path;  // request path of the subtitle, empty if none
    std::string art;            // file name of the album art in the art folder, empty if none
    int64_t size = 0;
    int64_t mtime = 0;       // seconds since the epoch
    bool live = false;       // the live recording: no size, no duration, no seeking
    int child_count = 0;     // containers
    uint32_t update_id = 0;  // containers: ContainerUpdateID
    MediaInfo info;
};

}  // namespace mediahost

#endif
