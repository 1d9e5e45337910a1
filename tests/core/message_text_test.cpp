/*
 * Checks that %1, %2 and so on are replaced by arguments and that a message keeps its pattern and
 * arguments beside the finished text. One table runs through both FillArguments and MessageText,
 * so the two have to agree. The other test installs message box handlers in two forms, one taking
 * plain text and one taking the MessageText, and compares what each receives.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/MessageBox.h"
#include "app/MessageText.h"

namespace zorva {
namespace {

TEST(MessageText, ArgumentsAreFilledInOnePass) {
    struct Case {
        const char* pattern;
        std::vector<std::string> args;
        const char* expected;
    } cases[] = {
        {"this name is %1", {"message1.txt"}, "this name is message1.txt"},
        {"between %1 and %2.", {"1", "1024"}, "between 1 and 1024."},
        {"%2 before %1", {"a", "b"}, "b before a"},
        {"%1 twice %1", {"x"}, "x twice x"},
        // An argument is never read as a pattern itself.
        {"(%1) %2", {"%2", "y"}, "(%2) y"},
        // No such argument, or no number: the % stays.
        {"%3 of %1", {"one"}, "%3 of one"},
        {"100% sure, %", {}, "100% sure, %"},
        {"%0 and %a", {"x"}, "%0 and %a"},
        {"", {"x"}, ""},
        {"名前は%1で%2バイトまで", {"UTF-8", "63"}, "名前はUTF-8で63バイトまで"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FillArguments(c.pattern, c.args), c.expected) << c.pattern;
        const MessageText text(c.pattern, c.args);
        EXPECT_EQ(text.Text(), c.expected);
        EXPECT_EQ(text.Source(), c.pattern);
    }
}

TEST(MessageText, HandlersSeeTheTextAndTheWindowItsSource) {
    std::vector<std::string> seen;
    SetMessageBoxHandler([&seen](std::string_view text, std::string_view caption) {
        seen.push_back(std::string(caption) + "|" + std::string(text));
    });
    std::string source;
    ShowMessageBox("fixed", "c1");
    ShowMessageBox(MessageText("is %1", {"x.txt"}), "c2");
    // Installing a handler replaces the one before, so "c3" reaches only this one and is absent
    // from `seen`.
    SetMessageBoxHandler([&source](const MessageText& text, std::string_view) {
        source = text.Source() + "|" + text.Args().at(0);
    });
    ShowMessageBox(MessageText("is %1", {"y.txt"}), "c3");
    // Both handlers hold references to locals of this test. The last one is removed here, since a
    // later message box would otherwise write into a string that no longer exists.
    SetMessageBoxHandler({});
    EXPECT_EQ(seen, (std::vector<std::string>{"c1|fixed", "c2|is x.txt"}));
    EXPECT_EQ(source, "is %1|y.txt");
}

}  // namespace
}  // namespace zorva
