#include "net/WireText.h"

#include <algorithm>
#include <optional>

#include "app/Utf8.h"
#include "net/AddressText.h"
#include "net/ClientOps.h"
#include "net/NodeContext.h"
#include "net/SessionRules.h"
#include "net/UdpResponder.h"
#include "store/PeerListFile.h"
#include "store/TextFile.h"

namespace zorva {

namespace {

bool IsOwnHost(const NodeContext& ctx, std::uint32_t addr) {
    return IsOwnHostSource(addr, ctx.node.dwLocalAddr);
}

bool NoConversion(const NodeContext& ctx, std::uint32_t peer) {
    return ctx.encodings.Mode() == EncodingMode::Utf8 || IsOwnHost(ctx, peer);
}

// What follows a change of what is sent to `peer`: the file for `zorva send`, and a new
// join when the peer is this node's master, so that its table holds the name as it reads.
void Changed(NodeContext& ctx, std::uint32_t peer) {
    ctx.encodings.Save(ctx.dir);
    PeerNode& node = ctx.node;
    if (peer != node.dwMasterAddr || node.bMaster != 0 || ctx.stop.IsRaised()) {
        return;
    }
    RejoinMaster(ctx);
}

ReadText ReadFrom(NodeContext& ctx, std::uint32_t from, std::string_view bytes) {
    if (NoConversion(ctx, from)) {
        return {std::string(bytes), ReadAs::Raw};
    }
    ReadText read = ReadWireText(bytes, ctx.encodings.PrefersCp932(from));
    if (ctx.encodings.Learn(from, read.as)) {
        Changed(ctx, from);
    }
    return read;
}

std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        end = end == std::string_view::npos ? text.size() : end;
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return lines;
}

}  // namespace

std::string TextFromPeer(NodeContext& ctx, std::uint32_t from, std::string_view bytes) {
    return ReadFrom(ctx, from, bytes).text;
}

std::string NameFromPeer(NodeContext& ctx, std::uint32_t from, std::string_view body) {
    std::string_view raw = BodyText(body);
    if (NoConversion(ctx, from)) {
        return PeerNameFromBody(raw);
    }
    // The wire's limit is on the bytes as they came: cut them in their own encoding.
    const ReadText whole = ReadWireText(raw, ctx.encodings.PrefersCp932(from));
    raw = raw.substr(0, whole.as == ReadAs::Cp932 ? Cp932PrefixLength(raw, kUserNameMax)
                                                  : Utf8PrefixLength(raw, kUserNameMax));
    return SingleLineField(ReadFrom(ctx, from, raw).text);
}

