// Which peers speak code page 932: what is learned from what each one sends, how each one
// is written to, how a participant list is read and sent, and the file that tells
// `zorva send` what the node knows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestFolder.h"
#include "net/AddressText.h"
#include "net/NodeContext.h"
#include "net/PeerEncodings.h"
#include "net/WireText.h"
#include "net/packet/PeerNode.h"
#include "store/PeerListFile.h"

namespace zorva {
namespace {

// Checks the table of per-peer text encodings twice: alone, through its learn, remember, forget
// and save calls, and then inside a NodeContext, where the conversion functions read and update
// it. Incoming text is turned into UTF-8, what its bytes showed is recorded under the sender's
// address, and later writes to that address follow the record. Steps within a test build on one
// another, because the table, the folder and the rejoin counter keep their state until the test
// ends.
const std::string kHanakoUtf8 = "\xE8\x8A\xB1\xE5\xAD\x90";  // 花子
const std::string kHanakoCp932 = "\x89\xD4\x8E\x71";
const std::string kTaroUtf8 = "\xE5\xA4\xAA\xE9\x83\x8E";  // 太郎
const std::string kTaroCp932 = "\x91\xBE\x98\x59";
const std::string kJiroUtf8 = "\xE6\xAC\xA1\xE9\x83\x8E";  // 次郎
const std::string kJiroCp932 = "\x8E\x9F\x98\x59";

const std::uint32_t kLocal = DottedToAddr("10.9.0.10");
const std::uint32_t kMaster = DottedToAddr("10.9.0.20");
const std::uint32_t kPeer = DottedToAddr("10.9.0.30");
const std::uint32_t kOurs = DottedToAddr("10.9.0.40");

TEST(PeerEncodings, ModesAndWhatIsLearned) {
    struct Case {
        const char* what;
        EncodingMode mode;
        std::vector<ReadAs> reads;  // in order, from kPeer
        WireEncoding sends;
        // True when the last read moved the encoding used for sending. Learning UTF-8 about a peer
        // that was written to in UTF-8 anyway is no change, and under a forced mode the reads here
        // change nothing either.
        bool lastChanged;
    } cases[] = {
        {"nothing heard", EncodingMode::Auto, {}, WireEncoding::Utf8, false},
        {"ASCII tells nothing", EncodingMode::Auto, {ReadAs::Ascii}, WireEncoding::Utf8, false},
        {"UTF-8 is remembered, sending stays",
         EncodingMode::Auto,
         {ReadAs::Utf8},
         WireEncoding::Utf8,
         false},
        {"code page 932", EncodingMode::Auto, {ReadAs::Cp932}, WireEncoding::Cp932, true},
        {"again changes nothing",
         EncodingMode::Auto,
         {ReadAs::Cp932, ReadAs::Cp932},
         WireEncoding::Cp932,
         false},
        {"ASCII keeps it",
         EncodingMode::Auto,
         {ReadAs::Cp932, ReadAs::Ascii},
         WireEncoding::Cp932,
         false},
        {"bytes of neither keep it",
         EncodingMode::Auto,
         {ReadAs::Cp932, ReadAs::Raw},
         WireEncoding::Cp932,
         false},
        {"UTF-8 later turns it back",
         EncodingMode::Auto,
         {ReadAs::Cp932, ReadAs::Utf8},
         WireEncoding::Utf8,
         true},
        {"cp932: every peer", EncodingMode::Cp932, {ReadAs::Utf8}, WireEncoding::Cp932, false},
        {"utf-8: never", EncodingMode::Utf8, {ReadAs::Cp932}, WireEncoding::Utf8, false},
    };
    for (const Case& c : cases) {
        PeerEncodings e;
        e.SetMode(c.mode);
        bool changed = false;
        // Only the last result survives the loop. With Cp932 read twice, the first call returns
        // true and the second overwrites it with false; an empty list leaves the initial false.
        for (const ReadAs as : c.reads) changed = e.Learn(kPeer, as);
        EXPECT_EQ(e.SendEncoding(kPeer), c.sends) << c.what;
        EXPECT_EQ(changed, c.lastChanged) << c.what;
        // kOurs was not heard from, so it gets the default of the mode. A lesson stored under the
        // wrong address would show up here.
        EXPECT_EQ(e.SendEncoding(kOurs),
                  c.mode == EncodingMode::Cp932 ? WireEncoding::Cp932 : WireEncoding::Utf8)
            << c.what << ": another peer";
    }
}

// An unknown or empty word gives nullopt instead of falling back to a mode, so a caller can tell a
// bad setting from "auto".
TEST(PeerEncodings, SettingWords) {
    EXPECT_EQ(ParseEncodingMode("auto"), EncodingMode::Auto);
    EXPECT_EQ(ParseEncodingMode("UTF-8"), EncodingMode::Utf8);
    EXPECT_EQ(ParseEncodingMode("cp932"), EncodingMode::Cp932);
    EXPECT_EQ(ParseEncodingMode("sjis"), std::nullopt);
    EXPECT_EQ(ParseEncodingMode(""), std::nullopt);
    // The names written for the modes must parse back to the same modes, so a name and its parser
    // have to change together.
    for (const EncodingMode m : {EncodingMode::Auto, EncodingMode::Utf8, EncodingMode::Cp932}) {
        EXPECT_EQ(ParseEncodingMode(EncodingModeName(m)), m);
    }
}

TEST(PeerEncodings, TheMemoryLastsWhileThePeerIsListed) {
    PeerEncodings e;
    e.Remember(kPeer, WireEncoding::Cp932);
    e.Remember(kOurs, WireEncoding::Utf8);
    // The result tells whether sending changed, not whether an entry was dropped: without its
    // entry kOurs is still written to in UTF-8, the default. Dropping kPeer below returns true,
    // since its writes go from code page 932 back to UTF-8.
    EXPECT_FALSE(e.KeepOnly({kPeer, kMaster})) << "only a UTF-8 peer was forgotten";
    EXPECT_EQ(e.Known(kOurs), std::nullopt);
    EXPECT_TRUE(e.KeepOnly({kMaster}));
    EXPECT_EQ(e.SendEncoding(kPeer), WireEncoding::Utf8);

    // A hint is followed up once, and never for a peer already known.
    EXPECT_TRUE(e.NoteHint(kPeer));
    EXPECT_FALSE(e.NoteHint(kPeer));
    e.Remember(kOurs, WireEncoding::Utf8);
    EXPECT_FALSE(e.NoteHint(kOurs));
    // An empty list clears the marks of followed-up hints as well as the encodings. If the mark on
    // kPeer stayed, the next NoteHint would return false.
    e.KeepOnly({});
    EXPECT_TRUE(e.NoteHint(kPeer)) << "forgotten with the list, asked again when listed again";
}

TEST(PeerEncodings, FileForTheSendCommand) {
    testing::TempFolder folder;
    PeerEncodings e;
    e.Save(folder.path());
    EXPECT_FALSE(std::filesystem::exists(folder / "peer-encodings.txt")) << "none remembered";
    e.Remember(kPeer, WireEncoding::Cp932);
    e.Remember(kMaster, WireEncoding::Cp932);
    e.Remember(kOurs, WireEncoding::Utf8);
    e.Save(folder.path());
    // Only the code page 932 peers are written. kOurs is left out because UTF-8 is what a reader
    // assumes for an address it does not find, and .20 precedes .30 although kPeer was remembered
    // first.
    EXPECT_EQ(folder.Read("peer-encodings.txt"), "10.9.0.20 cp932\r\n10.9.0.30 cp932\r\n");

    PeerEncodings loaded;
    loaded.Load(folder.path());
    EXPECT_EQ(loaded.SendEncoding(kPeer), WireEncoding::Cp932);
    EXPECT_EQ(loaded.SendEncoding(kMaster), WireEncoding::Cp932);
    EXPECT_EQ(loaded.SendEncoding(kOurs), WireEncoding::Utf8);

    // With no code page 932 peer left, Save removes the file written before; otherwise a later
    // Load would bring forgotten peers back.
    e.KeepOnly({});
    e.Save(folder.path());
    EXPECT_FALSE(std::filesystem::exists(folder / "peer-encodings.txt"));

    // A bad line is skipped by itself and the rest still count: "nonsense" holds no address, 300
    // is above the 255 an address part can hold, and the utf-8 line names no code page 932 peer.
    // Case does not matter in the encoding word, and both LF and CR LF end a line, so two of the
    // five lines remain.
    EXPECT_EQ(ParseRememberedPeers("10.0.0.1 cp932\nnonsense\n10.0.0.300 cp932\n"
                                   "10.0.0.2 utf-8\n10.0.0.3 CP932\r\n"),
              (std::vector<std::uint32_t>{DottedToAddr("10.0.0.1"), DottedToAddr("10.0.0.3")}));
}

// The conversion step on a node: what it reads, what it writes, and what it learns.
class WireTextTest : public ::testing::Test {
  protected:
    WireTextTest() : ctx_(node_, folder_.path()) {
        ResetNode(node_);
        node_.dwLocalAddr = kLocal;
        node_.dwLocalMask = DottedToAddr("255.255.255.0");
        node_.dwMasterAddr = kMaster;
        node_.SetUserName(kJiroUtf8);
        // The hook only counts, so a test can see that a rejoin was asked for without a master to
        // join.
        ctx_.rejoinMaster = [this](NodeContext&) { ++rejoins_; };
    }

