#pragma once
// SEAM: stands in for app/SingleInstance.h until it exists.
#if __has_include("app/SingleInstance.h")
#include "app/SingleInstance.h"
#else
#define ZORVA_SEAM_SINGLE 1
namespace zorva {
class SingleInstanceGuard {
  public:
    SingleInstanceGuard() = default;
    ~SingleInstanceGuard();
    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;
    bool Acquire();

  private:
    int fd_ = -1;
};
}  // namespace zorva
#endif
