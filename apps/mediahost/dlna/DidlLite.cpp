/*
 * Builds one DIDL-Lite XML document piece by piece in a string. The constructor starts it with the
 * opening tag and turns the filter into a set of property names; each Add then appends one
 * container or item, asking Wants about the properties a client may leave out; Finish appends the
 * closing tag and hands the string over. Add leaves the res elements of an item to AddResource,
 * which runs just before the item is closed. Objects appear in the order they were added.
 */
#include "apps/mediahost/dlna/DidlLite.h"

#include <ctime>

#include "apps/mediahost/catalog/AlbumArt.h"
#include "apps/mediahost/catalog/TagText.h"
#include "apps/mediahost/dlna/DlnaProfile.h"
#include "apps/mediahost/dlna/XmlText.h"
#include "dms_streaming/ContentPath.h"

namespace mediahost {

namespace {

constexpr const char* kHead =
    "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
    "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\" "
    "xmlns:dlna=\"urn:schemas-dlna-org:metadata-1-0/\">";
constexpr const char* kTail = "</DIDL-Lite>";

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) {
        return std::string();
    }
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// `name` is written as it is and has to be a valid tag name; `text` is escaped here, so callers
// pass it raw.
std::string Element(const char* name, const std::string& text) {
    return std::string("<") + name + ">" + XmlText::Escape(text) + "</" + name + ">";
}

}  // namespace

