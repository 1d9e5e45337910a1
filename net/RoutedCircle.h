#pragma once

// One circle across routed segments. Broadcasts stay on their segment, so hosts on other
// segments are named in the key "peers" (or $ZORVA_PEERS for one run), and the node also
// speaks to them, and to the participants behind them, by unicast. With nothing listed and
// every participant on the node's own segment, nothing here sends anything.
//
// All of it fits the existing packets:
// - Looking for a master (the search, a master's look for other masters), the node also
//   sends "master?" by unicast to its contacts (RoutedContacts).
// - A node that is not master and is asked "master?" by unicast, from another segment or
//   while its own master is on another segment, answers "iammaster" with the address of
//   its master in dwSenderAddr. Every receiver identifies a sender by the datagram's
//   source and ignores dwSenderAddr, and only a node that asked by unicast reads the
//   field as "the master is there". Peers that follow the circle's rules literally ask
//   "master?" only by broadcast on their own segment, so they never get such an answer.
// - A master's announcements ("newmaster") also go by unicast to its contacts, so that
//   they cross the router. A node that follows a master of its own segment passes over an
//   announcement from another segment: its master settles with the other one (the merge
//   of two masters), and the master's followers find the new one through their master
//   check, which the old master answers with a pointer.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/packet/WirePacket.h"

namespace zorva {

class NodeContext;
class Socket;

// IPv4 addresses in dotted form, separated by commas or blanks. Words that are no address
// are left out and, when `rejected` is given, added to it. Repeats are dropped.
std::vector<std::uint32_t> ParsePeerAddresses(std::string_view text,
                                              std::vector<std::string>* rejected = nullptr);

// $ZORVA_PEERS when set and not empty, else the key "peers" of Zorva.ini.
std::string PeersSetting();

// Whether `addr` lies on the segment of localAddr/localMask (always, with mask 0).
bool OnOwnSegment(std::uint32_t addr, std::uint32_t localAddr, std::uint32_t localMask);

// Whether a datagram that arrived for `destination` was sent to this host alone, not to a
// broadcast (or multicast) address.
bool IsUnicastDestination(std::uint32_t destination, std::uint32_t localAddr,
                          std::uint32_t localMask);

// The master an "iammaster" names that came from `source` in answer to a unicast
// question: the address in its sender field when that names another host, else `source`.
std::uint32_t MasterNamedByAnswer(std::uint32_t source, const WirePacket& answer);

// The master this node points a "master?" from `asker` to, if it answers with a pointer:
// it is not master, the question came by unicast, the asker or the node's own master is on
// another segment, and it follows a master that is neither itself nor the asker.
std::optional<std::uint32_t> MasterToPointTo(const NodeContext& ctx, std::uint32_t asker,
                                             std::uint32_t destination);

// Sends the pointer: "iammaster" to asker:9888 with `master` in dwSenderAddr.
void AnswerWithMaster(const NodeContext& ctx, std::uint32_t master, std::uint32_t asker);

// Whether the responder passes over a "newmaster" from `announcer`: it comes from another
// segment while this node follows a master of its own segment.
bool PassesOverAnnouncement(const NodeContext& ctx, std::uint32_t announcer);

// The node's listed hosts and the masters it has lately been pointed to (shared between
// the responder, the search and the watchdogs).
class RoutedCircle {
  public:
    void SetListed(std::vector<std::uint32_t> listed);
    std::vector<std::uint32_t> Listed() const;

    // A master learned from an answer; the few newest are kept.
    void NotePointedMaster(std::uint32_t master);
    std::vector<std::uint32_t> PointedMasters() const;

  private:
    mutable std::mutex mutex_;
    std::vector<std::uint32_t> listed_;
    std::vector<std::uint32_t> pointed_;  // newest first
};

// Who hears the node's unicast questions and announcements: the listed hosts, the
// participants on other segments (in the node's table and in its iplist.txt), its master
// when that is on another segment, and the masters it has lately been pointed to; never
// the node itself. Empty on a plain segment with nothing listed.
std::vector<std::uint32_t> RoutedContacts(const NodeContext& ctx);

// Sends one packet to port 8888 of each address.
void SendToEach(const Socket& socket, const std::vector<std::uint32_t>& addrs,
                const WireBytes& wire);

}  // namespace zorva
