/*
 * Describes the main menu, the toolbar and the accelerators as constant tables, with no code that
 * builds them. The menu is a flat list whose order carries the nesting, and its entries are tied
 * to their actions by command number alone. Positions matter as well: two constants below name
 * popups by their place in the list.
 */
#pragma once

// Menu 128, toolbar 128 and accelerator table 128. The menu texts are translated by the
// window in context "MainMenu".

#include <string_view>

#include "app/TranslatableText.h"
#include "res/CommandIds.h"

namespace zorva::res {

// A popup has no end marker: it runs until the next PopupBegin or the end of the table. A submenu
// lies inside a popup and is closed by SubmenuEnd, so a missing end would take in the items after
// it.
enum class MenuEntryKind { Item, Separator, SubmenuBegin, SubmenuEnd, PopupBegin };

struct MenuEntry {
    MenuEntryKind kind;
    // Entries of the other kinds hold 0 here.
    int command;  // Item only
    // Views a string literal, so it stays valid for the whole run. An ampersand marks the access
    // key, and a tab sets off the shortcut shown beside the text, as in the Ctrl+O item.
    std::string_view text;
    // Last and defaulted, so that entries without a tick can leave it out.
    bool checkable = false;
};

// Back, Forward, Stop, Refresh, Home, Message and Send have other command numbers here than in
// kToolbarButtons, so a handler must serve both. Open and the page board use one number in both
// tables.
inline constexpr MenuEntry kMainMenu[] = {
    {MenuEntryKind::PopupBegin, 0, ZORVA_TRANSLATE("MainMenu", "ﾌｧｲﾙ(&F)")},
    {MenuEntryKind::Item, kFileOpen, ZORVA_TRANSLATE("MainMenu", "開く（&O）...\tCtrl+O")},
    {MenuEntryKind::Separator, 0, ""},
    {MenuEntryKind::Item, kAppExit, ZORVA_TRANSLATE("MainMenu", "閉じる（&X)")},

    {MenuEntryKind::PopupBegin, 0, ZORVA_TRANSLATE("MainMenu", "表示（&V）")},
    {MenuEntryKind::Item, kViewToolbar, ZORVA_TRANSLATE("MainMenu", "ﾂｰﾙﾊﾞｰ（&T）"), true},
    {MenuEntryKind::Item, kViewStatusBar, ZORVA_TRANSLATE("MainMenu", "ｽﾃｰﾀｽﾊﾞｰ（&S）"), true},
    {MenuEntryKind::Separator, 0, ""},
    {MenuEntryKind::Item, kWindowSplit, ZORVA_TRANSLATE("MainMenu", "分割（&P）")},
    {MenuEntryKind::Separator, 0, ""},
    {MenuEntryKind::SubmenuBegin, 0, ZORVA_TRANSLATE("MainMenu", "文字ｻｲｽﾞ（&E）")},
    {MenuEntryKind::Item, kTextLargest, ZORVA_TRANSLATE("MainMenu", "最大（&E）")},
    {MenuEntryKind::Item, kTextLarger, ZORVA_TRANSLATE("MainMenu", "大きめ（&A)")},
    {MenuEntryKind::Item, kTextMedium, ZORVA_TRANSLATE("MainMenu", "普通（&M）")},
    {MenuEntryKind::Item, kTextSmaller, ZORVA_TRANSLATE("MainMenu", "小さめ（&S）")},
    {MenuEntryKind::Item, kTextSmallest, ZORVA_TRANSLATE("MainMenu", "極小（&L）")},
    {MenuEntryKind::SubmenuEnd, 0, ""},
    {MenuEntryKind::Separator, 0, ""},
    {MenuEntryKind::Item, kMenuBack, ZORVA_TRANSLATE("MainMenu", "戻る（&B）")},
    {MenuEntryKind::Item, kMenuForward, ZORVA_TRANSLATE("MainMenu", "進む（&F）")},
    {MenuEntryKind::Item, kMenuStop, ZORVA_TRANSLATE("MainMenu", "中止（&O）")},
    {MenuEntryKind::Item, kMenuRefresh, ZORVA_TRANSLATE("MainMenu", "更新（&R）")},
    {MenuEntryKind::Item, kMenuHome, ZORVA_TRANSLATE("MainMenu", "ﾎｰﾑ（&H）")},
    {MenuEntryKind::Separator, 0, ""},
    {MenuEntryKind::Item, kViewPageBoard,
     ZORVA_TRANSLATE("MainMenu", "表示中のページのﾒｯｾｰｼﾞだけ（&W）"), true},

    // Emptied and filled with the user's favorites when the frame is created.
    {MenuEntryKind::PopupBegin, 0, ZORVA_TRANSLATE("MainMenu", "お気に入り（&F）")},

    {MenuEntryKind::PopupBegin, 0, ZORVA_TRANSLATE("MainMenu", "ﾒｯｾｰｼﾞ（&M）")},
    {MenuEntryKind::Item, kMenuMessage, ZORVA_TRANSLATE("MainMenu", "ﾒｯｾｰｼﾞ（&V）")},
    {MenuEntryKind::Item, kMenuSend, ZORVA_TRANSLATE("MainMenu", "ﾒｯｾｰｼﾞを送信（&S）")},
    {MenuEntryKind::Item, kMenuInsertUrl, ZORVA_TRANSLATE("MainMenu", "URLを埋め込む（&I）"), true},
    {MenuEntryKind::Separator, 0, ""},
    {MenuEntryKind::Item, kMenuEditMessages, ZORVA_TRANSLATE("MainMenu", "ﾒｯｾｰｼﾞを編集（&E）...")},

    {MenuEntryKind::PopupBegin, 0, ZORVA_TRANSLATE("MainMenu", "ﾂｰﾙ（&T）")},
    {MenuEntryKind::Item, kMenuOptions, ZORVA_TRANSLATE("MainMenu", "ｵﾌﾟｼｮﾝ（&O）...")},

    {MenuEntryKind::PopupBegin, 0, ZORVA_TRANSLATE("MainMenu", "ﾍﾙﾌﾟ（&H）")},
    {MenuEntryKind::Item, kAppAbout, ZORVA_TRANSLATE("MainMenu", "ZORVA!について（&A）...")},
    {MenuEntryKind::Separator, 0, ""},
    {MenuEntryKind::Item, kMenuNetDoctor, ZORVA_TRANSLATE("MainMenu", "ﾈｯﾄﾜｰｸの診断（&D）...")},
};

// The submenu at the end of "ﾒｯｾｰｼﾞ（&M）" that lists the log's archives when it opens.
inline constexpr std::string_view kArchiveMenuText = ZORVA_TRANSLATE("MainMenu", "過去ログ（&A）");
// Its only item while there is no archive (disabled).
inline constexpr std::string_view kNoArchivesText = ZORVA_TRANSLATE("MainMenu", "（なし）");

// Counts the PopupBegin entries of kMainMenu from 0: ﾌｧｲﾙ is 0, 表示 is 1, お気に入り is 2 and ﾒｯｾｰｼﾞ is
// 3. A popup inserted before these two, or a change of their order, means changing both numbers.
inline constexpr int kFavoritesPopupIndex = 2;
inline constexpr int kMessagePopupIndex = 3;

// Toolbar 128: buttons of 19 x 20 pixels; 0 stands for a separator.
inline constexpr int kToolbarButtons[] = {
    kFileOpen,      0, kToolBack,    kToolForward, kToolStop, kToolRefresh,   kToolHome, 0,
    kToolFavorites, 0, kToolMessage, kToolSend,    0,         kViewPageBoard,
};

// Accelerator table 128 (the edit keys are left to the text boxes themselves).
struct Accelerator {
    // Key names joined by plus signs, as in "Shift+F6".
    std::string_view keys;
    int command;
};
// A shortcut needs no menu item: kFileNew, kFilePrint and the two pane commands do not occur in
// kMainMenu.
inline constexpr Accelerator kAccelerators[] = {
    {"Ctrl+N", kFileNew}, {"Ctrl+O", kFileOpen},   {"Ctrl+P", kFilePrint},
    {"F6", kNextPane},    {"Shift+F6", kPrevPane},
};

}  // namespace zorva::res
