#pragma once

// The small decisions of the TCP session server, kept apart so they can be checked alone.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorva {

// Bodies longer than this are refused before anything is allocated.
inline constexpr std::int32_t kMaxBodyLength = 16 * 1024 * 1024;

enum class SessionCommand { InNet, NewList, TextMes, GetUserName, RetUserName };

// The command a packet's command field names: the first keyword, in the order "innet",
// "newlist", "textmes", "getusername", "retusername", that the field begins with.
std::optional<SessionCommand> MatchSessionCommand(std::string_view field);

// The packet's circle must begin with the node's circle (an empty one accepts all).
bool CircleAccepted(std::string_view packetCircle, std::string_view nodeCircle);

// An announced body length that may be read: 0 up to kMaxBodyLength.
bool BodyLengthAcceptable(std::int32_t length);

// The text of a body: the bytes before its first NUL.
std::string_view BodyText(std::string_view body);

// A user name as the peer table keeps it: the body's text, cut to 63 bytes at a character
// boundary, with CR and LF turned into blanks so that no name can break the two-line
// entries of the participant list.
std::string PeerNameFromBody(std::string_view body);

// The one event line of a received "textmes": "message received from NAME", and for a body
// of several records " (+N more records)" after it, so that a body of millions of records
// costs one line.
std::string ReceivedMessageEvent(std::string_view firstSender, std::size_t records);

}  // namespace zorva
