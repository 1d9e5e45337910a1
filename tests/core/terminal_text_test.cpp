// Lines for the terminal that carry remote text: control characters are shown escaped,
// everything else (ordinary names, UTF-8, bytes of other encodings) unchanged.
#include <gtest/gtest.h>

#include "app/TerminalText.h"

namespace zorva {
namespace {

TEST(TerminalText, ControlCharactersAreShownEscaped) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"taro", "taro"},
        {"山田 太郎", "山田 太郎"},
        {"a\\x1Bb", "a\\x1Bb"},  // already looks escaped: left as it is
        {"\x1b[31mred\x1b[0m", "\\x1B[31mred\\x1B[0m"},
        {"fake\rzorva: became master", "fake\\x0Dzorva: became master"},
        {"two\nlines", "two\\x0Alines"},
        {std::string("nul\0byte", 8), "nul\\x00byte"},
        {"tab\tbell\a", "tab\\x09bell\\x07"},
        {"del\x7f", "del\\x7F"},
        {"csi\xc2\x9b"
         "31m",
         "csi\\u009B31m"},  // C1 in UTF-8
        {"nel\xc2\x85", "nel\\u0085"},
        {"nbsp\xc2\xa0", "nbsp\xc2\xa0"},                  // U+00A0 is no control character
        {"sjis\x83\x65\x83\x58", "sjis\x83\x65\x83\x58"},  // bytes of another encoding
        {"lone\xc2", "lone\xc2"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EscapeControls(c.in), c.out) << c.in;
    }
}

TEST(TerminalText, EventAndMessageBoxLinesEndOnceAndEscapeTheirText) {
    EXPECT_EQ(EventLine("message received from taro"), "zorva: message received from taro\n");
    EXPECT_EQ(EventLine("message received from \x1b]0;x\x07"),
              "zorva: message received from \\x1B]0;x\\x07\n");
    EXPECT_EQ(MessageBoxLine("time out", "err"), "err: time out\n");
    EXPECT_EQ(MessageBoxLine("bad\rname", "cap\ntion"), "cap\\x0Ation: bad\\x0Dname\n");
}

}  // namespace
}  // namespace zorva
