#pragma once

// The favorites popup: the Internet shortcut files (".url") of the user's Favorites
// folder, each subfolder holding shortcuts as a submenu.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zorva {

// The menu being built, as the window provides it.
class MenuBuilder {
  public:
    virtual ~MenuBuilder() = default;
    virtual void AppendItem(int command, const std::string& text) = 0;
    virtual std::unique_ptr<MenuBuilder> CreateSubmenu() = 0;
    virtual void InsertSubmenu(int position, const std::string& text,
                               std::unique_ptr<MenuBuilder> sub) = 0;
};

// The frame's favorites commands; item i carries kFirstFavoriteCommand + i, and numbers
// past kLastFavoriteCommand are shown but have no handler.
inline constexpr int kFirstFavoriteCommand = 0xE00, kLastFavoriteCommand = 0xFFF;

inline constexpr std::string_view kShortcutSection = "InternetShortcut";
inline constexpr std::string_view kShortcutKey = "URL";
inline constexpr std::size_t kShortcutUrlMax = 259;

// Fills `menu` from the folder `path`: first the submenus of its subfolders that hold
// shortcuts somewhere below them, sorted by name, then its shortcuts, sorted by title.
// Addresses go into `favoriteUrls` from index `first` on, so that an item's number minus
// kFirstFavoriteCommand is its address's index. Returns the next free index. Skips
// hidden entries (name beginning with "."), entries that are neither regular files nor
// folders, and names not ending in ".url" exactly; hidden folders are taken.
int AddFavoritesFolder(const std::filesystem::path& path, int first, MenuBuilder& menu,
                       std::vector<std::string>& favoriteUrls);

// The menu's name order: case-insensitive character by character (code points after
// upper-casing ASCII and full-width Latin letters); a name that begins another comes
// first. Negative, 0 or positive.
int CompareFavoriteNames(std::string_view a, std::string_view b);

// $ZORVA_FAVORITES with $VAR and ${VAR} references expanded (unknown ones stay as they
// are), else $HOME/Favorites; empty when neither is set.
std::filesystem::path FavoritesFolder();

// Environment references of `text` expanded.
std::string ExpandEnvironment(std::string_view text);

}  // namespace zorva
