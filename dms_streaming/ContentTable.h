#ifndef VRX_DMS_STREAMING_CONTENTTABLE_H
#define VRX_DMS_STREAMING_CONTENTTABLE_H

#include <map>
#include <mutex>
#include <set>
#include <string>

#include "dms_streaming/DmsTypes.h"
#include "utils/Export.h"

namespace mediasharedevice {
namespace dms_streaming {

// What the media service may serve and where uploads may go: the items
// the host described (keyed by request path), the announced upload
// targets, kept apart from them, and the targets with an upload running.
// Every call takes the table's one lock briefly; nothing is called under it.
class VRX_API ContentTable {
  public:
    enum class Claim { kNotTarget, kClaimed, kBusy };

    bool Find(std::string const& path, ContentInfoPtr& out);
    // Registers `file_info` under `path`, and its subtitle (if any) under
    // the path with the subtitle's extension. A later call replaces.
    bool Add(FileInfo const& file_info, std::string const& path, ContentInfoPtr& out);
    // Announces an upload target: a POST to `uri` ("/" + key) is stored at
    // `location`. 0, or 1.
    int AnnounceUpload(std::string const& uri, std::string const& location, long long const& size);
    // Claims the target at `path` for one upload: two at once would
    // interleave their bytes in one file.
    Claim ClaimUpload(std::string const& path, ContentInfoPtr& out);
    // The upload into `target` has ended; a completed one retires the
    // target until the host announces it again.
    void EndUpload(ContentInfoPtr const& target, bool completed);
    // Whether `path` is served, and whether it is an upload target.
    void Describe(std::string const& path, bool& served, bool& target);
    void Clear();

  private:
    std::mutex mutex_;
    std::map<std::string, ContentInfoPtr> content_;  // mutex_
    std::map<std::string, ContentInfoPtr> uploads_;  // mutex_
    // Paths with an upload running, whether or not announced anew since.
    std::set<std::string> uploads_running_;  // mutex_
};

}  // namespace dms_streaming
}  // namespace mediasharedevice

#endif