std::string ListFromMaster(NodeContext& ctx, std::uint32_t master, std::string_view text,
                           std::vector<std::uint32_t>* askNames) {
    std::vector<std::uint32_t> listed;
    for (const PeerEntry& entry : ParsePeerList(text)) {
        listed.push_back(entry.addr);
    }
    if (ctx.encodings.KeepOnly(listed)) {
        ctx.encodings.Save(ctx.dir);
    }
    if (NoConversion(ctx, master)) {
        return std::string(text);
    }
    const std::uint32_t self = ctx.node.dwLocalAddr;
    const bool cp932Mode = ctx.encodings.Mode() == EncodingMode::Cp932;
    const bool masterCp932 = ctx.encodings.PrefersCp932(master);
    // This node's own name as its first join (before the master was known) sent it.
    const std::string ownUtf8Name =
        EncodeForWire(ctx.node.UserName(), WireEncoding::Utf8, kUserNameMax);

    const std::vector<std::string_view> lines = SplitLines(text);
    std::string out;
    out.reserve(text.size() + text.size() / 2);
    bool sawCp932 = false;
    std::optional<ReadAs> masterName;
    std::vector<std::uint32_t> hints;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        if (i % 2 == 1) {
            const std::uint32_t addr = DecimalToAddr(lines[i - 1]);
            // A master that converts nothing passes each name on as its owner sent it:
            // read the names of known code page 932 peers (and its own) as such first.
            bool prefer = cp932Mode;
            if (!prefer && masterCp932) {
                prefer = addr == master ||
                         (addr == self ? line != ownUtf8Name
                                       : ctx.encodings.Known(addr) == WireEncoding::Cp932);
            }
            const ReadText read = ReadWireText(line, prefer);
            if (read.as == ReadAs::Cp932) {
                sawCp932 = true;
                if (addr != master && !IsOwnHost(ctx, addr) && addr != 0 &&
                    ctx.encodings.NoteHint(addr)) {
                    hints.push_back(addr);
                }
            }
            if (addr == master) {
                masterName = read.as;
            }
            out += read.text;
        } else {
            out += line;
        }
        if (i + 1 < lines.size() || (!text.empty() && text.back() == '\n')) {
            out += '\n';
        }
    }
    // This program sends a list in one encoding, the recipient's: a name in code page
    // 932 means the master speaks it (or takes this node for a peer that does).
    bool changed = false;
    if (sawCp932) {
        changed = ctx.encodings.Remember(master, WireEncoding::Cp932);
    } else if (masterName == ReadAs::Utf8) {
        changed = ctx.encodings.Remember(master, WireEncoding::Utf8);
    }
    if (changed) {
        Changed(ctx, master);
    }
    if (askNames != nullptr) {
        askNames->insert(askNames->end(), hints.begin(), hints.end());
    }
    return out;
}

std::string NameMessage(const NodeContext& ctx, std::uint32_t to, const WireBytes& head) {
    std::string message(kWirePacketSize + kUserNameField, '\0');
    std::copy(head.begin(), head.end(), message.begin());
    const std::string name = TextToPeer(ctx, to, ctx.node.UserName(), kUserNameMax);
    std::copy(name.begin(), name.end(), message.begin() + kWirePacketSize);
    return message;
}

WireEncoding EncodingForPeer(const NodeContext& ctx, std::uint32_t to) {
    if (IsOwnHost(ctx, to)) {
        return WireEncoding::Utf8;
    }
    return ctx.encodings.SendEncoding(to);
}

std::string TextToPeer(const NodeContext& ctx, std::uint32_t to, std::string_view text,
                       std::size_t maxBytes) {
    return EncodeForWire(text, EncodingForPeer(ctx, to), maxBytes);
}

std::string ListTextFor(const NodeContext& ctx, const PeerTable& peers, std::uint32_t to) {
    if (EncodingForPeer(ctx, to) == WireEncoding::Utf8) {
        return BuildPeerListText(peers);
    }
    PeerTable converted;
    for (const auto& [key, name] : peers) {
        converted[key] = Utf8ToCp932(name);
    }
    return BuildPeerListText(converted);
}

void AskNames(NodeContext& ctx, const std::vector<std::uint32_t>& peers) {
    const std::uint32_t mask = ctx.node.dwLocalMask;
    const std::uint32_t segment = ctx.node.dwLocalAddr & mask;
    for (const std::uint32_t peer : peers) {
        if (ctx.stop.IsRaised()) {
            return;
        }
        // Participants live on this segment; a list naming others makes no connection.
        if ((peer & mask) != segment || IsOwnHost(ctx, peer)) {
            continue;
        }
        const std::optional<std::string> answer =
            ctx.askUserName ? ctx.askUserName(ctx, peer) : AskUserName(ctx, peer);
        if (answer) {
            NameFromPeer(ctx, peer, *answer);
        }
    }
}

WireEncoding NameEncoding(const NodeContext& ctx) {
    const PeerNode& node = ctx.node;
    if (ctx.encodings.Mode() == EncodingMode::Cp932) {
        return WireEncoding::Cp932;
    }
    if (node.bMaster != 0) {
        return WireEncoding::Utf8;  // it joins itself
    }
    return EncodingForPeer(ctx, node.dwMasterAddr);
}

}  // namespace zorva
