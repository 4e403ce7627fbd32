#ifndef VRX_APPS_MEDIAHOST_MEDIAINDEX_H
#define VRX_APPS_MEDIAHOST_MEDIAINDEX_H

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "apps/mediahost/catalog/AlbumArt.h"
#include "apps/mediahost/catalog/MediaObject.h"
#include "apps/mediahost/catalog/ProbeCancel.h"
#include "apps/mediahost/catalog/SearchCriteria.h"
#include "apps/mediahost/catalog/SortCriteria.h"
#include "apps/mediahost/catalog/ViewId.h"

namespace mediahost {

class SqliteStatement;

struct ScanStats {
    int probed = 0;            // files read with FFmpeg (new or changed)
    int unchanged = 0;         // files skipped: same size and mtime as indexed
    int removed = 0;           // objects gone from the folder
    int unreadable = 0;        // media files FFmpeg could not open (indexed without details)
    int found = 0;             // media files the walk has seen so far
    bool interrupted = false;  // ended by Interrupt: the rest is left for the next scan
};

// The media folder as ContentDirectory objects, kept in an SQLite file so a
// restart probes only new and changed files (size or mtime differ). Folders
// become containers, pictures, music and videos items; hidden names,
// symbolic links, cover pictures (album art of the music beside them) and
// other files are left out; .m3u/.m3u8 playlists are containers of the
// indexed items they name. Object ids are row ids and
// stay the same across restarts while the path stays.
//
// Thread-safe: queries may run while a scan or a refresh is in progress;
// writers (Scan, Refresh) are serialised among themselves.
class MediaIndex {
  public:
    static constexpr int kMaxDepth = 16;  // folder levels below the media folder
    static constexpr int kProbeThreads = 4;
    // Files are read and stored this many at a time, each batch in one
    // transaction: an interrupted scan keeps every batch it finished.
    static constexpr size_t kStoreBatch = 64;
    // Files read ahead of the batch being stored: the probe threads stay
    // busy while it is written, and what they read waits in memory for
    // no more than this.
    static constexpr size_t kProbeAhead = 4 * kStoreBatch;
    // The root lists the folder tree's children, then the views Music,
    // Videos and Photos.
    static constexpr int kRootViews = 3;
    // Search totals kept until the next change (a page after the first
    // costs no count); more different searches start the set afresh.
    static constexpr size_t kMaxSearchTotals = 64;

    MediaIndex() = default;
    ~MediaIndex();
    MediaIndex(const MediaIndex&) = delete;
    MediaIndex& operator=(const MediaIndex&) = delete;

    // Opens (creates) the index file `db_path` for the folder `media_root`
    // (canonical, no trailing '/'). An index made for another folder or with
    // another layout is emptied (and filled again by the next Scan). Album
    // art thumbnails are kept in `art_folder`; empty: no album art. False
    // with `error` set on failure.
    bool Open(const std::string& db_path, const std::string& media_root, std::string& error,
              const std::string& art_folder = std::string());

    // Brings the whole index in line with the folder, and the art folder
    // with the index: thumbnails no object uses any more are removed.
    ScanStats Scan();

    // Called by Scan on its thread, under no lock, after each folder and
    // each stored batch, with the counts so far. Set before the first Scan.
    void SetProgress(std::function<void(const ScanStats&)> progress) {
        progress_ = std::move(progress);
    }
    // From any thread: the running Scan or Refresh ends once the files
    // already read are stored, and later ones return at once. Waits on the
    // probe helpers end at once (they are killed): the files they were
    // reading are left for the next scan. The index stays consistent; a
    // Scan after the next Open picks up the rest.
    void Interrupt() {
        interrupted_ = true;
        cancel_.Fire();
    }

    // Brings one request path ("/sub/a.mp4", "/sub") in line with the disk:
    // added, changed, moved in, removed or moved away. Subtitle files update
    // the videos they belong to, cover pictures the music beside them.
    void Refresh(const std::string& request_path);

    // Look-ups of folder tree and view ids; false when the id is unknown
    // (or malformed). View containers' update ids are the SystemUpdateID.
    bool Get(const std::string& id, MediaObject& out) const;
    // The children of container `id` in `sort` order (containers first, then
    // by title, when `sort` is empty); `count` 0 means all. `total` is the
    // number of children.
    bool Children(const std::string& id, const std::vector<SortKey>& sort, int64_t start,
                  int64_t count, std::vector<MediaObject>& out, int64_t& total) const;
    // Objects below container `id` matching `criteria`; false when `id` is
    // not a container. Below a view's list the items carry the list's ids;
    // below other view containers, their folder tree ids.
    bool Search(const std::string& id, const SearchNode& criteria, const std::vector<SortKey>& sort,
                int64_t start, int64_t count, std::vector<MediaObject>& out, int64_t& total) const;
    // The query plans (SQLite's EXPLAIN QUERY PLAN, one step a line) of a
    // Search page and of its total, to check which indexes serve it.
    bool ExplainSearch(const std::string& id, const SearchNode& criteria,
                       const std::vector<SortKey>& sort, std::string& page,
                       std::string& total) const;
    // The object of a request path, for the media endpoint.
    bool GetByPath(const std::string& request_path, MediaObject& out) const;

