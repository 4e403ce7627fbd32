#ifndef VRX_UTILS_VRXFILESTREAM_H
#define VRX_UTILS_VRXFILESTREAM_H

#include <fstream>
#include <ios>
#include <string>
#include "utils/Export.h"

namespace vrx_upnp {
namespace utils {

// Thin wrapper over a POSIX file descriptor with 64-bit offsets; reads and
// writes go straight to the descriptor. One owner at a time; the owner
// calls Close (destruction does not close).
class VRX_API VRXFileStream {
  public:
    // 0 (and any value outside 1 to 3) read only; 1 write only, truncate;
    // 2 read and write, truncate (1 and 2 need an existing file); 3 write
    // only, append, created with mode 0700 if missing.
    typedef int VRXFileOpenMode;
    static constexpr VRXFileOpenMode kOpenRead = 0;
    static constexpr VRXFileOpenMode kOpenWriteTruncate = 1;
    static constexpr VRXFileOpenMode kOpenReadWriteTruncate = 2;
    static constexpr VRXFileOpenMode kOpenAppendCreate = 3;

    // 1 from the current position, 2 from the end; anything else from the
    // beginning.
    typedef int VRXFileSeekMode;
    static constexpr VRXFileSeekMode kSeekBegin = 0;
    static constexpr VRXFileSeekMode kSeekCurrent = 1;
    static constexpr VRXFileSeekMode kSeekEnd = 2;

    VRXFileStream();

    // 0 success, 1 failure. An open stream is closed first.
    int Open(std::string const& path, VRXFileOpenMode mode);
    // Always 0; harmless when nothing is open.
    int Close();
    bool IsOpen() const;
    // The open descriptor, or -1; it stays this stream's.
    int Descriptor() const { return fd_; }
    // Gives the descriptor up without closing it (the stream is closed
    // afterwards); -1 when none is open.
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

    // 0 with the size in `size` and the position reset to 0; 1 with size -1
    // (position unchanged) when the size cannot be found.
    int GetSize(long long& size);
    // One read of at most `length` bytes: the count read, 0 at end of file,
    // -1 on error (negative length or a null buffer included).
    int ReadBuffer(int const& length, void* buffer);
    // 0 when all `length` bytes were written, 1 on failure.
    int WriteBuffer(int const& length, void const* buffer);
    // 0 on success, 1 on failure; `offset` is left as given.
    int SeekToPosition(long long& offset, VRXFileSeekMode mode);

  private:
    int fd_;
};

// 0 when `stream` opened on `path` with `mode`, else 1.
VRX_API int OpenFileStream(std::string const& path, std::ios_base::openmode mode,
                           std::fstream& stream);

// Reads the whole file and drops a leading UTF-8 byte-order mark. On
// success (0) `*content` is a NUL-terminated array the caller releases with
// delete[]; 1 open or read failure, 3000 allocation failure (`*content`
// untouched on failure).
VRX_API int ReadFileUTF8(std::string const& path, char** content);

}  // namespace utils
}  // namespace vrx_upnp

#endif
