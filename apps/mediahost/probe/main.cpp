// vrx_mediaprobe: the media host's probe helper. Started by the host with a
// socket as its standard input and output (ProbeHelperPool); reads media
// files with FFmpeg on request and answers what it found. Not meant to be
// run by hand.

extern "C" {
#include <libavutil/log.h>
}

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "apps/mediahost/probe/ProbeServer.h"

namespace {

// Descriptors the host left open by mistake (its sockets, its index) are
// none of the helper's business: a file that takes over a demuxer must
// not reach them.
void CloseInherited() {
    std::vector<int> open;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        int own = ::dirfd(d);
        while (dirent* e = ::readdir(d)) {
            char* end = nullptr;
            long fd = std::strtol(e->d_name, &end, 10);
            if (end != e->d_name && *end == '\0' && fd > STDERR_FILENO && fd != own) {
                open.push_back(static_cast<int>(fd));
            }
        }
        ::closedir(d);
    }
    for (int fd : open) {
        ::close(fd);
    }
}

}  // namespace

int main() {
    CloseInherited();
    // FFmpeg's remarks about odd files would flood the host's terminal.
    av_log_set_level(AV_LOG_QUIET);
    return mediahost::ProbeServer(STDIN_FILENO, STDOUT_FILENO).Run();
}
