/*
 * Mounts a size-limited tmpfs over a temporary folder, so that a test can use up its space, see
 * writes fail and then free the space again. A failed mount is only recorded and the path then
 * names the plain folder, so the macro must run before any filling.
 */
#pragma once

// A small tmpfs of the test's own, to run out of room on purpose. Needs root; tests skip
// without it.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "TestFolder.h"

namespace zorva::testing {

class SmallDisk {
  public:
    explicit SmallDisk(std::size_t kib) {
        const std::string options = "size=" + std::to_string(kib) + "k,mode=0755";
        mounted_ = ::mount("tmpfs", folder_.path().c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallDisk() {
        // The lazy detach works even while a file there is still open, and comes before folder_ is
        // destroyed.
        if (mounted_) {
            ::umount2(folder_.path().c_str(), MNT_DETACH);
        }
    }
    bool mounted() const { return mounted_; }
    const std::filesystem::path& path() const { return folder_.path(); }
    const TempFolder& folder() const { return folder_; }

    // Fills the disk up with a filler file, leaving about `leaveBytes` free.
    void Fill(std::size_t leaveBytes = 0) {
        std::ofstream out(folder_.path() / "filler", std::ios::binary | std::ios::app);
        const std::string block(4096, 'f');
        // With leaveBytes 1000 this stops once 5096 bytes or fewer are free.
        while (FreeBytes() > leaveBytes + block.size()) {
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
            // Without the flush, FreeBytes would miss buffered data.
            out.flush();
            if (!out) {
                break;
            }
        }
        std::size_t rest = FreeBytes() > leaveBytes ? FreeBytes() - leaveBytes : 0;
        while (rest-- > 0 && out) {
            out.put('f');
            out.flush();
        }
    }
    void MakeRoom() { std::filesystem::remove(folder_.path() / "filler"); }

    std::size_t FreeBytes() const {
        std::error_code ec;
        const auto info = std::filesystem::space(folder_.path(), ec);
        // An error counts as no room, which ends the filling.
        return ec ? 0 : static_cast<std::size_t>(info.available);
    }

  private:
    TempFolder folder_;
    bool mounted_ = false;
};

// A macro because GTEST_SKIP returns from the function it stands in, here the test body itself.
#define ZORVA_NEED_SMALL_DISK(disk)                                       \
    do {                                                                  \
        if (::geteuid() != 0 || !(disk).mounted()) {                      \
            GTEST_SKIP() << "needs root to mount a small tmpfs; skipped"; \
        }                                                                 \
    } while (0)

}  // namespace zorva::testing
