#pragma once

// Whether the host's packet filter drops the circle's traffic: the rules of nftables
// (`nft -j list ruleset`) and of iptables (`iptables-save`) read into one simple model and
// walked, for each port the circle uses, as the filter would walk them. Rules are only
// read, never changed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/PortOwners.h"

namespace zorva {

class StopSignal;

struct FirewallRule {
    std::string where;  // how the user finds the rule, e.g. "rule handle 6"
    // The transports the rule can match (both when it does not say).
    bool udp = true;
    bool tcp = true;
    // Destination ports it is limited to (inclusive ranges), if it names any.
    std::optional<std::vector<std::pair<std::uint16_t, std::uint16_t>>> dports;
    bool dportsNegated = false;
    // Conditions this program does not judge (addresses, interfaces, connection state...):
    // the rule may or may not apply to the circle's packets.
    bool otherConditions = false;
    enum class Verdict { None, Accept, Drop, Jump, Return } verdict = Verdict::None;
    std::string target;  // Jump
};

struct FirewallChain {
    std::string scope;  // "nftables table inet filter", "iptables table filter"
    std::string name;
    std::string hook;  // "input", "output", "prerouting", "ingress"; empty for a regular chain
    bool policyDrop = false;
    std::vector<FirewallRule> rules;
};

struct FirewallRuleset {
    std::vector<FirewallChain> chains;
};

// Nothing when the text is not nftables' JSON output.
std::optional<FirewallRuleset> ParseNftJson(std::string_view json);
FirewallRuleset ParseIptablesSave(std::string_view text);

struct CirclePort {
    Transport transport;
    std::uint16_t port;
};

// UDP 8888, 8889, 9888 and TCP 8888.
std::vector<CirclePort> CirclePorts();

struct FirewallVerdict {
    bool certain = false;            // false: only under conditions the rule names
    std::string where;               // "nftables table inet filter, chain input, rule handle 6"
    bool byPolicy = false;           // the chain's policy, no rule
    std::string direction;           // "incoming" or "outgoing"
    std::vector<std::string> ports;  // "UDP 8888", ...
    std::string text;                // all of it in one line
};

// What the rules do to the circle's packets; empty when they let everything through.
std::vector<FirewallVerdict> JudgeRuleset(const FirewallRuleset& rules);

// The rules of this host's filters, as far as they can be read, and what stood in the way
// of reading them ("nft: cannot read the rules (it needs root)").
struct FirewallReading {
    std::vector<FirewallVerdict> verdicts;
    std::vector<std::string> sourcesRead;  // "nftables", "iptables"
    std::vector<std::string> unreadable;
};
FirewallReading ReadFirewall();

}  // namespace zorva
