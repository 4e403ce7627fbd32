/*
 * Builds and checks the messages that pass between the host and its probe helper. A request
 * builder makes the fields, ReadRequest turns them into a typed Request on the helper's side, and
 * ProbeAnswer or ImageAnswer packs the outcome for the matching reader on the host's side. Two
 * tables tie field names to MediaInfo members and their limits, and both the writer and the reader
 * of a probe answer walk them. Readers accept a message only when its set of fields is exactly the
 * expected one. No state is kept between calls.
 */
#include "apps/mediahost/catalog/ProbeFields.h"

#include <charconv>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <limits>

namespace mediahost {

namespace {

constexpr const char* kOp = "op";
constexpr const char* kOk = "ok";
constexpr const char* kPath = "path";
constexpr const char* kPicture = "picture";
constexpr const char* kWantPicture = "want_picture";
constexpr const char* kJpeg = "jpeg";
constexpr const char* kProbeOp = "probe";
constexpr const char* kStillOp = "still";
constexpr const char* kImageOp = "image";
constexpr const char* kFrameOp = "frame";

constexpr long long kIntMax = std::numeric_limits<int>::max();
constexpr long long kInt64Max = std::numeric_limits<int64_t>::max();

// The numbers of a MediaInfo, each with its range.
struct NumberField {
    const char* name;
    long long min;
    long long max;
    // Each row sets exactly one of `wide` and `narrow`; the one that is not null names the member
    // and its type.
    int64_t MediaInfo::*wide;
    int MediaInfo::*narrow;
};
// A row added here is written by ProbeAnswer and demanded by ReadProbeAnswer, so helper and host
// must share the same table. Profiles need a negative range because unknown is -99.
const NumberField kNumbers[] = {
    {"duration_ms", 0, kInt64Max, &MediaInfo::duration_ms, nullptr},
    {"bitrate", 0, kInt64Max, &MediaInfo::bitrate, nullptr},
    {"width", 0, kIntMax, nullptr, &MediaInfo::width},
    {"height", 0, kIntMax, nullptr, &MediaInfo::height},
    {"channels", 0, kIntMax, nullptr, &MediaInfo::channels},
    {"sample_rate", 0, kIntMax, nullptr, &MediaInfo::sample_rate},
    {"track", 0, kIntMax, nullptr, &MediaInfo::track},
    {"disc", 0, kIntMax, nullptr, &MediaInfo::disc},
    {"video_profile", -kIntMax, kIntMax, nullptr, &MediaInfo::video_profile},
    {"video_level", -kIntMax, kIntMax, nullptr, &MediaInfo::video_level},
    {"audio_profile", -kIntMax, kIntMax, nullptr, &MediaInfo::audio_profile},
    {"frame_rate_milli", 0, kIntMax, nullptr, &MediaInfo::frame_rate_milli},
    {"ts_packet_size", 0, kIntMax, nullptr, &MediaInfo::ts_packet_size},
};

// The texts of a MediaInfo, each with its cap.
struct TextField {
    const char* name;
    // In bytes: ProbeAnswer cuts a text to this length, and ReadProbeAnswer refuses a longer one.
    size_t max;
    std::string MediaInfo::*member;
};
const TextField kTexts[] = {
    {"video_codec", ProbeFields::kMaxCodecBytes, &MediaInfo::video_codec},
    {"audio_codec", ProbeFields::kMaxCodecBytes, &MediaInfo::audio_codec},
    {"title", ProbeFields::kMaxTagBytes, &MediaInfo::title},
    {"artist", ProbeFields::kMaxTagBytes, &MediaInfo::artist},
    {"album", ProbeFields::kMaxTagBytes, &MediaInfo::album},
    {"date", ProbeFields::kMaxTagBytes, &MediaInfo::date},
    {"genre", ProbeFields::kMaxTagBytes, &MediaInfo::genre},
    {"album_artist", ProbeFields::kMaxTagBytes, &MediaInfo::album_artist},
    {"composer", ProbeFields::kMaxTagBytes, &MediaInfo::composer},
};

// True when `fields` has no name outside `names`. A missing name goes unnoticed, so callers also
// fetch the fields they need; a name listed twice would be counted twice.
bool Only(const ProbeMessage::Fields& fields, std::initializer_list<const char*> names) {
    size_t found = 0;
    for (const char* n : names) {
        found += fields.count(n);
    }
    return found == fields.size();
}

bool Get(const ProbeMessage::Fields& fields, const char* name, std::string& out) {
    auto it = fields.find(name);
    if (it == fields.end()) {
        return false;
    }
    out = it->second;
    return true;
}

// The seven tags and two codec names take at most 7 * 1024 + 2 * 32 = 7232 bytes, so 64 KiB leaves
// ample room for them, the numbers and the field names.
static_assert(ProbeFields::kMaxPictureBytes + 64 * 1024 < ProbeMessage::kMaxBodyBytes,
              "a picture and the other fields fit one message");

}  // namespace

bool ProbeFields::Number(const std::string& text, long long min, long long max, long long& out) {
    // Length without the sign. This leaves one spelling per value: "" and "-" have no digits,
    // "007" and "-05" start with a zero, and "-0" is refused by name, while plain "0" passes.
    size_t digits = text.size() - (text.compare(0, 1, "-") == 0 ? 1 : 0);
    if (digits == 0 || (digits > 1 && text[text.size() - digits] == '0') ||
        (digits < text.size() && text == "-0")) {
        return false;
    }
    long long value = 0;
    const char* end = text.data() + text.size();
    // from_chars takes no leading space or '+', reports overflow in `ec`, and stops early at a
    // stray character, as in "12x", which the `ptr` test catches.
    std::from_chars_result r = std::from_chars(text.data(), end, value);
    if (r.ec != std::errc() || r.ptr != end || value < min || value > max) {
        return false;
    }
    out = value;
    return true;
}

// Only "0" and "1" are flags; on anything else `out` keeps its old value.
bool ProbeFields::Flag(const ProbeMessage::Fields& fields, const char* name, bool& out) {
    std::string value;
    if (!Get(fields, name, value) || (value != "0" && value != "1")) {
        return false;
    }
    out = value == "1";
    return true;
}

ProbeMessage::Fields ProbeFields::ProbeRequest(const std::string& path, bool want_picture) {
    return {{kOp, kProbeOp}, {kPath, path}, {kWantPicture, want_picture ? "1" : "0"}};
}

ProbeMessage::Fields ProbeFields::StillRequest(const std::string& picture) {
    return {{kOp, kStillOp}, {kPicture, picture}};
}

ProbeMessage::Fields ProbeFields::ImageRequest(const std::string& path) {
    return {{kOp, kImageOp}, {kPath, path}};
}

ProbeMessage::Fields ProbeFields::FrameRequest(const std::string& path) {
    return {{kOp, kFrameOp}, {kPath, path}};
}

bool ProbeFields::ReadRequest(const ProbeMessage::Fields& fields, Request& out) {
    // Clears what an earlier request left behind. After a refusal `out` may be partly filled, so
    // it is of use only when the result is true.
    out = Request();
    std::string op;
    if (!Get(fields, kOp, op)) {
        return false;
    }
    if (op == kStillOp) {
        out.op = Op::kStill;
        return Only(fields, {kOp, kPicture}) && Get(fields, kPicture, out.picture);
    }
    bool probe = op == kProbeOp;
    if (op == kProbeOp) {
        out.op = Op::kProbe;
    } else if (op == kImageOp) {
        out.op = Op::kImage;
    } else if (op == kFrameOp) {
        out.op = Op::kFrame;
    } else {
        return false;
    }
    // A path with a NUL would name another file than the one asked for.
    bool path_ok = Get(fields, kPath, out.path) && !out.path.empty() &&
                   out.path.size() <= kMaxPathBytes && out.path.find('\0') == std::string::npos;
    // Only a probe carries "want_picture"; an image or frame request that has it is refused as a
    // whole.
    if (!probe) {
        return path_ok && Only(fields, {kOp, kPath});
    }
    return path_ok && Only(fields, {kOp, kPath, kWantPicture}) &&
           Flag(fields, kWantPicture, out.want_picture);
}

ProbeMessage::Fields ProbeFields::ProbeAnswer(bool read, const MediaInfo& info,
                                              const std::string& picture) {
    // A failed probe sends "ok" alone, since ReadProbeAnswer refuses a "0" with anything beside
    // it.
    ProbeMessage::Fields fields{{kOk, read ? "1" : "0"}};
    if (!read) {
        return fields;
    }
    // Unknown values are sent too, as 0, -99 or an empty text, because the reader requires every
    // field.
    for (const NumberField& n : kNumbers) {
        fields[n.name] = std::to_string(n.wide != nullptr ? info.*n.wide : info.*n.narrow);
    }
    for (const TextField& t : kTexts) {
        const std::string& text = info.*t.member;
        // One text over its cap would make the reader refuse the entire answer.
        fields[t.name] = text.size() > t.max ? text.substr(0, t.max) : text;
    }
    if (!picture.empty() && picture.size() <= kMaxPictureBytes) {
        fields[kPicture] = picture;
    }
    return fields;
}

ProbeMessage::Fields ProbeFields::ImageAnswer(bool made, const std::string& jpeg) {
    // A thumbnail reported as made but without bytes is sent as "0", because ReadImageAnswer
    // refuses a "1" with an empty "jpeg".
    ProbeMessage::Fields fields{{kOk, made && !jpeg.empty() ? "1" : "0"}};
    if (made && !jpeg.empty()) {
        fields[kJpeg] = jpeg;
    }
    return fields;
}

bool ProbeFields::ReadProbeAnswer(const ProbeMessage::Fields& fields, bool& read, MediaInfo& info,
                                  std::string* picture) {
    // The outputs are emptied first and filled only after the last check, so a refused answer
    // leaves no half-read details behind.
    info = MediaInfo();
    read = false;
    if (picture != nullptr) {
        picture->clear();
    }
    if (!Flag(fields, kOk, read)) {
        return false;
    }
    if (!read) {
        return fields.size() == 1;
    }
    // Every field of a read file, once each, and perhaps a picture.
    size_t expected = 1 + std::size(kNumbers) + std::size(kTexts) + fields.count(kPicture);
    // That is 1 + 13 numbers + 9 texts = 23 fields, or 24 with a picture. With the right count and
    // every name found below, there is no room for an unknown field.
    bool ok = fields.size() == expected;
    MediaInfo got;
    for (const NumberField& n : kNumbers) {
        std::string text;
        long long value = 0;
        // Once `ok` is false it stays false, and the remaining fields are neither fetched nor
        // stored.
        ok = ok && Get(fields, n.name, text) && Number(text, n.min, n.max, value);
        if (ok && n.wide != nullptr) {
            got.*n.wide = value;
        } else if (ok) {
            // The cast loses nothing: Number has kept the value within the row's int range.
            got.*n.narrow = static_cast<int>(value);
        }
    }
    for (const TextField& t : kTexts) {
        ok = ok && Get(fields, t.name, got.*t.member) && (got.*t.member).size() <= t.max;
    }
    std::string bytes;
    // A missing picture is fine, but one that is present must hold between 1 and kMaxPictureBytes
    // bytes.
    if (ok && Get(fields, kPicture, bytes) && (bytes.empty() || bytes.size() > kMaxPictureBytes)) {
        ok = false;
    }
    if (!ok) {
        // Flag had already set this to true from "ok".
        read = false;
        return false;
    }
    info = got;
    // A caller that passes no `picture` still has its size checked above; the bytes are then
    // dropped.
    if (picture != nullptr) {
        *picture = std::move(bytes);
    }
    return true;
}

bool ProbeFields::ReadImageAnswer(const ProbeMessage::Fields& fields, bool& made,
                                  std::string& jpeg) {
    jpeg.clear();
    made = false;
    if (!Flag(fields, kOk, made)) {
        return false;
    }
    if (!made) {
        return fields.size() == 1;
    }
    std::string bytes;
    // Exactly "ok" and "jpeg" may be there; the bytes reach the caller only after the size check.
    if (fields.size() != 2 || !Get(fields, kJpeg, bytes) || bytes.empty() ||
        bytes.size() > kMaxJpegBytes) {
        made = false;
        return false;
    }
    jpeg = std::move(bytes);
    return true;
}

}  // namespace mediahost
