#include "utils/VRXFileStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

#include "utils/Log.h"

using vrx_utils::log::CD_DISCOVERY;
using vrx_utils::log::LEVEL_E;
using vrx_utils::log::LEVEL_I;
using vrx_utils::log::LEVEL_S;
using vrx_utils::log::UTILS;

namespace vrx_upnp {
namespace utils {

namespace {

constexpr mode_t kCreateMode = 0700;
constexpr unsigned char kUtf8Bom[] = {0xEF, 0xBB, 0xBF};

int OpenFlags(VRXFileStream::VRXFileOpenMode mode) {
    // O_LARGEFILE matters on 32-bit targets, where open refuses files above
    // 2 GiB without it.
    switch (mode) {
        case VRXFileStream::kOpenWriteTruncate:
            return O_WRONLY | O_TRUNC | O_LARGEFILE;
        case VRXFileStream::kOpenReadWriteTruncate:
            return O_RDWR | O_TRUNC | O_LARGEFILE;
        case VRXFileStream::kOpenAppendCreate:
            return O_WRONLY | O_CREAT | O_APPEND | O_LARGEFILE;
        default:
            return O_RDONLY | O_LARGEFILE;
    }
}

int Whence(VRXFileStream::VRXFileSeekMode mode) {
    switch (mode) {
        case VRXFileStream::kSeekCurrent:
            return SEEK_CUR;
        case VRXFileStream::kSeekEnd:
            return SEEK_END;
        default:
            return SEEK_SET;
    }
}

}  // namespace

VRXFileStream::VRXFileStream() : fd_(-1) {}

int VRXFileStream::Open(std::string const& path, VRXFileOpenMode mode) {
    // Reopening must not leak the previous descriptor.
    Close();
    int fd;
    do {
        fd = ::open(path.c_str(), OpenFlags(mode), kCreateMode);
    } while (fd == -1 && errno == EINTR);
    if (fd == -1) {
        VRX_LOG(UTILS, LEVEL_S, "open failed for media file! [%s]", path.c_str());
        return 1;
    }
    fd_ = fd;
    VRX_LOG(UTILS, LEVEL_S, "File Opened [%s]", path.c_str());
    return 0;
}

int VRXFileStream::Close() {
    if (fd_ != -1) {
        // No retry on EINTR: Linux releases the descriptor regardless, and a
        // retry could close one that another thread has just been given.
        ::close(fd_);
        fd_ = -1;
    }
    return 0;
}

bool VRXFileStream::IsOpen() const {
    return fd_ != -1;
}

int VRXFileStream::GetSize(long long& size) {
    off64_t const end = ::lseek64(fd_, 0, SEEK_END);
    if (end == -1) {
        size = -1;
        VRX_LOG(UTILS, LEVEL_I,
                "Error:: lseek64 failed to set position 0, SEEK_END, Can't determinte file size!!");
        return 1;
    }
    size = end;
    if (::lseek64(fd_, 0, SEEK_SET) == -1) {
        VRX_LOG(UTILS, LEVEL_I, "Error:: lseek64 failed to set position");
        return 1;
    }
    return 0;
}

int VRXFileStream::ReadBuffer(int const& length, void* buffer) {
    if (length < 0 || (buffer == nullptr && length > 0)) {
        return -1;
    }
    ssize_t count;
    do {
        count = ::read(fd_, buffer, static_cast<size_t>(length));
    } while (count == -1 && errno == EINTR);
    return count < 0 ? -1 : static_cast<int>(count);
}

int VRXFileStream::WriteBuffer(int const& length, void const* buffer) {
    if (length < 0 || (buffer == nullptr && length > 0)) {
        return 1;
    }
    // A short write is resumed rather than reported as success: an upload
    // must not lose the tail of a piece when the disk or a signal cuts a
    // write short.
    char const* next = static_cast<char const*>(buffer);
    size_t left = static_cast<size_t>(length);
    while (left > 0) {
        ssize_t const written = ::write(fd_, next, left);
        if (written == -1 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return 1;
        }
        next += written;
        left -= static_cast<size_t>(written);
    }
    return 0;
}

int VRXFileStream::SeekToPosition(long long& offset, VRXFileSeekMode mode) {
    if (::lseek64(fd_, static_cast<off64_t>(offset), Whence(mode)) == -1) {
        VRX_LOG(UTILS, LEVEL_I, "Error:: lseek64 failed to set position");
        return 1;
    }
    return 0;
}

int OpenFileStream(std::string const& path, std::ios_base::openmode mode, std::fstream& stream) {
    stream.open(path.c_str(), mode);
    if (stream.fail()) {
        VRX_LOG(UTILS, LEVEL_S, "Can not open physical file %s", path.c_str());
        return 1;
    }
    return 0;
}

int ReadFileUTF8(std::string const& path, char** content) {
    // Only regular files: a directory opens but "seeks" to a size near
    // 2^63, and opening a FIFO would block until some writer appears.
    struct stat info;
    if (content == nullptr || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        VRX_LOG(UTILS, LEVEL_E, "Unable to open file stream!!");
        return 1;
    }
    std::ifstream file(path.c_str(), std::ios_base::in | std::ios_base::binary);
    if (!file.is_open()) {
        VRX_LOG(UTILS, LEVEL_E, "Unable to open file stream!!");
        return 1;
    }
    file.seekg(0, std::ios_base::end);
    std::streamoff const size = file.tellg();
    file.seekg(0, std::ios_base::beg);
    if (size < 0 || !file) {
        VRX_LOG(CD_DISCOVERY, LEVEL_E, "Unable to read from file stream!!");
        return 1;
    }
    // Where size_t and streamsize have 32 bits (ARMv7) a larger file would
    // wrap to a small length or a negative count; it cannot be held in
    // memory there anyway.
    if (static_cast<unsigned long long>(size) >=
        static_cast<unsigned long long>(std::numeric_limits<std::streamsize>::max())) {
        VRX_LOG(UTILS, LEVEL_E, "Memory allocation Failed");
        return 3000;
    }
    size_t const length = static_cast<size_t>(size);
    char* buffer = new (std::nothrow) char[length + 1];
    if (buffer == nullptr) {
        VRX_LOG(UTILS, LEVEL_E, "Memory allocation Failed");
        return 3000;
    }
    std::memset(buffer, 0, length + 1);
    file.read(buffer, static_cast<std::streamsize>(size));
    if (!file || file.gcount() != size) {
        VRX_LOG(CD_DISCOVERY, LEVEL_E, "Unable to read from file stream!!");
        delete[] buffer;
        return 1;
    }
    // Moving the text down in place keeps the result in one allocation
    // that delete[] releases, with no second allocation to fail.
    if (length >= sizeof(kUtf8Bom) && std::memcmp(buffer, kUtf8Bom, sizeof(kUtf8Bom)) == 0) {
        std::memmove(buffer, buffer + sizeof(kUtf8Bom), length - sizeof(kUtf8Bom) + 1);
    }
    *content = buffer;
    return 0;
}

}  // namespace utils
}  // namespace vrx_upnp
