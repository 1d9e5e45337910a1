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

// The find bar over the browser pane (Ctrl+F), translated in context "FindBar". "%1" is
// the match shown, "%2" the count.
inline constexpr std::string_view kFindPlaceholder = ZORVA_TRANSLATE("FindBar", "ページ内を検索");
inline constexpr std::string_view kFindPrevious = ZORVA_TRANSLATE("FindBar", "前へ");
inline constexpr std::string_view kFindPreviousTip =
    ZORVA_TRANSLATE("FindBar", "前を検索 (Shift+Enter)");
inline constexpr std::string_view kFindNext = ZORVA_TRANSLATE("FindBar", "次へ");
inline constexpr std::string_view kFindNextTip = ZORVA_TRANSLATE("FindBar", "次を検索 (Enter)");
inline constexpr std::string_view kFindCloseTip = ZORVA_TRANSLATE("FindBar", "閉じる (Esc)");
inline constexpr std::string_view kFindMatches = ZORVA_TRANSLATE("FindBar", "%1/%2 件");
inline constexpr std::string_view kFindNoMatch = ZORVA_TRANSLATE("FindBar", "見つかりません");

// An archive of the message log as a menu item and as a page, translated in context
// "BoardPages". "%1" is the archive's name, "%2" and "%3" the dates of its first and last
// records; "%n" the number of records shown.
inline constexpr std::string_view kArchiveItem = ZORVA_TRANSLATE("BoardPages", "%1（%2 ～ %3）");
inline constexpr std::string_view kArchiveItemEmpty = ZORVA_TRANSLATE("BoardPages", "%1（空）");
inline constexpr std::string_view kArchiveTitle =
    ZORVA_TRANSLATE("BoardPages", "過去ログ %1（読み取り専用）");
inline constexpr std::string_view kArchiveTail =
    ZORVA_TRANSLATE_N("BoardPages", "最後の %n 件まで表示しています");
inline constexpr std::string_view kArchiveAll =
    ZORVA_TRANSLATE("BoardPages", "すべてのﾒｯｾｰｼﾞを表示しています");
inline constexpr std::string_view kArchiveEmpty =
    ZORVA_TRANSLATE("BoardPages", "この過去ログにはﾒｯｾｰｼﾞがありません");
inline constexpr std::string_view kArchiveFailed =
    ZORVA_TRANSLATE("BoardPages", "過去ログ %1 を表示できませんでした");
inline constexpr std::string_view kPageProcessEnded = ZORVA_TRANSLATE(
    "BoardPages", "ページを表示するプロセスが終了しました。「更新」で表示し直せます");

// The board of the page shown (context "BoardPages").
inline constexpr std::string_view kPageBoardTitle =
    ZORVA_TRANSLATE("BoardPages", "表示中のページのﾒｯｾｰｼﾞ");
inline constexpr std::string_view kPageBoardEmpty =
    ZORVA_TRANSLATE("BoardPages", "このページについてのﾒｯｾｰｼﾞはまだありません");
inline constexpr std::string_view kPageBoardNoPage =
    ZORVA_TRANSLATE("BoardPages", "すべてのﾒｯｾｰｼﾞ");
inline constexpr std::string_view kPageBoardNoPageDetail =
    ZORVA_TRANSLATE("BoardPages", "ページを表示すると、そのページについてのﾒｯｾｰｼﾞだけを表示します");

// The options dialog's name box: what the name takes of the wire's 63 bytes in the encoding
// it is sent in (context "OptionsDialog"). %1 bytes used, %2 the limit, %3 the encoding,
// itself a text of the dialog.
inline constexpr std::string_view kNameBytesCounter =
    ZORVA_TRANSLATE("OptionsDialog", "%1/%2バイト（%3）");
// The same when the box refused what was typed, and when the name is longer than the limit.
inline constexpr std::string_view kNameBytesRefused =
    ZORVA_TRANSLATE("OptionsDialog", "%1/%2バイト（%3）：これ以上入りません");
inline constexpr std::string_view kNameBytesOver =
    ZORVA_TRANSLATE("OptionsDialog", "%1/%2バイト（%3）：長すぎます");
// On OK with a changed name that does not fit: %1 the encoding, %2 the limit.
inline constexpr std::string_view kNameTooLongForWire =
    ZORVA_TRANSLATE("OptionsDialog", "名前は%1で%2バイトまでです。");
inline constexpr std::string_view kEncodingNameUtf8 = ZORVA_TRANSLATE("OptionsDialog", "UTF-8");
inline constexpr std::string_view kEncodingNameCp932 =
    ZORVA_TRANSLATE("OptionsDialog", "シフトJIS");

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
    {32820, "", ZORVA_TRANSLATE("Toolbar", "表示中のページのメッセージだけ")},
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
