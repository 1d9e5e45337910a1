/*
 * Polls the peer list and the message log on a thread of its own and reports changes through
 * callbacks, which therefore run on that thread, not the caller's.
 */
#pragma once
// SEAM: stands in for store/FileWatcher.h until it exists.
#if __has_include("store/FileWatcher.h")
#include "store/FileWatcher.h"
#else
#define ZORVA_SEAM_WATCHER 1
#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>
namespace zorva {
class FileWatcher {
  public:
    struct Callbacks {
        std::function<void()> listChanged;
        std::function<bool()> autoView;
        std::function<void()> logChanged;
    };
    FileWatcher(std::filesystem::path dir, Callbacks cb);
    void Start();
    // Returns at once; WaitStopped does the waiting.
    void RequestStop();
    void WaitStopped();
    ~FileWatcher();

  private:
    void Run();
    std::filesystem::path dir_;
    Callbacks cb_;
    std::atomic<bool> run_{false};
    std::thread thread_;
};
}  // namespace zorva
#endif
