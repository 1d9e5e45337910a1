#pragma once

// File events of a few folders (inotify), each stamped with the moment it was read, so
// that a benchmark learns when a node wrote a file without polling it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/netbench/Segment.h"

namespace zorva::bench {

class FolderEvents {
  public:
    FolderEvents();
    ~FolderEvents();
    FolderEvents(const FolderEvents&) = delete;
    FolderEvents& operator=(const FolderEvents&) = delete;

    // Watches `dir` for the events in `mask` (IN_MODIFY, IN_MOVED_TO, ...); the watch number.
    int Watch(const std::filesystem::path& dir, std::uint32_t mask);

    struct Event {
        Clock::time_point at;
        int watch = -1;
        std::uint32_t mask = 0;
        std::string name;
    };
    // Every event that is there or arrives within `limit` (empty when none came).
    std::vector<Event> Wait(std::chrono::milliseconds limit);

  private:
    int fd_ = -1;
};

}  // namespace zorva::bench