    // Builds the list text: two lines per participant, the address as one decimal number rather
    // than dotted, then the name. Names go in as raw bytes, so one list can mix encodings.
    std::string List(const std::vector<std::pair<std::uint32_t, std::string>>& entries) {
        std::string text;
        for (const auto& [addr, name] : entries) text += std::to_string(addr) + "\n" + name + "\n";
        return text;
    }

    // The order of these members matters: ctx_ is constructed from node_ and the folder's path, so
    // both must be declared before it.
    testing::TempFolder folder_;
    PeerNode node_;
    NodeContext ctx_;
    int rejoins_ = 0;
};

TEST_F(WireTextTest, MessagesAndNamesAreReadIntoUtf8AndTheSenderIsRemembered) {
    EXPECT_EQ(TextFromPeer(ctx_, kPeer, kHanakoCp932 + "<BR>\n"), kHanakoUtf8 + "<BR>\n");
    EXPECT_EQ(ctx_.encodings.SendEncoding(kPeer), WireEncoding::Cp932);
    // The test calls no Save: reading the text both learned the encoding and wrote the file.
    EXPECT_EQ(folder_.Read("peer-encodings.txt"), "10.9.0.30 cp932\r\n");
    EXPECT_EQ(TextToPeer(ctx_, kPeer, kTaroUtf8), kTaroCp932);
    EXPECT_EQ(TextToPeer(ctx_, kOurs, kTaroUtf8), kTaroUtf8);
    EXPECT_EQ(rejoins_, 0) << "not the master";

    // A join name of 64 bytes in code page 932 keeps 63 of them: 31 whole kana.
    std::string field;
    // One kana is the two bytes 82 A0, so 32 of them fill 64 bytes. Of the 63 bytes kept, 62 make
    // 31 kana and the last is half a character, which must be dropped rather than decoded. In
    // UTF-8 the result takes 31 * 3 = 93 bytes, more than the field it came from.
    for (int i = 0; i < 32; ++i) field += "\x82\xA0";
    std::string kana31;
    for (int i = 0; i < 31; ++i) kana31 += "\xE3\x81\x82";
    EXPECT_EQ(NameFromPeer(ctx_, kPeer, field), kana31);
    // The name ends at the first zero byte: 6 bytes of text and 58 of padding make up the 64.
    EXPECT_EQ(NameFromPeer(ctx_, kOurs, kTaroUtf8 + std::string(58, '\0')), kTaroUtf8);
    // CR and LF become a blank each. A line end kept in a name would shift the lines of a
    // participant list, which holds one name per line.
    EXPECT_EQ(NameFromPeer(ctx_, kPeer, kHanakoCp932 + "\r\nx"), kHanakoUtf8 + "  x");

    // Learning that the master speaks code page 932 joins it again, with the name it reads.
    TextFromPeer(ctx_, kMaster, kHanakoCp932);
    EXPECT_EQ(rejoins_, 1);
    EXPECT_EQ(NameEncoding(ctx_), WireEncoding::Cp932);
}

TEST_F(WireTextTest, OwnHostAndUtf8ModeAreNeverConverted) {
    EXPECT_EQ(TextFromPeer(ctx_, kLocal, kHanakoCp932), kHanakoCp932);
    EXPECT_EQ(TextFromPeer(ctx_, DottedToAddr("127.0.0.1"), kHanakoCp932), kHanakoCp932);
    EXPECT_EQ(ctx_.encodings.Cp932Peers(), std::vector<std::uint32_t>{});
    // The forced mode reaches kOurs, which was not heard from, but still spares this host's own
    // address.
    ctx_.encodings.SetMode(EncodingMode::Cp932);
    EXPECT_EQ(TextToPeer(ctx_, kLocal, kHanakoUtf8), kHanakoUtf8);
    EXPECT_EQ(TextToPeer(ctx_, kOurs, kHanakoUtf8), kHanakoCp932);
    ctx_.encodings.SetMode(EncodingMode::Utf8);
    EXPECT_EQ(TextFromPeer(ctx_, kPeer, kHanakoCp932), kHanakoCp932) << "kept as it came";
    EXPECT_EQ(TextToPeer(ctx_, kPeer, kHanakoUtf8), kHanakoUtf8);
    const std::string list = List({{kPeer, kHanakoCp932}});
    // The last argument may be null when the caller does not want the addresses worth asking.
    EXPECT_EQ(ListFromMaster(ctx_, kMaster, list, nullptr), list);
    EXPECT_FALSE(std::filesystem::exists(folder_ / "peer-encodings.txt"));
}

TEST_F(WireTextTest, ListOfAMasterThatConvertsNothing) {
    // An older master passes every name on as its owner sent it: its own and another
    // older peer's in code page 932, this node's first join in UTF-8, a node of ours that
    // already sends it code page 932, and an ASCII name.
    const std::string list = List({{kMaster, kHanakoCp932},
                                   {kLocal, kJiroUtf8},
                                   {kPeer, kTaroCp932},
                                   {kOurs, kJiroCp932},
                                   {DottedToAddr("10.9.0.50"), "pc50"}});
    ctx_.encodings.Remember(kOurs, WireEncoding::Utf8);  // it said so itself before
    std::vector<std::uint32_t> ask;
    const std::string read = ListFromMaster(ctx_, kMaster, list, &ask);
    EXPECT_EQ(read, List({{kMaster, kHanakoUtf8},
                          {kLocal, kJiroUtf8},
                          {kPeer, kTaroUtf8},
                          {kOurs, kJiroUtf8},
                          {DottedToAddr("10.9.0.50"), "pc50"}}));
    // The master is settled as code page 932 although the list also holds UTF-8: that line is this
    // node's own name, passed on as it was sent, and says nothing about the master.
    EXPECT_EQ(ctx_.encodings.SendEncoding(kMaster), WireEncoding::Cp932);
    EXPECT_EQ(rejoins_, 1) << "the name goes to the master again, as it reads it";
    // The older peer is asked for its name; the node of ours is known to read UTF-8.
    EXPECT_EQ(ask, std::vector<std::uint32_t>{kPeer});
    EXPECT_EQ(ctx_.encodings.SendEncoding(kPeer), WireEncoding::Utf8) << "not yet confirmed";
    EXPECT_EQ(ctx_.encodings.SendEncoding(kOurs), WireEncoding::Utf8);

    // The next list holds this node's name as it now joins; nothing new is learned.
    const std::string again = List({{kMaster, kHanakoCp932}, {kLocal, kJiroCp932}});
    EXPECT_EQ(ListFromMaster(ctx_, kMaster, again, &ask),
              List({{kMaster, kHanakoUtf8}, {kLocal, kJiroUtf8}}));
    // The master was already known as code page 932, so this list changes nothing and must not
    // start another join.
    EXPECT_EQ(rejoins_, 1);
    // The call does not clear the vector; the one entry is still kPeer from the first list.
    EXPECT_EQ(ask.size(), 1u);
    EXPECT_EQ(ctx_.encodings.Known(kOurs), std::nullopt) << "gone from the list, forgotten";
}

TEST_F(WireTextTest, AskedPeersAreLearnedFromTheirAnswers) {
    std::vector<std::uint32_t> asked;
    ctx_.askUserName = [&](NodeContext&, std::uint32_t peer) -> std::optional<std::string> {
        asked.push_back(peer);
        // Both answers are 64-byte fields padded with zeros, 4 + 60 here and 6 + 58 below, so the
        // padding must not count as part of the name.
        if (peer == kPeer) return kTaroCp932 + std::string(60, '\0');  // an older peer
        if (peer == kOurs) return kJiroUtf8 + std::string(58, '\0');   // ours, in UTF-8
        return std::nullopt;
    };
    AskNames(ctx_, {kPeer, kOurs, kLocal, DottedToAddr("10.9.1.30"), DottedToAddr("10.9.0.60")});
    // Never itself, nor an address off this segment.
    EXPECT_EQ(asked, (std::vector<std::uint32_t>{kPeer, kOurs, DottedToAddr("10.9.0.60")}));
    EXPECT_EQ(ctx_.encodings.SendEncoding(kPeer), WireEncoding::Cp932);
    // Known is asked here because SendEncoding gives UTF-8 for an unknown peer too. The peer that
    // did not answer stays unknown and is not taken for a UTF-8 one.
    EXPECT_EQ(ctx_.encodings.Known(kOurs), WireEncoding::Utf8);
    EXPECT_EQ(ctx_.encodings.Known(DottedToAddr("10.9.0.60")), std::nullopt);
}

TEST_F(WireTextTest, UtfListFromAMasterOfOursChangesNothing) {
    const std::string list = List({{kMaster, kHanakoUtf8}, {kLocal, kJiroUtf8}, {kPeer, "pc"}});
    std::vector<std::uint32_t> ask;
    EXPECT_EQ(ListFromMaster(ctx_, kMaster, list, &ask), list);
    EXPECT_TRUE(ask.empty());
    // Learning UTF-8 is recorded, but the name had already gone out in that encoding, so no rejoin
    // follows and no file is written.
    EXPECT_EQ(ctx_.encodings.Known(kMaster), WireEncoding::Utf8);
    EXPECT_EQ(rejoins_, 0);
    EXPECT_FALSE(std::filesystem::exists(folder_ / "peer-encodings.txt"));
}

TEST_F(WireTextTest, EachRecipientGetsTheListInItsEncoding) {
    const PeerTable table{
        {PeerKey(kLocal), kJiroUtf8}, {PeerKey(kPeer), kTaroUtf8}, {PeerKey(kOurs), "caf\xC3\xA9"}};
    ctx_.encodings.Remember(kPeer, WireEncoding::Cp932);
    EXPECT_EQ(ListTextFor(ctx_, table, kOurs), BuildPeerListText(table)) << "byte for byte";
    EXPECT_EQ(ListTextFor(ctx_, table, kLocal), BuildPeerListText(table));
    // The recipient's encoding decides for all names in the list, not the encoding of their
    // owners. The accented letter has no code in code page 932, so its two UTF-8 bytes become one
    // question mark.
    EXPECT_EQ(ListTextFor(ctx_, table, kPeer),
              List({{kLocal, kJiroCp932}, {kPeer, kTaroCp932}, {kOurs, "caf?"}}));
}

}  // namespace
}  // namespace zorva
