/*
 * Stateless checks and text cuts on what a peer sent, touching no socket and no node. A packet is
 * judged first, by its circle, its command and its announced length; a body that was let in is
 * then cut to its text or to a name.
 */
#include "net/SessionRules.h"

#include <algorithm>

#include "app/Utf8.h"
#include "net/packet/PeerNode.h"
#include "net/packet/WirePacket.h"

namespace zorva {

std::optional<SessionCommand> MatchSessionCommand(std::string_view field) {
    struct Keyword {
        std::string_view text;
        SessionCommand command;
    };
    static constexpr Keyword kKeywords[] = {
        {cmd::kInNet, SessionCommand::InNet},
        {cmd::kNewList, SessionCommand::NewList},
        {cmd::kTextMes, SessionCommand::TextMes},
        {cmd::kGetUserName, SessionCommand::GetUserName},
        {cmd::kRetUserName, SessionCommand::RetUserName},
    };
    // Only the start of the field counts: "innetXY" still gives InNet, while "inn" matches
    // nothing.
    for (const Keyword& k : kKeywords) {
        if (field.substr(0, k.text.size()) == k.text) {
            return k.command;
        }
    }
    return std::nullopt;
}

bool CircleAccepted(std::string_view packetCircle, std::string_view nodeCircle) {
    return packetCircle.substr(0, nodeCircle.size()) == nodeCircle;
}

bool BodyLengthAcceptable(std::int32_t length) {
    // ReadBody casts the length to size_t after this check, where -1 would become a huge size.
    return length >= 0 && length <= kMaxBodyLength;
}

std::string_view BodyText(std::string_view body) {
    return body.substr(0, std::min(body.find('\0'), body.size()));
}

std::string PeerNameFromBody(std::string_view body) {
    std::string name = CutUtf8(BodyText(body), kUserNameMax);
    std::replace(name.begin(), name.end(), '\r', ' ');
    std::replace(name.begin(), name.end(), '\n', ' ');
    return name;
}

std::string ReceivedMessageEvent(std::string_view firstSender, std::size_t records) {
    std::string line = "message received from ";
    line += firstSender;
    // Three records add " (+2 more records)"; one adds nothing.
    if (records > 1) {
        line += " (+" + std::to_string(records - 1) + " more records)";
    }
    return line;
}

}  // namespace zorva
