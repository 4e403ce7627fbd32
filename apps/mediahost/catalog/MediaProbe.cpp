/*
 * Turns file paths into probe requests, has the shared helper pool answer them and sorts the
 * replies into one result per file. Probe is a batch of one passed to ProbeMany. Requests,
 * statuses and answers are matched to files by index, so their order must stay the same.
 */
#include "apps/mediahost/catalog/MediaProbe.h"

#include "apps/mediahost/catalog/ProbeHelperPool.h"

namespace mediahost {

bool MediaProbe::Probe(const std::string& path, MediaInfo& info, std::string* picture) {
    std::vector<File> files(1);
    files[0].path = path;
    files[0].want_picture = picture != nullptr;
    ProbeMany(files);
    info = files[0].info;
    if (picture != nullptr) {
        // Swapping hands the bytes over without a copy and drops whatever the caller's string
        // held; after a failure it ends up empty.
        picture->swap(files[0].picture);
    }
    return files[0].result == Result::kRead;
}

void MediaProbe::ProbeMany(std::vector<File>& files, const ProbeCancel* cancel) {
    std::vector<ProbeMessage::Fields> requests;
    requests.reserve(files.size());
    for (const File& f : files) {
        requests.push_back(ProbeFields::ProbeRequest(f.path, f.want_picture));
    }
    std::vector<ProbeMessage::Fields> answers;
    std::vector<ProbeHelperPool::Status> status =
        ProbeHelperPool::Shared().CallMany(requests, answers, cancel);
    for (size_t i = 0; i < files.size(); ++i) {
        File& f = files[i];
        f.info = MediaInfo();
        f.picture.clear();
        // Set by ReadProbeAnswer: a well-formed answer may still say that the file could not be
        // read, which counts as unreadable too.
        bool read = false;
        if (status[i] == ProbeHelperPool::Status::kCancelled) {
            f.result = Result::kCancelled;
        } else if (status[i] == ProbeHelperPool::Status::kAnswered &&
                   ProbeFields::ReadProbeAnswer(answers[i], read, f.info,
                                                f.want_picture ? &f.picture : nullptr) &&
                   read) {
            f.result = Result::kRead;
        } else {
            f.info = MediaInfo();
            f.picture.clear();
            f.result = Result::kUnreadable;
        }
    }
}

}  // namespace mediahost
