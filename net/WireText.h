#pragma once

// The conversion step at the wire: every text a peer sends is read into UTF-8 here, and
// every text for a peer is written here in the encoding that peer reads (PeerEncodings).
// Texts from and to this host itself are never converted.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/TextEncoding.h"
#include "net/packet/PeerNode.h"
#include "net/packet/WirePacket.h"

namespace zorva {

class NodeContext;

// Text that `from` sent (a message body), as UTF-8; learns what `from` speaks.
std::string TextFromPeer(NodeContext& ctx, std::uint32_t from, std::string_view bytes);

// A user name that `from` sent (a join, a rename, the answer to "getusername"), from its
// body: the text before the NUL, at most 63 bytes of it as it came (cut at a character
// boundary of its encoding), line ends turned into blanks, as UTF-8. Learns like
// TextFromPeer.
std::string NameFromPeer(NodeContext& ctx, std::uint32_t from, std::string_view body);

// The participant list text that the master sent, as UTF-8, each name read by itself (a
// master that converts nothing passes on every name as its owner sent it). A name in code
// page 932 marks the master as speaking it. Peers whose names came in code page 932 and
// whose encoding is not known are put into `askNames`, to be asked for their names
// (AskNames) once the list is stored. Peers no longer in the list are forgotten.
std::string ListFromMaster(NodeContext& ctx, std::uint32_t master, std::string_view text,
                           std::vector<std::uint32_t>* askNames);

// What is sent to `to` for the UTF-8 `text`: in its encoding, at most `maxBytes` long,
// cut at a character boundary of that encoding.
std::string TextToPeer(const NodeContext& ctx, std::uint32_t to, std::string_view text,
                       std::size_t maxBytes = kNoByteLimit);
WireEncoding EncodingForPeer(const NodeContext& ctx, std::uint32_t to);

// The packet `head` followed by this node's user name as `to` reads it, in the name field
// (cut at a character boundary, padded with NULs): "innet" and the user name answer.
std::string NameMessage(const NodeContext& ctx, std::uint32_t to, const WireBytes& head);

// The participant list text of `peers` as `to` reads it.
std::string ListTextFor(const NodeContext& ctx, const PeerTable& peers, std::uint32_t to);

// Asks each peer for its name ("getusername") and learns from the answer.
void AskNames(NodeContext& ctx, const std::vector<std::uint32_t>& peers);

// The encoding this node's own name goes to the master in: code page 932 under
// "cp932", or under "auto" while the master (another node) is remembered so.
WireEncoding NameEncoding(const NodeContext& ctx);

}  // namespace zorva
