// The conversion at the wire: any bytes into the code page 932 and UTF-8 conversions and
// through a node's reading and writing of names, messages and participant lists. Never a
// crash; a field sent is never longer than the wire takes (63-byte names, 25-byte packet
// texts) and always valid in its encoding; what is read is UTF-8 unless it was kept as
// it came; reading never moves a line end, so no record or list entry changes its framing.
//
// Input: one byte of flags, then the bytes.
//   bit 0  the sending peer is already known to speak code page 932
//   bit 1  the master is already known to speak code page 932
//   bit 2  the setting is "cp932" (else "auto")
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzFolder.h"
#include "app/TextEncoding.h"
#include "app/Utf8.h"
#include "net/NodeContext.h"
#include "net/WireText.h"
#include "net/packet/PeerNode.h"
#include "net/packet/WirePacket.h"
#include "store/PeerListFile.h"
#include "store/TextFile.h"

namespace {

using namespace zorva;

constexpr std::uint32_t kLocal = 0x0A090A0A;  // 10.9.10.10
constexpr std::uint32_t kMask = 0xFFFFFF00;
constexpr std::uint32_t kMaster = 0x0A090A14;
constexpr std::uint32_t kPeer = 0x0A090A1E;

void Check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

std::size_t Count(std::string_view text, char c) {
    std::size_t n = 0;
    for (char x : text) n += x == c ? 1 : 0;
    return n;
}

bool ValidCp932(std::string_view bytes) {
    return Cp932ToUtf8(bytes).has_value();
}

// What is sent for `text` with a limit: within it, valid, and the start of the whole.
void CheckSent(std::string_view text, std::size_t limit) {
    const std::string whole = Utf8ToCp932(text);
    Check(ValidCp932(whole));
    const std::string cp932 = EncodeForWire(text, WireEncoding::Cp932, limit);
    Check(cp932.size() <= limit && ValidCp932(cp932) && whole.compare(0, cp932.size(), cp932) == 0);
    const std::string utf8 = EncodeForWire(text, WireEncoding::Utf8, limit);
    Check(utf8.size() <= limit && text.substr(0, utf8.size()) == utf8);
    Check(WireLength(text.substr(0, PrefixFittingWire(text, WireEncoding::Cp932, limit)),
                     WireEncoding::Cp932) <= limit);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::uint8_t flags = data[0];
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);

    // The conversions themselves.
    CheckSent(bytes, kUserNameMax);
    CheckSent(bytes, kPacketTextMax);
    if (const auto utf8 = Cp932ToUtf8(bytes)) {
        Check(IsValidUtf8(*utf8));
        Check(Cp932ToUtf8(Utf8ToCp932(*utf8)) == utf8);  // every character comes back
    }
    for (const bool prefer : {false, true}) {
        const ReadText read = ReadWireText(bytes, prefer);
        Check(read.as == ReadAs::Raw ? read.text == bytes : IsValidUtf8(read.text));
        Check(Count(read.text, '\n') == Count(bytes, '\n'));
    }

    // Through a node: every input starts from the same memory.
    static PeerNode node;
    static NodeContext* ctx = [] {
        auto* c = new NodeContext(node, fuzzing::FuzzFolder("zorva-fuzz-wire-text"));
        c->rejoinMaster = [](NodeContext&) {};
        c->askUserName = [](NodeContext&, std::uint32_t) { return std::optional<std::string>(); };
        return c;
    }();
    ResetNode(node);
    node.dwLocalAddr = kLocal;
    node.dwLocalMask = kMask;
    node.dwMasterAddr = kMaster;
    node.SetUserName("hana");
    ctx->encodings.SetMode((flags & 4) != 0 ? EncodingMode::Cp932 : EncodingMode::Auto);
    ctx->encodings.Clear();
    if ((flags & 1) != 0) ctx->encodings.Remember(kPeer, WireEncoding::Cp932);
    if ((flags & 2) != 0) ctx->encodings.Remember(kMaster, WireEncoding::Cp932);

    const std::string name = NameFromPeer(*ctx, kPeer, bytes);
    Check(name.find_first_of("\r\n") == std::string::npos && name.size() <= kUserNameKeptMax);
    Check(TextToPeer(*ctx, kPeer, name, kUserNameMax).size() <= kUserNameMax);
    node.SetUserName(name, WireEncoding::Cp932);
    Check(TextToPeer(*ctx, kMaster, node.UserName(), kUserNameMax).size() <= kUserNameMax);

    const std::string message = TextFromPeer(*ctx, kPeer, bytes);
    Check(Count(message, '\n') == Count(bytes, '\n'));

    std::vector<std::uint32_t> ask;
    const std::string list = ListFromMaster(*ctx, kMaster, bytes, &ask);
    const auto before = ParsePeerList(bytes);
    const auto after = ParsePeerList(list);
    Check(Count(list, '\n') == Count(bytes, '\n') && before.size() == after.size());
    PeerTable table;
    for (std::size_t i = 0; i < before.size(); ++i) {
        Check(before[i].addr == after[i].addr);
        table[PeerKey(after[i].addr)] = SingleLineField(after[i].name);
    }
    for (const std::uint32_t peer : ask) {
        bool listed = false;
        for (const auto& e : before) listed = listed || e.addr == peer;
        Check(listed && peer != kMaster && peer != kLocal);
    }
    // The list the master sends a code page 932 peer: the same entries.
    ctx->encodings.Remember(kPeer, WireEncoding::Cp932);
    const auto sent = ParsePeerList(ListTextFor(*ctx, table, kPeer));
    Check(sent.size() == table.size());
    return 0;
}
