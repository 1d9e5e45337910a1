#pragma once

// The program's string table: window texts, tool tips and the status bar's panes.

#include <string_view>

namespace zorva::res {

inline constexpr std::string_view kAppTitle = "QuorlDeck";  // string 57344
inline constexpr std::string_view kDocString =
    "QuorlDeck\n\nQuorlD\n\n\nQuorlDeck.Document\nQuorlD Document";  // string 128
inline constexpr std::string_view kFrameTitle = "ZORVA";
inline constexpr std::string_view kIdleMessage = "Ready";
inline constexpr std::string_view kIndicatorCaps = "CAP";
inline constexpr std::string_view kIndicatorNum = "NUM";
inline constexpr std::string_view kIndicatorScroll = "SCRL";

// Shown when the rewrite of message.txt by the message edit dialog fails.
inline constexpr std::string_view kRewriteFailed = "メッセージファイルを書き換えられませんでした";

// The find bar over the browser pane (Ctrl+F). "%1" is the match shown, "%2" the count.
inline constexpr std::string_view kFindPlaceholder = "ページ内を検索";
inline constexpr std::string_view kFindPrevious = "前へ";
inline constexpr std::string_view kFindPreviousTip = "前を検索 (Shift+Enter)";
inline constexpr std::string_view kFindNext = "次へ";
inline constexpr std::string_view kFindNextTip = "次を検索 (Enter)";
inline constexpr std::string_view kFindCloseTip = "閉じる (Esc)";
inline constexpr std::string_view kFindMatches = "%1/%2 件";
inline constexpr std::string_view kFindNoMatch = "見つかりません";

// An archive of the message log as a menu item and as a page. "%1" is the archive's name,
// "%2" and "%3" the dates of its first and last records, "%1" in a count the number shown.
inline constexpr std::string_view kArchiveItem = "%1（%2 ～ %3）";
inline constexpr std::string_view kArchiveItemEmpty = "%1（空）";
inline constexpr std::string_view kArchiveTitle = "過去ログ %1（読み取り専用）";
inline constexpr std::string_view kArchiveTail = "最後の %1 件まで表示しています";
inline constexpr std::string_view kArchiveAll = "すべてのﾒｯｾｰｼﾞを表示しています";
inline constexpr std::string_view kArchiveEmpty = "この過去ログにはﾒｯｾｰｼﾞがありません";
inline constexpr std::string_view kArchiveFailed = "過去ログ %1 を表示できませんでした";

// The board of the page shown. "%1" is the page's address.
inline constexpr std::string_view kPageBoardTitle = "表示中のページのﾒｯｾｰｼﾞ";
inline constexpr std::string_view kPageBoardEmpty = "このページについてのﾒｯｾｰｼﾞはまだありません";
inline constexpr std::string_view kPageBoardNoPage = "すべてのﾒｯｾｰｼﾞ";
inline constexpr std::string_view kPageBoardNoPageDetail =
    "ページを表示すると、そのページについてのﾒｯｾｰｼﾞだけを表示します";

// The options dialog's name box: what the name takes of the wire's 63 bytes in the encoding
// it is sent in. %1 bytes used, %2 the limit, %3 the encoding.
inline constexpr std::string_view kNameBytesCounter = "%1/%2バイト（%3）";
inline constexpr std::string_view kNameBytesRefused = "：これ以上入りません";
inline constexpr std::string_view kNameBytesOver = "：長すぎます";
// On OK with a changed name that does not fit: %1 the encoding, %2 the limit.
inline constexpr std::string_view kNameTooLongForWire = "名前は%1で%2バイトまでです。";
inline constexpr std::string_view kEncodingNameUtf8 = "UTF-8";
inline constexpr std::string_view kEncodingNameCp932 = "シフトJIS";

// The network diagnosis dialog ("ﾍﾙﾌﾟ" menu).
inline constexpr std::string_view kDoctorTitle = "ﾈｯﾄﾜｰｸの診断";
inline constexpr std::string_view kDoctorRunning = "診断しています...";
inline constexpr std::string_view kDoctorNoProblem = "問題は見つかりませんでした。";
inline constexpr std::string_view kDoctorProblems = "%1 件の問題が見つかりました。";
inline constexpr std::string_view kDoctorRerun = "再診断（&R）";
inline constexpr std::string_view kDoctorClose = "閉じる";

struct ToolTipEntry {
    int command;
    std::string_view text;  // status prompt (empty) "\n" tool tip
};

inline constexpr ToolTipEntry kToolTips[] = {
    {57601, "\n開く"},       {32779, "\n戻る"},
    {32780, "\n進む"},       {32781, "\n中止"},
    {32782, "\n更新"},       {32783, "\nホーム"},
    {32786, "\nお気に入り"}, {32785, "\nメッセージ"},
    {32784, "\n送信"},       {32820, "\n表示中のページのメッセージだけ"},
};

// The tool tip of a toolbar command: the text after the line break.
constexpr std::string_view ToolTipText(int command) {
    for (const auto& entry : kToolTips) {
        if (entry.command == command) {
            return entry.text.substr(entry.text.find('\n') + 1);
        }
    }
    return {};
}

}  // namespace zorva::res
