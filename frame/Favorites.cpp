/*
 * Walks a folder tree and turns its shortcut files into menu items, with the addresses collected
 * in one flat list. AddFavoritesFolder starts the walk and AddFolder recurses, passing the next
 * free index down and back up, so that a command number leads straight to its address. Titles and
 * submenus are placed by CompareFavoriteNames, while the numbering of subfolders follows the byte
 * order given by ListFolder. FavoritesFolder and ExpandEnvironment separately work out which
 * folder to start from.
 */
#include "frame/Favorites.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <set>
#include <utility>

#include "app/ProfileFile.h"
#include "app/Utf8.h"

namespace zorva {

namespace {

constexpr std::string_view kShortcutSuffix = ".url";

enum class EntryKind { File, Folder, Other };

struct FolderEntry {
    std::string name;
    EntryKind kind;
};

// The folder's entries in a fixed order (by name bytes), or nothing when it cannot be
// listed.
std::optional<std::vector<FolderEntry>> ListFolder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    if (error) {
        return std::nullopt;
    }
    std::vector<FolderEntry> entries;
    for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
        if (error) {
            break;
        }
        std::error_code statusError;
        // status follows symbolic links, so a link to a file or folder counts as its target; one
        // that cannot be resolved becomes Other and is left out of the menu.
        const std::filesystem::file_status status = it->status(statusError);
        EntryKind kind = EntryKind::Other;
        if (!statusError && std::filesystem::is_regular_file(status)) {
            kind = EntryKind::File;
        } else if (!statusError && std::filesystem::is_directory(status)) {
            kind = EntryKind::Folder;
        }
        entries.push_back({it->path().filename().string(), kind});
    }
    // The file system promises no order; sorting keeps the command numbers the same from one build
    // of the menu to the next while the folder is unchanged.
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    return entries;
}

bool IsHidden(std::string_view name) {
    return name.starts_with('.');
}

// One character of `text` at `i`: its code point, and how many bytes it takes. A byte
// that starts no well-formed sequence is one character of its own value.
std::pair<char32_t, std::size_t> NextCharacter(std::string_view text, std::size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t size = 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        size = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        size = 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        size = 4;
    }
    // A sequence cut off by the end of the text is not read past it; its lead byte is then
    // returned alone.
    if (size > 1 && i + size <= text.size()) {
        bool wellFormed = true;
        // The shift leaves just the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for two,
        // three or four bytes. The bytes E3 81 82 give 3, then 0xC1, then U+3042.
        char32_t code = lead & (0x7F >> size);
        for (std::size_t k = 1; k < size; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                wellFormed = false;
                break;
            }
            code = (code << 6) | (next & 0x3F);
        }
        if (wellFormed) {
            return {code, size};
        }
    }
    return {static_cast<char32_t>(lead), 1};
}

// Folding to capitals rather than small letters affects the order: "_" lies after "Z" but before
// "a", so "ab" sorts before "a_".
char32_t ToCapital(char32_t c) {
    if (c >= U'a' && c <= U'z') {
        return c - U'a' + U'A';
    }
    if (c >= U'\uFF41' && c <= U'\uFF5A') {  // full-width small letters
        return c - U'\uFF41' + U'\uFF21';
    }
    return c;
}

// Inserts `name` after every name already in `names` that does not sort after it.
std::size_t InsertPosition(const std::vector<std::string>& names, std::string_view name) {
    // Equal names keep their order of arrival: "BETA" goes to position 2 in "Alpha", "beta".
    std::size_t position = 0;
    while (position < names.size() && CompareFavoriteNames(names[position], name) <= 0) {
        ++position;
    }
    return position;
}

using FolderId = std::pair<dev_t, ino_t>;

