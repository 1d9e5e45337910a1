/*
 * Edits the message log in memory: Load reads it into a map, Show and Delete work on that map by
 * label, and Rewrite writes the remainder back together with bytes added to the log since Load.
 */
#pragma once
// SEAM: stands in for dialogs/MessageEditModel.h until it exists.
#if __has_include("dialogs/MessageEditModel.h")
#include "dialogs/MessageEditModel.h"
#else
#define ZORVA_SEAM_EDITMODEL 1
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>
namespace zorva {
std::string HtmlToText(std::string_view body);
class MessageEditModel {
  public:
    bool Load(const std::filesystem::path& dir = {});
    std::vector<std::string> Labels() const;
    struct Shown {
        std::string recipients, sender, message;
    };
    std::optional<Shown> Show(const std::string& label) const;
    void Delete(const std::vector<std::string>& labels);
    std::error_code Rewrite(const std::filesystem::path& dir = {});
    std::int64_t LoadedSize() const;

  private:
    // Maps a stamp to the three lines after it: recipients, sender and body.
    std::map<std::string, std::string> records_;
    std::int64_t loadedSize_ = 0;
};
}  // namespace zorva
#endif
