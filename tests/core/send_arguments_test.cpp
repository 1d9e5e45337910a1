/*
 * Exercises the command line of a sending program in two stages. ParseSendArguments turns words
 * into a SendArguments holding recipients, flags and text, and returns a problem text when they do
 * not fit; ResolveRecipients then turns those recipients, a participant list and this host's own
 * address into addresses or an error. The parse tests run from one table of cases. The resolving
 * tests fill SendArguments by hand through To, so they do not depend on the parser, and share one
 * fixed list, kList, whose order the expected results follow.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "app/SendArguments.h"
#include "net/AddressText.h"

namespace zorva {
namespace {

// One row of the parse table. When error is set, only words and error count: the expected
// recipients, flags and text are never compared, so the failing rows leave them empty or false.
struct ParseCase {
    const char* what;
    std::vector<std::string> words;
    std::vector<std::string> to;
    bool all;
    bool fromInput;
    std::string text;
    std::string error;  // a part of the problem reported; empty when the words parse
};

// Named by what it shows, in the test list and in failures.
void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.what;
}

class SendArgumentsParse : public ::testing::TestWithParam<ParseCase> {};

// A failing row returns early, because what a failed parse leaves in args is not part of what is
// tested.
TEST_P(SendArgumentsParse, WordsGiveRecipientsAndText) {
    const ParseCase& c = GetParam();
    SendArguments args;
    const auto problem = ParseSendArguments(c.words, &args);
    if (!c.error.empty()) {
        ASSERT_TRUE(problem.has_value()) << c.what;
        // The problem is searched for a part rather than compared whole, so its wording may change
        // around that part.
        EXPECT_NE(problem->find(c.error), std::string::npos) << c.what << ": " << *problem;
        return;
    }
    // The message after the assertion is evaluated only when the assertion fails, that is, when
    // problem holds a value, so dereferencing it there is valid.
    ASSERT_FALSE(problem.has_value()) << c.what << ": " << *problem;
    EXPECT_EQ(args.to, c.to) << c.what;
    EXPECT_EQ(args.all, c.all) << c.what;
    EXPECT_EQ(args.textFromInput, c.fromInput) << c.what;
    EXPECT_TRUE(args.haveText) << c.what;
    // With "-" the text is still to be read from the input, so args.text has no expected value,
    // although haveText is already true.
    if (!c.fromInput) {
        EXPECT_EQ(args.text, c.text) << c.what;
    }
}

// Words are joined by one blank each, so {"", "b"} gives " b", and options may stand anywhere
// before "--". After "--" even "--to" is text. A lone "-" means standard input and tolerates no
// other words, while "-5" is ordinary text. A row needs a description of its own, since the test
// name is derived from it.
INSTANTIATE_TEST_SUITE_P(
    Cases, SendArgumentsParse,
    ::testing::Values(
        ParseCase{"address and words",
                  {"--to", "10.0.0.2", "hello", "there"},
                  {"10.0.0.2"},
                  false,
                  false,
                  "hello there",
                  ""},
        ParseCase{"name and = form",
                  {"--to=hana", "--to", "jiro", "hi"},
                  {"hana", "jiro"},
                  false,
                  false,
                  "hi",
                  ""},
        ParseCase{"options between words", {"a", "--all", "b"}, {}, true, false, "a b", ""},
        ParseCase{"empty words keep their blanks", {"--all", "", "b"}, {}, true, false, " b", ""},
        ParseCase{"dash reads the input", {"--to", "hana", "-"}, {"hana"}, false, true, "", ""},
        ParseCase{
            "dash after -- is text", {"--to", "hana", "--", "-"}, {"hana"}, false, false, "-", ""},
        ParseCase{"-- keeps option-like words",
                  {"--all", "--", "--to", "x"},
                  {},
                  true,
                  false,
                  "--to x",
                  ""},
        ParseCase{"single-dash words are text",
                  {"--all", "-5", "degrees"},
                  {},
                  true,
                  false,
                  "-5 degrees",
                  ""},
        ParseCase{"no text", {"--to", "hana"}, {}, false, false, "", "no text"},
        ParseCase{"--to at the end", {"hi", "--to"}, {}, false, false, "", "--to needs"},
        ParseCase{"--to= empty", {"--to=", "hi"}, {}, false, false, "", "--to needs"},
        ParseCase{"unknown option",
                  {"--to", "a", "--loud", "hi"},
                  {},
                  false,
                  false,
                  "",
                  "unknown option '--loud'"},
        ParseCase{"dash with other words",
                  {"--all", "-", "more"},
                  {},
                  false,
                  false,
                  "",
                  "standard input"}),
    [](const ::testing::TestParamInfo<ParseCase>& param) {
        // GoogleTest accepts only letters, digits and underscores in a parameter name, and no two
        // may be equal. "name and = form" becomes "name_and___form"; two descriptions that differ
        // only in punctuation would therefore collide.
        std::string name;
        for (const char ch : std::string(param.param.what)) {
            // The cast is needed because isalnum is undefined for negative values, which a plain
            // char can hold for bytes above 127.
            name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        }
        return name;
    });

// Help wins over the checks that would otherwise fail: the third set of words has a recipient but
// no text, which without "-h" is the "no text" problem.
TEST(SendArgumentsHelp, HelpNeedsNoTextOrRecipient) {
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"--help"}, {"-h"}, {"--to", "x", "-h"}}) {
        SendArguments args;
        EXPECT_FALSE(ParseSendArguments(words, &args).has_value()) << words.front();
        EXPECT_TRUE(args.help);
    }
}

// The whole run of CR and LF at the end goes, not just one line end: the second input loses its
// last four characters. Input made only of line ends becomes empty, and blanks are kept on both
// sides.
TEST(SendArgumentsInput, TrailingLineEndsAreDroppedAndInnerOnesKept) {
    EXPECT_EQ(TrimInputText("hello\n"), "hello");
    EXPECT_EQ(TrimInputText("two\r\nlines\r\n\r\n"), "two\r\nlines");
    EXPECT_EQ(TrimInputText("a\n\nb"), "a\n\nb");
    EXPECT_EQ(TrimInputText("\n\n"), "");
    EXPECT_EQ(TrimInputText("  blanks stay  "), "  blanks stay  ");
}

// A participant list as iplist.txt holds it; this host is taro.
const std::uint32_t kOwn = DottedToAddr("10.0.0.5");
// The order is deliberately not that of the addresses, so a sorted result would show. "ken" stands
// twice under different addresses for the ambiguous name, and this host sits second so that
// leaving it out makes a gap inside the list.
const std::vector<PeerEntry> kList = {
    {DottedToAddr("10.0.0.9"), "hana"}, {DottedToAddr("10.0.0.5"), "taro"},
    {DottedToAddr("10.0.0.3"), "ken"},  {DottedToAddr("10.0.0.2"), "jiro"},
    {DottedToAddr("10.0.0.7"), "ken"},  {DottedToAddr("10.0.0.4"), "花子"},
};

SendArguments To(std::vector<std::string> to, bool all = false) {
    SendArguments args;
    args.to = std::move(to);
    args.all = all;
    return args;
}

// Compared as dotted text, a failure prints readable addresses instead of plain integers.
std::vector<std::string> Dotted(const std::vector<std::uint32_t>& addrs) {
    std::vector<std::string> out;
    for (const std::uint32_t a : addrs) out.push_back(AddrToDotted(a));
    return out;
}

TEST(ResolveRecipients, NamesAndAddressesInTheOrderGivenEachOnce) {
    const ResolvedRecipients r =
        ResolveRecipients(To({"jiro", "10.0.0.99", "花子", "10.0.0.2", "jiro"}), kList, kOwn);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(Dotted(r.addrs), (std::vector<std::string>{"10.0.0.2", "10.0.0.99", "10.0.0.4"}));
}

TEST(ResolveRecipients, AllIsEveryoneButThisHostInListOrder) {
    const ResolvedRecipients r = ResolveRecipients(To({}, true), kList, kOwn);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(Dotted(r.addrs), (std::vector<std::string>{"10.0.0.9", "10.0.0.3", "10.0.0.2",
                                                         "10.0.0.7", "10.0.0.4"}));
    // Named as well, this host is addressed like any other (its copy comes back).
    const ResolvedRecipients self = ResolveRecipients(To({"taro"}, true), kList, kOwn);
    EXPECT_EQ(Dotted(self.addrs), (std::vector<std::string>{"10.0.0.5", "10.0.0.9", "10.0.0.3",
                                                            "10.0.0.2", "10.0.0.7", "10.0.0.4"}));
}

// One bad name voids the whole send: "hana" resolves and "all" is set, yet no address is returned,
// so a caller cannot send to a part of the recipients.
TEST(ResolveRecipients, NameOfSeveralListsThemAndSendsToNobody) {
    const ResolvedRecipients r = ResolveRecipients(To({"hana", "ken"}, true), kList, kOwn);
    EXPECT_TRUE(r.addrs.empty());
    EXPECT_NE(r.error.find("2 participants are named 'ken'"), std::string::npos) << r.error;
    EXPECT_NE(r.error.find("ken (10.0.0.3), ken (10.0.0.7)"), std::string::npos) << r.error;
}

TEST(ResolveRecipients, UnknownNameListsEveryParticipant) {
    // Names match exactly: no case folding, no prefixes.
    for (const char* name : {"Hana", "han", "nobody"}) {
        // "jiro" comes first and is valid, which shows that an address already found is discarded
        // when a later name fails.
        const ResolvedRecipients r = ResolveRecipients(To({"jiro", name}), kList, kOwn);
        EXPECT_TRUE(r.addrs.empty()) << name;
        EXPECT_NE(r.error.find(std::string("no participant is named '") + name + "'"),
                  std::string::npos)
            << r.error;
        EXPECT_NE(r.error.find("hana (10.0.0.9), taro (10.0.0.5), ken (10.0.0.3), jiro "
                               "(10.0.0.2), ken (10.0.0.7), 花子 (10.0.0.4)"),
                  std::string::npos)
            << r.error;
    }
}

TEST(ResolveRecipients, EmptyListNamesNobodyButAddressesStillWork) {
    const ResolvedRecipients byName = ResolveRecipients(To({"hana"}), {}, kOwn);
    EXPECT_NE(byName.error.find("iplist.txt lists nobody"), std::string::npos) << byName.error;
    // The only participant is this host, which "all" leaves out, so nobody remains and that is an
    // error. With an explicit address, as in the next call, an "all" that adds nobody is accepted.
    const ResolvedRecipients all = ResolveRecipients(To({}, true), {{kOwn, "taro"}}, kOwn);
    EXPECT_NE(all.error.find("--all"), std::string::npos) << all.error;
    const ResolvedRecipients byAddr = ResolveRecipients(To({"10.0.0.9"}, true), {}, kOwn);
    EXPECT_EQ(byAddr.error, "");
    EXPECT_EQ(Dotted(byAddr.addrs), std::vector<std::string>{"10.0.0.9"});
}

}  // namespace
}  // namespace zorva