DidlLite::DidlLite(const std::string& base_url, const std::string& filter)
    : base_url_(base_url), out_(kHead) {
    size_t start = 0;
    for (;;) {
        size_t comma = filter.find(',', start);
        // For the last item comma is npos, and npos - start is at least what remains, so substr
        // takes the rest. After a trailing comma start equals the string's size, which substr
        // allows and answers with an empty item, skipped below.
        std::string item = Trim(filter.substr(start, comma - start));
        if (item == "*") {
            all_ = true;
        } else if (!item.empty()) {
            filter_.insert(item);
        }
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
}

// Names have to match exactly: "res" in the filter does not bring "res@size".
bool DidlLite::Wants(const char* property) const {
    return all_ || filter_.count(property) != 0;
}

// Hours are neither padded nor wrapped at 24. 3725250 ms gives 1 hour, 62 % 60 = 2 minutes, 3725 %
// 60 = 5 seconds and 250 ms: "1:02:05.250".
std::string DidlLite::Duration(int64_t ms) {
    char text[48];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%03lld",
                  static_cast<long long>(ms / 3600000), static_cast<long long>(ms / 60000 % 60),
                  static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
    return text;
}

// 86400 gives "1970-01-02T00:00:00". gmtime_r fills the local struct, so calls from several
// threads do not share a buffer.
std::string DidlLite::Date(int64_t seconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    return text;
}

void DidlLite::Add(const MediaObject& o) {
    std::string attrs = " id=\"" + XmlText::Escape(o.id) + "\" parentID=\"" +
                        XmlText::Escape(o.parent_id) + "\" restricted=\"1\"";
    if (o.container) {
        if (Wants("@childCount")) {
            attrs += " childCount=\"" + std::to_string(o.child_count) + "\"";
        }
        if (Wants("@searchable")) {
            attrs += " searchable=\"1\"";
        }
        out_ += "<container" + attrs + ">";
        out_ += Element("dc:title", o.title);
        out_ += Element("upnp:class", o.upnp_class);
        // -1 tells the control point that the size is unknown.
        if (Wants("upnp:storageUsed")) {
            out_ += "<upnp:storageUsed>-1</upnp:storageUsed>";
        }
        out_ += "</container>";
        return;
    }
    if (!o.ref_id.empty()) {
        attrs += " refID=\"" + XmlText::Escape(o.ref_id) + "\"";
    }
    out_ += "<item" + attrs + ">";
    out_ += Element("dc:title", o.title);
    out_ += Element("upnp:class", o.upnp_class);
    // The date from the tags wins over the file's modification time. With neither, dc:date is left
    // out.
    std::string tag_date = TagText::Date(o.info.date);
    if (Wants("dc:date") && !tag_date.empty()) {
        out_ += Element("dc:date", tag_date);
    } else if (Wants("dc:date") && o.mtime > 0) {
        out_ += Element("dc:date", Date(o.mtime));
    }
    if (!o.info.artist.empty()) {
        if (Wants("upnp:artist")) {
            out_ += Element("upnp:artist", o.info.artist);
        }
        if (Wants("dc:creator")) {
            out_ += Element("dc:creator", o.info.artist);
        }
    }
    // Roles as control points read them (ContentDirectory:2, upnp:artist@role).
    if (!o.info.album_artist.empty() && Wants("upnp:artist")) {
        out_ += "<upnp:artist role=\"AlbumArtist\">" + XmlText::Escape(o.info.album_artist) +
                "</upnp:artist>";
    }
    if (!o.info.composer.empty() && Wants("upnp:author")) {
        out_ +=
            "<upnp:author role=\"Composer\">" + XmlText::Escape(o.info.composer) + "</upnp:author>";
    }
    if (!o.info.album.empty() && Wants("upnp:album")) {
        out_ += Element("upnp:album", o.info.album);
    }
    if (!o.info.genre.empty() && Wants("upnp:genre")) {
        out_ += Element("upnp:genre", o.info.genre);
    }
    if (o.info.track > 0 && Wants("upnp:originalTrackNumber")) {
        out_ += Element("upnp:originalTrackNumber", std::to_string(o.info.track));
    }
    if (!o.art.empty() && Wants("upnp:albumArtURI")) {
        // The path is escaped for the URL first and the finished URL for XML after that, because a
        // client undoes them in the reverse order.
        std::string url = base_url_ + mediasharedevice::dms_streaming::EscapeUrlPath(
                                          AlbumArt::RequestPath(o.art));
        out_ += "<upnp:albumArtURI dlna:profileID=\"JPEG_TN\">" + XmlText::Escape(url) +
                "</upnp:albumArtURI>";
    }
    AddResource(o);
    out_ += "</item>";
}

void DidlLite::AddResource(const MediaObject& o) {
    // An attribute cannot be written without its element, so a filter of just "res@size" still
    // brings the res, with protocolInfo and the size.
    bool any_res_attr = all_;
    for (const std::string& f : filter_) {
        any_res_attr = any_res_attr || f.compare(0, 4, "res@") == 0;
    }
    if (!Wants("res") && !any_res_attr) {
        return;
    }
    std::string url = base_url_ + mediasharedevice::dms_streaming::EscapeUrlPath(o.path);
    // A live item ends here: it gets no size or duration, and no res for a subtitle or for art.
    if (o.live) {
        out_ += "<res protocolInfo=\"" +
                XmlText::Escape(DlnaProfile::LiveProtocolInfo(o.mime_type)) + "\">" +
                XmlText::Escape(url) + "</res>";
        return;
    }
    std::string res = "<res protocolInfo=\"" +
                      XmlText::Escape(DlnaProfile::ProtocolInfo(o.mime_type, o.info)) + "\"";
    if (Wants("res@size")) {
        res += " size=\"" + std::to_string(o.size) + "\"";
    }
    // Values that are not above 0 are left out rather than announced. Pictures get no duration or
    // bitrate even if the file's info holds one.
    if (Wants("res@duration") && o.info.duration_ms > 0 &&
        o.mime_type.compare(0, 6, "image/") != 0) {
        res += " duration=\"" + Duration(o.info.duration_ms) + "\"";
    }
    if (Wants("res@resolution") && o.info.width > 0 && o.info.height > 0) {
        res += " resolution=\"" + std::to_string(o.info.width) + "x" +
               std::to_string(o.info.height) + "\"";
    }
    // res@bitrate is in bytes per second (ContentDirectory:1, appendix B.2).
    if (Wants("res@bitrate") && o.info.bitrate > 0 && o.mime_type.compare(0, 6, "image/") != 0) {
        // The info holds bits per second: 320000 becomes 40000.
        res += " bitrate=\"" + std::to_string(o.info.bitrate / 8) + "\"";
    }
    if (Wants("res@nrAudioChannels") && o.info.channels > 0) {
        res += " nrAudioChannels=\"" + std::to_string(o.info.channels) + "\"";
    }
    if (Wants("res@sampleFrequency") && o.info.sample_rate > 0) {
        res += " sampleFrequency=\"" + std::to_string(o.info.sample_rate) + "\"";
    }
    out_ += res + ">" + XmlText::Escape(url) + "</res>";
    // The subtitle and art elements have no filter test of their own; they come along whenever the
    // main res is written.
    if (!o.subtitle_path.empty()) {
        std::string sub_url =
            base_url_ + mediasharedevice::dms_streaming::EscapeUrlPath(o.subtitle_path);
        out_ += "<res protocolInfo=\"http-get:*:" + XmlText::Escape(SubtitleMime(o.subtitle_path)) +
                ":*\">" + XmlText::Escape(sub_url) + "</res>";
    }
    if (!o.art.empty()) {
        std::string art_url = base_url_ + mediasharedevice::dms_streaming::EscapeUrlPath(
                                              AlbumArt::RequestPath(o.art));
        // The protocolInfo goes in unescaped, as it is a fixed text without XML special
        // characters.
        out_ += "<res protocolInfo=\"" + DlnaProfile::ThumbnailProtocolInfo() + "\">" +
                XmlText::Escape(art_url) + "</res>";
    }
}

std::string DidlLite::SubtitleMime(const std::string& path) {
    // The last dot decides: "film.en.srt" gives "srt". Without a dot ext stays empty and the
    // answer is text/plain.
    std::string::size_type dot = path.rfind('.');
    std::string ext = dot == std::string::npos ? std::string() : path.substr(dot + 1);
    if (ext == "srt") {
        return "text/srt";
    }
    if (ext == "smi") {
        return "smi/caption";
    }
    if (ext == "ass" || ext == "ssa") {
        return "text/x-ssa";
    }
    if (ext == "vtt") {
        return "text/vtt";
    }
    return "text/plain";
}

std::string DidlLite::Finish() {
    out_ += kTail;
    // The move leaves out_ in an unspecified state, so the object cannot be used for a second
    // document.
    return std::move(out_);
}

}  // namespace mediahost
