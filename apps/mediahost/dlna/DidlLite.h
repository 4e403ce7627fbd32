#ifndef VRX_APPS_MEDIAHOST_DIDLLITE_H
#define VRX_APPS_MEDIAHOST_DIDLLITE_H

#include <set>
#include <string>
#include <vector>

#include "apps/mediahost/catalog/MediaObject.h"

namespace mediahost {

// Writes DIDL-Lite documents (UPnP ContentDirectory:1, DIDL-Lite schema)
// for Browse and Search results. Items carry a `res` for the file at the
// media endpoint, with protocolInfo, size, duration, resolution, bitrate
// and channels, a second `res` for a subtitle and one for album art (also
// upnp:albumArtURI, JPEG_TN); music its tags (genre, track number, album
// artist, composer) and the tag's date as dc:date.
class DidlLite {
  public:
    // `base_url` "http://192.168.1.2:12345", without a trailing '/'.
    // `filter` as Browse's Filter argument: "*" for every property, else a
    // comma-separated list ("upnp:artist,res@duration"); the required ones
    // (id, parentID, restricted, dc:title, upnp:class) are always written.
    DidlLite(const std::string& base_url, const std::string& filter);

    void Add(const MediaObject& object);
    // The whole document; Add may not be called after it.
    std::string Finish();

    // "H:MM:SS.mmm" (res@duration).
    static std::string Duration(int64_t ms);
    // "YYYY-MM-DDThh:mm:ss" in UTC (dc:date).
    static std::string Date(int64_t seconds);
    // The MIME type a subtitle is announced with: the ones control points
    // take ("text/srt", "smi/caption", "text/x-ssa", "text/vtt"). The media
    // endpoint answers the file with its own type.
    static std::string SubtitleMime(const std::string& path);

  private:
    bool Wants(const char* property) const;
    void AddResource(const MediaObject& o);

    std::string base_url_;
    bool all_ = false;
    std::set<std::string> filter_;
    std::string out_;
};

}  // namespace mediahost

#endif