    uint32_t SystemUpdateId() const;
    // "id,updateID,..." of the containers changed since the last call (the
    // ContainerUpdateIDs state variable), empty if none.
    std::string TakeContainerUpdates();

    const std::string& Root() const { return root_; }
    // The thumbnail file behind an album art request path; false if none.
    bool ResolveArt(const std::string& request_path, std::string& file) const;

  private:
    struct Known {
        int64_t id = 0;
        bool container = false;
        int64_t size = 0;
        int64_t mtime = 0;
        std::string subtitle;
        std::string cover;
    };
    struct Candidate {
        std::string path;
        std::string mime;
        std::string subtitle;
        std::string cover_path;  // music: the folder's cover file, if any
        std::string cover;       // its signature
        std::string art;         // the thumbnail made
        int64_t size = 0;
        int64_t mtime = 0;
        MediaInfo info;
        std::vector<std::string> entries;  // playlists: the request paths named
        bool readable = false;
        bool probed = false;  // false: left by Interrupt, not stored
    };

    // `recurse` false: this folder's files only.
    void SyncTree(const std::string& dir, int depth, ScanStats& stats, bool recurse = true);
    void SyncFile(const std::string& path, ScanStats& stats);
    void ResyncVideosOf(const std::string& subtitle_path, ScanStats& stats);
    void ProbeAndStore(std::vector<Candidate>& candidates, ScanStats& stats);
    static size_t RunLength(size_t files, size_t threads);
    // Reads [first, end) with one exchange with a helper, and makes art.
    void ProbeRun(Candidate* first, Candidate* end) const;
    static void Count(const Candidate* first, const Candidate* end, ScanStats& stats);
    void Store(const Candidate* first, const Candidate* end);

    // Callers hold mutex_.
    bool CreateSchema(std::string& error);
    std::map<std::string, Known> KnownChildren(const std::string& dir);
    int64_t EnsureContainer(const std::string& path, int64_t mtime);
    bool FindId(const std::string& path, int64_t& id, bool& container);
    void UpsertFile(const Candidate& c, SqliteStatement& up);  // `up`: kUpsertFile
    int RemoveTree(const std::string& path);
    void MarkChanged(int64_t container_id);
    bool Select(const std::string& where_order, const std::vector<std::string>& params,
                const std::vector<int64_t>& numbers, std::vector<MediaObject>& out) const;
    int64_t Count(const std::string& where, const std::vector<std::string>& params,
                  const std::vector<int64_t>& numbers) const;
    // Views; callers hold mutex_.
    bool ViewGet(const ViewId& view, const std::string& id, MediaObject& out) const;
    bool ViewChildren(const ViewId& view, const std::string& id, const std::vector<SortKey>& sort,
                      int64_t start, int64_t count, std::vector<MediaObject>& out,
                      int64_t& total) const;
    // Counted once until the next change, as ChildCount's.
    int64_t ViewChildCount(const ViewId& view, const std::string& id) const;
    int64_t CountViewChildren(const ViewId& view) const;
    MediaObject ViewContainer(const std::string& id) const;
    // The view containers of the root, from `start`, at most `count`.
    void RootViews(int64_t start, int64_t count, std::vector<MediaObject>& out) const;
    // Counting a large folder's children costs as much as a page of them:
    // counts are kept until the next change.
    int64_t ChildCount(int64_t container_id) const;
    // The indexed items a playlist names, kept as ChildCount's counts.
    int64_t EntryCount(int64_t playlist) const;
    bool IsPlaylist(int64_t id) const;
    struct SearchSql {
        std::string where;                // "WHERE ..." over objects o
        std::vector<std::string> params;  // its values, in text order
        bool list_items = false;          // the items carry the ids of the list searched
    };
    // The condition of a Search below `id`; false when `id` is no
    // container. Callers do not hold mutex_.
    bool SearchScope(const std::string& id, const SearchNode& criteria, SearchSql& sql) const;
    // Kept as ChildCount's counts, at most kMaxSearchTotals of them.
    int64_t SearchTotal(const std::string& where, const std::vector<std::string>& params) const;

    std::string root_;
    std::function<void(const ScanStats&)> progress_;
    std::atomic<bool> interrupted_{false};
    ProbeCancel cancel_;             // fired by Interrupt
    std::unique_ptr<AlbumArt> art_;  // set by Open
    std::mutex writer_mutex_;        // serialises Scan and Refresh
    bool scanning_ = false;          // guarded by writer_mutex_: in Scan, progress is reported
    mutable std::mutex mutex_;
    sqlite3* db_ = nullptr;                               // guarded by mutex_
    uint32_t system_update_id_ = 0;                       // guarded by mutex_
    bool query_indexes_ = false;                          // guarded by mutex_: made
    std::map<int64_t, uint32_t> pending_;                 // guarded by mutex_
    mutable std::map<int64_t, int64_t> child_counts_;     // guarded by mutex_
    mutable std::map<std::string, int64_t> view_counts_;  // guarded by mutex_, by view id
    // Guarded by mutex_, by condition and values.
    mutable std::map<std::string, int64_t> search_totals_;
};

}  // namespace mediahost

#endif
