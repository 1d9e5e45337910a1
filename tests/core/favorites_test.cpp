/*
 * Builds menus from real folders of shortcut files and checks the tree, the numbering and the
 * collected addresses; name order and the choice of the favorites folder are tested as well. In
 * most tests Shortcut lays out files, Build runs AddFavoritesFolder into a FakeMenu, and the text
 * from Describe is compared. Each Build replaces menu_, urls_ and end_, so they describe the
 * latest run. An item's command is 0xE00 plus its index in urls_, which ties the menu to the
 * addresses.
 */
#include "frame/Favorites.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>

#include "TestFolder.h"

namespace zorva {
namespace {

// A menu as a tree: "text=number" for items, "text[...]" for submenus.
class FakeMenu : public MenuBuilder {
  public:
    // A node with `sub` set is a submenu and keeps command 0; without it the node is an item.
    // Describe tells the two apart by `sub` alone.
    struct Node {
        std::string text;
        int command = 0;
        std::unique_ptr<FakeMenu> sub;
    };
    std::vector<Node> nodes;

    void AppendItem(int command, const std::string& text) override {
        nodes.push_back({text, command, nullptr});
    }
    // The submenu starts detached and shows up only once it is passed to InsertSubmenu, so a
    // folder found to hold nothing can simply be discarded.
    std::unique_ptr<MenuBuilder> CreateSubmenu() override { return std::make_unique<FakeMenu>(); }
    void InsertSubmenu(int position, const std::string& text,
                       std::unique_ptr<MenuBuilder> sub) override {
        // Ownership moves into `menu` before the check below, because a failed ASSERT returns at
        // once and would otherwise leak the released pointer. The downcast relies on CreateSubmenu
        // making nothing but FakeMenu.
        std::unique_ptr<FakeMenu> menu(static_cast<FakeMenu*>(sub.release()));
        // A position equal to the size appends. A negative one becomes a huge unsigned value and
        // fails here, before the iterator arithmetic.
        ASSERT_LE(static_cast<std::size_t>(position), nodes.size());
        nodes.insert(nodes.begin() + position, Node{text, 0, std::move(menu)});
    }
    std::string Describe() const {
        std::string out;
        for (const Node& node : nodes) {
            if (!out.empty()) out += " ";
            if (node.sub) {
                out += node.text + "[" + node.sub->Describe() + "]";
            } else {
                char number[16];
                std::snprintf(number, sizeof number, "%X", node.command);
                out += node.text + "=" + number;
            }
        }
        return out;
    }
};

class FavoritesTest : public ::testing::Test {
  protected:
    // Missing parent folders are made on the way. The content is a valid shortcut whatever the
    // extension, so a file such as notes.txt can be left out only because of its name.
    void Shortcut(const std::string& relative, const std::string& url) {
        const std::filesystem::path file = folder_ / relative;
        std::filesystem::create_directories(file.parent_path());
        folder_.Write(relative, "[InternetShortcut]\r\nURL=" + url + "\r\n");
    }
    // Pads urls_ with `first` entries so that numbers and indices stay aligned: with first = 5,
    // the next address lands in urls_[5]. end_ receives the next free number.
    std::string Build(int first = 0) {
        menu_ = FakeMenu();
        urls_.assign(static_cast<std::size_t>(first), "earlier");
        end_ = AddFavoritesFolder(folder_.path(), first, menu_, urls_);
        return menu_.Describe();
    }
    testing::TempFolder folder_;
    FakeMenu menu_;
    std::vector<std::string> urls_;
    int end_ = 0;
};

TEST_F(FavoritesTest, FoldersFirstThenItemsNumberedInTitleOrder) {
    Shortcut("b.url", "http://b/");
    Shortcut("A.url", "http://a/");
    Shortcut("z/c.url", "http://c/");
    // A folder's own items are numbered before those of its subfolders, though submenus are shown
    // first: A and b take E00 and E01, and c inside z gets E02.
    EXPECT_EQ(Build(), "z[c=E02] A=E00 b=E01");
    EXPECT_EQ(end_, 3);
    EXPECT_EQ(urls_, (std::vector<std::string>{"http://a/", "http://b/", "http://c/"}));
    // Numbers continue from `first`, and addresses go to their own indices.
    EXPECT_EQ(Build(5), "z[c=E07] A=E05 b=E06");
    EXPECT_EQ(end_, 8);
    EXPECT_EQ(urls_[5], "http://a/");
    EXPECT_EQ(urls_[7], "http://c/");
}

TEST_F(FavoritesTest, WhatIsLeftOut) {
    Shortcut("keep.url", "http://keep/");
    Shortcut("upper.URL", "http://upper/");
    Shortcut(".hidden.url", "http://hidden/");
    Shortcut("notes.txt", "http://txt/");
    Shortcut("empty/nothing.txt", "x");
    Shortcut("deep/deeper/none.txt", "x");
    Shortcut(".hiddenfolder/h.url", "http://h/");
    Shortcut("far/away/f.url", "http://f/");
    std::filesystem::create_directory(folder_ / "bare");
    // Opening a FIFO for reading blocks while it has no writer, so this entry has to be rejected
    // by its file type, not by a failed read.
    ASSERT_EQ(::mkfifo((folder_ / "fifo.url").c_str(), 0600), 0);
    std::filesystem::create_directory(folder_ / "folder.url");
    std::filesystem::create_symlink(folder_ / "keep.url", folder_ / "link.url");
    std::filesystem::create_symlink(folder_ / "missing", folder_ / "broken.url");
    // The extension match is case-sensitive, so upper.URL is missing. A dot hides a file but not a
    // folder. "far" stays because a shortcut lies deeper down, while "deep" has none at any depth.
    // The file link is followed but titled by its own name, which gives the same address twice.
    EXPECT_EQ(Build(), ".hiddenfolder[h=E02] far[away[f=E03]] keep=E00 link=E01");
    EXPECT_EQ(urls_,
              (std::vector<std::string>{"http://keep/", "http://keep/", "http://h/", "http://f/"}));
}

TEST_F(FavoritesTest, ShortcutFileReading) {
    folder_.Write("plain.url", "[InternetShortcut]\r\nURL=http://plain/\r\n");
    // Only the [InternetShortcut] section counts, in any case; the blanks around "=" and the
    // quotes are stripped.
    folder_.Write("nocase.url",
                  "[other]\nURL=http://wrong/\n[internetshortcut]\nurl = \"http://q/\"\n");
    folder_.Write("none.url", "[InternetShortcut]\r\nIconIndex=0\r\n");
    // The ASCII part is 9 + 248 = 257 bytes, so "日" fills bytes 258 to 260 and is dropped whole.
    const std::string longUrl = "http://x/" + std::string(248, 'a') + "日本";  // 263 bytes
    folder_.Write("long.url", "[InternetShortcut]\nURL=" + longUrl + "\n");
    EXPECT_EQ(Build(), "long=E00 nocase=E01 none=E02 plain=E03");
    EXPECT_EQ(urls_[0], longUrl.substr(0, 257));  // 259 would cut into "日"
    EXPECT_EQ(urls_[1], "http://q/");
    EXPECT_EQ(urls_[2], "");
    EXPECT_EQ(urls_[3], "http://plain/");
}

TEST_F(FavoritesTest, SortingIgnoresCaseAndKeepsListingOrderForEqualNames) {
    for (const char* name :
         {"cherry", "Banana", "apple", "ab", "abc", "aB", "Ab", "ｂ", "Ａ", "日本"}) {
        Shortcut(std::string(name) + ".url", name);
    }
    // The ten files above take E00 to E09. By bytes the folders list as ALPHA, Zeta, alpha, hence
    // E0A, E0B and E0C.
    Shortcut("Zeta/x.url", "x");
    Shortcut("alpha/y.url", "y");
    Shortcut("ALPHA/w.url", "w");
    // "Ab", "aB" and "ab" are equal and keep their listing order (by name bytes); folders
    // are numbered in listing order but shown sorted; "日" (U+65E5) sorts before "Ａ".
    const std::string menu = Build();
    EXPECT_EQ(menu,
              "ALPHA[w=E0A] alpha[y=E0C] Zeta[x=E0B] Ab=E00 aB=E01 ab=E02 abc=E03 apple=E04 "
              "Banana=E05 cherry=E06 日本=E07 Ａ=E08 ｂ=E09")
        << menu;
}

// "_" and "[" sort after "a" because letters are folded to upper case: 0x5F and 0x5B are above
// 0x41, though below 0x61.
TEST(FavoriteNames, Comparison) {
    struct Case {
        std::string a, b;
        int sign;
    } cases[] = {
        {"a", "A", 0},   {"a", "b", -1},         {"B", "a", 1},    {"ab", "abc", -1},
        {"", "a", -1},   {"_", "a", 1},          {"ａ", "Ａ", 0},  {"Ａ", "ｂ", -1},
        {"z", "ａ", -1}, {"日本", "日本語", -1}, {"\xFF", "a", 1}, {"[", "a", 1},
    };
    for (const Case& c : cases) {
        // Only the sign of the result is specified, so it is reduced to -1, 0 or 1. The swapped
        // call checks the symmetry that sorting depends on.
        const int result = CompareFavoriteNames(c.a, c.b);
        EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.a << " vs " << c.b;
        const int reverse = CompareFavoriteNames(c.b, c.a);
        EXPECT_EQ((reverse > 0) - (reverse < 0), -c.sign) << c.b << " vs " << c.a;
    }
}

// Index 511 gives 0xE00 + 511 = 0xFFF, the last command of the range, and index 514 gives 0x1002:
// numbers run on without wrapping or being capped. The zero-padded names make title order equal to
// creation order.
TEST_F(FavoritesTest, ManyShortcutsKeepTheirNumbersPastTheRange) {
    for (int i = 0; i < 515; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "s%03d.url", i);
        folder_.Write(name, "");
    }
    Build();
    ASSERT_EQ(menu_.nodes.size(), 515u);
    EXPECT_EQ(menu_.nodes[511].command, kLastFavoriteCommand);
    EXPECT_EQ(menu_.nodes[514].command, 0x1002);
    EXPECT_EQ(end_, 515);
}

TEST_F(FavoritesTest, MissingFolderAndLoops) {
    FakeMenu menu;
    std::vector<std::string> urls;
    EXPECT_EQ(AddFavoritesFolder(folder_ / "missing", 3, menu, urls), 3);
    EXPECT_TRUE(menu.nodes.empty());
    EXPECT_EQ(AddFavoritesFolder({}, 0, menu, urls), 0);

    Shortcut("a/s.url", "http://s/");
    // The link leads back to the root, so following it would recurse without end; it adds no
    // submenu either.
    std::filesystem::create_directory_symlink(folder_.path(), folder_ / "a" / "loop");
    EXPECT_EQ(Build(), "a[s=E00]");
}

// The environment belongs to the whole process, so the variables are saved and put back around
// each test. An empty optional marks one that was unset, as distinct from set to "".
class FavoritesFolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"ZORVA_FAVORITES", "HOME", "ZT_BASE"}) {
            const char* value = std::getenv(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(FavoritesFolderTest, FromTheEnvironment) {
    ::setenv("HOME", "/home/taro", 1);
    ::unsetenv("ZORVA_FAVORITES");
    EXPECT_EQ(FavoritesFolder(), "/home/taro/Favorites");
    ::setenv("ZT_BASE", "/srv/x", 1);
    ::unsetenv("ZT_UNSET_NAME");
    // Both $NAME and ${NAME} are replaced. An unset name, a lone "$" and an unclosed brace stay as
    // written.
    struct Case {
        const char* configured;
        const char* folder;
    } cases[] = {
        {"/data/fav", "/data/fav"},
        {"$HOME/Links", "/home/taro/Links"},
        {"${ZT_BASE}/fav", "/srv/x/fav"},
        {"$ZT_BASE$ZT_BASE", "/srv/x/srv/x"},
        {"$ZT_UNSET_NAME/fav", "$ZT_UNSET_NAME/fav"},
        {"${ZT_UNSET_NAME}/fav", "${ZT_UNSET_NAME}/fav"},
        {"/a$/b$", "/a$/b$"},
        {"${HOME", "${HOME"},
    };
    for (const Case& c : cases) {
        ::setenv("ZORVA_FAVORITES", c.configured, 1);
        EXPECT_EQ(FavoritesFolder(), c.folder) << c.configured;
    }
    ::setenv("ZORVA_FAVORITES", "", 1);
    EXPECT_EQ(FavoritesFolder(), "/home/taro/Favorites");
}

}  // namespace
}  // namespace zorva
