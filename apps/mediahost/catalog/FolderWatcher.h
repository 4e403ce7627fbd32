#ifndef VRX_APPS_MEDIAHOST_FOLDERWATCHER_H
#define VRX_APPS_MEDIAHOST_FOLDERWATCHER_H

#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace mediahost {

// Watches a folder tree with inotify(7) and reports the request paths
// ("/sub/a.mp4") of entries created, written, moved or removed. Changes are
// gathered until the tree has been quiet for kSettleMs (at most kMaxDelayMs
// after the first), so copying a batch of files gives one report. A report
// of "/" alone means the kernel dropped events: everything must be
// rescanned. Hidden names are not watched.
class FolderWatcher {
  public:
    using ChangeCallback = std::function<void(const std::vector<std::string>& paths)>;

    static constexpr int kSettleMs = 200;
    static constexpr int kMaxDelayMs = 2000;
    static constexpr int kMaxDepth = 16;
    static constexpr size_t kMaxPending = 10000;  // more: report "/" instead

    FolderWatcher() = default;
    ~FolderWatcher();
    FolderWatcher(const FolderWatcher&) = delete;
    FolderWatcher& operator=(const FolderWatcher&) = delete;

    // `root` canonical, without a trailing '/'. The callback runs on the
    // watcher's own thread. False with `error` set when inotify fails.
    bool Start(const std::string& root, ChangeCallback callback, std::string& error);
    // Returns once the thread has ended; no callback runs after it.
    void Stop();

  private:
    void Run();
    void Watch(const std::string& request_path, int depth);
    void Unwatch(const std::string& request_path);
    void Read();
    void Flush();

    std::string root_;
    ChangeCallback callback_;
    int inotify_fd_ = -1;
    int stop_fd_ = -1;
    std::thread thread_;
    // Touched only on the watcher thread once it runs.
    std::map<int, std::string> watches_;  // watch descriptor -> request path
    std::set<std::string> pending_;
    bool overflow_ = false;
};

}  // namespace mediahost

#endif
