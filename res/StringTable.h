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

// The network diagnosis dialog ("ﾍﾙﾌﾟ" menu), translated in context "NetDoctorDialog".
inline constexpr std::string_view kDoctorTitle = ZORVA_TRANSLATE("NetDoctorDialog", "ﾈｯﾄﾜｰｸの診断");
inline constexpr std::string_view kDoctorRunning =
    ZORVA_TRANSLATE("NetDoctorDialog", "診断しています...");
inline constexpr std::string_view kDoctorNoProblem =
    ZORVA_TRANSLATE("NetDoctorDialog", "問題は見つかりませんでした。");
// %n: the number of problems.
inline constexpr std::string_view kDoctorProblems =
    ZORVA_TRANSLATE_N("NetDoctorDialog", "%n 件の問題が見つかりました。");
inline constexpr std::string_view kDoctorRerun = ZORVA_TRANSLATE("NetDoctorDialog", "再診断（&R）");
inline constexpr std::string_view kDoctorClose = ZORVA_TRANSLATE("NetDoctorDialog", "閉じる");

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
