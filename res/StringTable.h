#pragma once

// The program's string table: window texts, tool tips and the status bar's panes. Texts
// the window shows are marked for translation with the context they are translated in.

#include <string_view>

#include "app/TranslatableText.h"

namespace zorva::res {

inline constexpr std::string_view kAppTitle = "QuorlDeck";  // string 57344
inline constexpr std::string_view kDocString =
    "QuorlDeck\n\nQuorlD\n\n\nQuorlDeck.Document\nQuorlD Document";  // string 128
inline constexpr std::string_view kFrameTitle = "ZORVA";
inline constexpr std::string_view kIdleMessage = ZORVA_TRANSLATE("StatusBar", "Ready");
inline constexpr std::string_view kIndicatorCaps = ZORVA_TRANSLATE("StatusBar", "CAP");
inline constexpr std::string_view kIndicatorNum = ZORVA_TRANSLATE("StatusBar", "NUM");
inline constexpr std::string_view kIndicatorScroll = ZORVA_TRANSLATE("StatusBar", "SCRL");

// Shown when the rewrite of message.txt by the message edit dialog fails.
inline constexpr std::string_view kRewriteFailed =
    ZORVA_TRANSLATE("MessageEditDialog", "メッセージファイルを書き換えられませんでした");

// A toolbar command's strings: its status prompt (empty for every button) and its tool tip,
// which the window translates in context "Toolbar".
struct ToolTipEntry {
    int command;
    std::string_view prompt;
    std::string_view tip;
};

inline constexpr ToolTipEntry kToolTips[] = {
    {57601, "", ZORVA_TRANSLATE("Toolbar", "開く")},
    {32779, "", ZORVA_TRANSLATE("Toolbar", "戻る")},
    {32780, "", ZORVA_TRANSLATE("Toolbar", "進む")},
    {32781, "", ZORVA_TRANSLATE("Toolbar", "中止")},
    {32782, "", ZORVA_TRANSLATE("Toolbar", "更新")},
    {32783, "", ZORVA_TRANSLATE("Toolbar", "ホーム")},
    {32786, "", ZORVA_TRANSLATE("Toolbar", "お気に入り")},
    {32785, "", ZORVA_TRANSLATE("Toolbar", "メッセージ")},
    {32784, "", ZORVA_TRANSLATE("Toolbar", "送信")},
};

// The tool tip of a toolbar command.
constexpr std::string_view ToolTipText(int command) {
    for (const auto& entry : kToolTips) {
        if (entry.command == command) {
            return entry.tip;
        }
    }
    return {};
}

}  // namespace zorva::res
