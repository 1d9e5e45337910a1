/*
 * Fills a menu from a folder of ".url" files through an abstract MenuBuilder, numbering the
 * commands upward from kFirstFavoriteCommand.
 */
#pragma once
// SEAM: stands in for frame/Favorites.h until it exists.
#if __has_include("frame/Favorites.h")
#include "frame/Favorites.h"
#else
#define ZORVA_SEAM_FAVORITES 1
#include <filesystem>
#include <memory>
#include <string>
#include <vector>
namespace zorva {
class MenuBuilder {
  public:
    virtual ~MenuBuilder() = default;
    virtual void AppendItem(int command, const std::string& text) = 0;
    virtual std::unique_ptr<MenuBuilder> CreateSubmenu() = 0;
    virtual void InsertSubmenu(int position, const std::string& text,
                               std::unique_ptr<MenuBuilder> sub) = 0;
};
// Room for 512 items; an item's index is its command minus the first.
inline constexpr int kFirstFavoriteCommand = 0xE00, kLastFavoriteCommand = 0xFFF;
// Returns the next free index, which can serve as `first` for a following call.
int AddFavoritesFolder(const std::filesystem::path& path, int first, MenuBuilder& menu,
                       std::vector<std::string>& favoriteUrls);
std::filesystem::path FavoritesFolder();
}  // namespace zorva
#endif
