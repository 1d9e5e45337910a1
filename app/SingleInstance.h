#pragma once

// One node per host: the guard is the abstract Unix-domain socket name
// "ZorvaMutexMS-07B", which only one process can hold and which the system drops when the
// holder ends. Abstract names belong to the network namespace, like the circle's ports.

#include <string_view>

namespace zorva {

inline constexpr std::string_view kSingleInstanceName = "ZorvaMutexMS-07B";

class SingleInstanceGuard {
  public:
    SingleInstanceGuard() = default;
    ~SingleInstanceGuard();
    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

    // True when this process now holds the guard (or already did); false when another
    // instance holds it or it could not be made.
    bool Acquire();

  private:
    int fd_ = -1;
};

}  // namespace zorva
