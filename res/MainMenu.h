#pragma once

// Menu 128, toolbar 128 and accelerator table 128.

#include <string_view>

#include "res/CommandIds.h"

namespace zorva::res {

enum class MenuEntryKind { Item, Separator, SubmenuBegin, SubmenuEnd, PopupBegin };

struct MenuEntry {
    MenuEntryKind kind;
    int command;  // Item only
    std::string_view text;
    bool checkable = false;
};

inline constexpr MenuEntry kMainMenu[] = {
    {MenuEntryKind::PopupBegin, 0, "ﾌｧｲﾙ(&F)"},
    {MenuEntryKind::Item, kFileOpen, "開く（&O）...\tCtrl+O"},
    {MenuEntryKind::Separator, 0, ""},
    {MenuEntryKind::Item, kAppExit, "閉じる（&X)"},

    {MenuEntryKind::PopupBegin, 0, "表示（&V）"},
    {MenuEntryKind::Item, kViewToolbar, "ﾂｰﾙﾊﾞｰ（&T）", true},
    {MenuEntryKind::Item, kViewStatusBar, "ｽﾃｰﾀｽﾊﾞｰ（&S）", true},
    {MenuEntryKind::Separator, 0, ""},
    {MenuEntryKind::Item, kWindowSplit, "分割（&P）"},
    {MenuEntryKind::Separator, 0, ""},
    {MenuEntryKind::SubmenuBegin, 0, "文字ｻｲｽﾞ（&E）"},
    {MenuEntryKind::Item, kTextLargest, "最大（&E）"},
    {MenuEntryKind::Item, kTextLarger, "大きめ（&A)"},
    {MenuEntryKind::Item, kTextMedium, "普通（&M）"},
    {MenuEntryKind::Item, kTextSmaller, "小さめ（&S）"},
    {MenuEntryKind::Item, kTextSmallest, "極小（&L）"},
    {MenuEntryKind::SubmenuEnd, 0, ""},
    {MenuEntryKind::Separator, 0, ""},
    {MenuEntryKind::Item, kMenuBack, "戻る（&B）"},
    {MenuEntryKind::Item, kMenuForward, "進む（&F）"},
    {MenuEntryKind::Item, kMenuStop, "中止（&O）"},
    {MenuEntryKind::Item, kMenuRefresh, "更新（&R）"},
    {MenuEntryKind::Item, kMenuHome, "ﾎｰﾑ（&H）"},
    {MenuEntryKind::Separator, 0, ""},
    {MenuEntryKind::Item, kViewPageBoard, "表示中のページのﾒｯｾｰｼﾞだけ（&W）", true},

    // Emptied and filled with the user's favorites when the frame is created.
    {MenuEntryKind::PopupBegin, 0, "お気に入り（&F）"},

    {MenuEntryKind::PopupBegin, 0, "ﾒｯｾｰｼﾞ（&M）"},
    {MenuEntryKind::Item, kMenuMessage, "ﾒｯｾｰｼﾞ（&V）"},
    {MenuEntryKind::Item, kMenuSend, "ﾒｯｾｰｼﾞを送信（&S）"},
    {MenuEntryKind::Item, kMenuInsertUrl, "URLを埋め込む（&I）", true},
    {MenuEntryKind::Separator, 0, ""},
    {MenuEntryKind::Item, kMenuEditMessages, "ﾒｯｾｰｼﾞを編集（&E）..."},

    {MenuEntryKind::PopupBegin, 0, "ﾂｰﾙ（&T）"},
    {MenuEntryKind::Item, kMenuOptions, "ｵﾌﾟｼｮﾝ（&O）..."},

    {MenuEntryKind::PopupBegin, 0, "ﾍﾙﾌﾟ（&H）"},
    {MenuEntryKind::Item, kAppAbout, "ZORVA!について（&A）..."},
    {MenuEntryKind::Separator, 0, ""},
    {MenuEntryKind::Item, kMenuNetDoctor, "ﾈｯﾄﾜｰｸの診断（&D）..."},
};

// The submenu at the end of "ﾒｯｾｰｼﾞ（&M）" that lists the log's archives when it opens.
inline constexpr std::string_view kArchiveMenuText = "過去ログ（&A）";
// Its only item while there is no archive (disabled).
inline constexpr std::string_view kNoArchivesText = "（なし）";

inline constexpr int kFavoritesPopupIndex = 2;
inline constexpr int kMessagePopupIndex = 3;

// Toolbar 128: buttons of 19 x 20 pixels; 0 stands for a separator.
inline constexpr int kToolbarButtons[] = {
    kFileOpen,      0, kToolBack,    kToolForward, kToolStop, kToolRefresh,   kToolHome, 0,
    kToolFavorites, 0, kToolMessage, kToolSend,    0,         kViewPageBoard,
};

// Accelerator table 128 (the edit keys are left to the text boxes themselves).
struct Accelerator {
    std::string_view keys;
    int command;
};
inline constexpr Accelerator kAccelerators[] = {
    {"Ctrl+N", kFileNew}, {"Ctrl+O", kFileOpen},   {"Ctrl+P", kFilePrint},
    {"F6", kNextPane},    {"Shift+F6", kPrevPane},
};

}  // namespace zorva::res