// Gives this folder's shortcuts the numbers from `first` on, then lets each subfolder continue,
// and returns the next free number. With `first` 5, two shortcuts here and three in a subfolder,
// the numbers are 5 and 6, then 7 to 9, and the result is 10. An unchanged number tells the caller
// that nothing was found.
int AddFolder(const std::filesystem::path& folder, int first, MenuBuilder& menu,
              std::vector<std::string>& favoriteUrls, std::set<FolderId>& ancestors) {
    // A folder that links back to one of its ancestors would never end.
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        return first;
    }
    const FolderId id{info.st_dev, info.st_ino};
    // Device and inode identify a folder whichever path led to it, so a link back to an ancestor
    // is recognized under another name too.
    if (!ancestors.insert(id).second) {
        return first;
    }
    const auto entries = ListFolder(folder);
    if (!entries) {
        ancestors.erase(id);
        return first;
    }
    // Pads the list so that the insertions below, counted from `first`, stay within it.
    if (favoriteUrls.size() < static_cast<std::size_t>(std::max(first, 0))) {
        favoriteUrls.resize(static_cast<std::size_t>(std::max(first, 0)));
    }

    // The shortcuts of this folder, sorted by title.
    std::vector<std::string> titles;
    for (const FolderEntry& entry : *entries) {
        if (entry.kind != EntryKind::File || IsHidden(entry.name) ||
            !entry.name.ends_with(kShortcutSuffix)) {
            continue;
        }
        // A file without an address still gets an item and an empty entry, which keeps titles and
        // addresses in step.
        const std::string address = CutUtf8(
            ReadProfileValue(folder / entry.name, kShortcutSection, kShortcutKey).value_or(""),
            kShortcutUrlMax);
        std::string title = entry.name.substr(0, entry.name.size() - kShortcutSuffix.size());
        const std::size_t position = InsertPosition(titles, title);
        // The address goes to the same relative position as its title: "b" arriving between "a"
        // and "c" is stored at `first` + 1, and the address of "c" moves up by one.
        favoriteUrls.insert(
            favoriteUrls.begin() + std::max(first, 0) + static_cast<std::ptrdiff_t>(position),
            address);
        titles.insert(titles.begin() + static_cast<std::ptrdiff_t>(position), std::move(title));
    }
    int end = first + static_cast<int>(titles.size());
    // Items wait until all titles are in, because a later file can still shift the position, and
    // so the number, of an earlier one.
    for (std::size_t i = 0; i < titles.size(); ++i) {
        menu.AppendItem(kFirstFavoriteCommand + first + static_cast<int>(i), titles[i]);
    }

    // Subfolders in listing order (so numbers go depth-first in that order), shown
    // sorted, and only when something below them holds a shortcut.
    std::vector<std::string> folderNames;
    for (const FolderEntry& entry : *entries) {
        if (entry.kind != EntryKind::Folder || entry.name == "." || entry.name == "..") {
            continue;
        }
        // Counts only submenus already inserted, so it is also the position in the menu: submenus
        // gather at the top and push the shortcuts down.
        const std::size_t position = InsertPosition(folderNames, entry.name);
        std::unique_ptr<MenuBuilder> sub = menu.CreateSubmenu();
        const int newEnd = AddFolder(folder / entry.name, end, *sub, favoriteUrls, ancestors);
        // Without a shortcut below it the submenu is dropped, and its name must not enter
        // folderNames, or later positions would be off by one.
        if (newEnd != end) {
            menu.InsertSubmenu(static_cast<int>(position), entry.name, std::move(sub));
            folderNames.insert(folderNames.begin() + static_cast<std::ptrdiff_t>(position),
                               entry.name);
            end = newEnd;
        }
    }
    // The set holds just the current path from the root, so a folder linked from two places that
    // are not nested shows up in both.
    ancestors.erase(id);
    return end;
}

}  // namespace

int CompareFavoriteNames(std::string_view a, std::string_view b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        // Each side advances by its own byte count, as characters that match after folding are
        // compared by code point and not by bytes.
        const auto [ca, la] = NextCharacter(a, i);
        const auto [cb, lb] = NextCharacter(b, j);
        const char32_t ua = ToCapital(ca);
        const char32_t ub = ToCapital(cb);
        if (ua != ub) {
            return ua < ub ? -1 : 1;
        }
        i += la;
        j += lb;
    }
    if (i < a.size()) {
        return 1;
    }
    if (j < b.size()) {
        return -1;
    }
    return 0;
}

int AddFavoritesFolder(const std::filesystem::path& path, int first, MenuBuilder& menu,
                       std::vector<std::string>& favoriteUrls) {
    if (path.empty()) {
        return first;
    }
    std::set<FolderId> ancestors;
    return AddFolder(path, first, menu, favoriteUrls, ancestors);
}

// Works in a single pass: the value put in for a reference is not searched for further references.
// A variable that is set but empty expands to nothing.
std::string ExpandEnvironment(std::string_view text) {
    auto isNameStart = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    };
    auto isNameChar = [&](char c) { return isNameStart(c) || (c >= '0' && c <= '9'); };
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        // A "$" that begins no reference is copied alone and scanning goes on behind it, so
        // "$$HOME" gives "$" followed by the value of HOME, and "${}" stays as written.
        if (text[i] != '$' || i + 1 >= text.size()) {
            out.push_back(text[i++]);
            continue;
        }
        std::size_t nameStart = i + 1;
        std::size_t nameEnd = nameStart;
        std::size_t after = nameStart;
        if (text[nameStart] == '{') {
            ++nameStart;
            nameEnd = text.find('}', nameStart);
            if (nameEnd == std::string_view::npos || nameEnd == nameStart) {
                out.push_back(text[i++]);
                continue;
            }
            after = nameEnd + 1;
        } else {
            if (!isNameStart(text[nameStart])) {
                out.push_back(text[i++]);
                continue;
            }
            while (nameEnd < text.size() && isNameChar(text[nameEnd])) {
                ++nameEnd;
            }
            after = nameEnd;
        }
        const std::string name(text.substr(nameStart, nameEnd - nameStart));
        if (const char* value = std::getenv(name.c_str())) {
            out += value;
        } else {
            // Counted from the "$" up to `after`, so the braces of "${NAME}" are kept as well.
            out += text.substr(i, after - i);  // unknown: left as written
        }
        i = after;
    }
    return out;
}

std::filesystem::path FavoritesFolder() {
    // A variable that is set but empty counts as unset. The empty path returned at the end makes
    // AddFavoritesFolder add nothing.
    if (const char* configured = std::getenv("ZORVA_FAVORITES"); configured && *configured) {
        return ExpandEnvironment(configured);
    }
    if (const char* home = std::getenv("HOME"); home && *home) {
        return std::filesystem::path(home) / "Favorites";
    }
    return {};
}

}  // namespace zorva
