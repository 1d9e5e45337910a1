// Reading nftables and iptables rules and walking them for the circle's ports.
#include <gtest/gtest.h>

#include "net/FirewallRules.h"

namespace zorva {
namespace {

// Puts the certainty of a verdict in front of its text, so one comparison of string lists checks
// certainty, wording and order together.
std::vector<std::string> Texts(const std::vector<FirewallVerdict>& verdicts) {
    std::vector<std::string> texts;
    for (const FirewallVerdict& v : verdicts) {
        texts.push_back((v.certain ? "drops: " : "maybe: ") + v.text);
    }
    return texts;
}

// `nft -j list ruleset` of nftables 1.0.6 for:
//   table inet filter {
//     set zports { type inet_service; elements = { 7000, 9888 } }
//     chain input { type filter hook input priority 0; policy accept;
//       ct state established,related accept
//       iifname "lo" accept
//       udp dport 8888 drop
//       tcp dport { 22, 8888 } reject
//       meta l4proto udp th dport 8000-8889 counter drop
//       udp dport @zports drop
//       ip saddr 10.0.0.0/8 udp dport != 8889 jump other }
//     chain other { udp dport 9888 drop; return } }
//   table ip t2 { chain out { type filter hook output priority 0; policy drop; } }
const char* const kNftRuleset = R"({"nftables": [
{"metainfo": {"version": "1.0.6", "release_name": "Lester Gooch #5", "json_schema_version": 1}},
{"table": {"family": "inet", "name": "filter", "handle": 1}},
{"set": {"family": "inet", "name": "zports", "table": "filter", "type": "inet_service", "handle": 3, "elem": [7000, 9888]}},
{"chain": {"family": "inet", "table": "filter", "name": "input", "handle": 1, "type": "filter", "hook": "input", "prio": 0, "policy": "accept"}},
{"chain": {"family": "inet", "table": "filter", "name": "other", "handle": 2}},
{"rule": {"family": "inet", "table": "filter", "chain": "input", "handle": 4, "expr": [{"match": {"op": "in", "left": {"ct": {"key": "state"}}, "right": ["established", "related"]}}, {"accept": null}]}},
{"rule": {"family": "inet", "table": "filter", "chain": "input", "handle": 5, "expr": [{"match": {"op": "==", "left": {"meta": {"key": "iifname"}}, "right": "lo"}}, {"accept": null}]}},
{"rule": {"family": "inet", "table": "filter", "chain": "input", "handle": 6, "expr": [{"match": {"op": "==", "left": {"payload": {"protocol": "udp", "field": "dport"}}, "right": 8888}}, {"drop": null}]}},
{"rule": {"family": "inet", "table": "filter", "chain": "input", "handle": 8, "expr": [{"match": {"op": "==", "left": {"payload": {"protocol": "tcp", "field": "dport"}}, "right": {"set": [22, 8888]}}}, {"reject": {"type": "icmpx", "expr": "port-unreachable"}}]}},
{"rule": {"family": "inet", "table": "filter", "chain": "input", "handle": 9, "expr": [{"match": {"op": "==", "left": {"payload": {"protocol": "udp", "field": "dport"}}, "right": {"range": [8000, 8889]}}}, {"counter": {"packets": 0, "bytes": 0}}, {"drop": null}]}},
{"rule": {"family": "inet", "table": "filter", "chain": "input", "handle": 10, "expr": [{"match": {"op": "==", "left": {"payload": {"protocol": "udp", "field": "dport"}}, "right": "@zports"}}, {"drop": null}]}},
{"rule": {"family": "inet", "table": "filter", "chain": "input", "handle": 11, "expr": [{"match": {"op": "==", "left": {"payload": {"protocol": "ip", "field": "saddr"}}, "right": {"prefix": {"addr": "10.0.0.0", "len": 8}}}}, {"match": {"op": "!=", "left": {"payload": {"protocol": "udp", "field": "dport"}}, "right": 8889}}, {"jump": {"target": "other"}}]}},
{"rule": {"family": "inet", "table": "filter", "chain": "other", "handle": 12, "expr": [{"match": {"op": "==", "left": {"payload": {"protocol": "udp", "field": "dport"}}, "right": 9888}}, {"drop": null}]}},
{"rule": {"family": "inet", "table": "filter", "chain": "other", "handle": 13, "expr": [{"return": null}]}},
{"table": {"family": "ip", "name": "t2", "handle": 2}},
{"chain": {"family": "ip", "table": "t2", "name": "out", "handle": 1, "type": "filter", "hook": "output", "prio": 0, "policy": "drop"}}
]})";

// Four ports are walked: UDP 8888, 8889 and 9888, and TCP 8888. The two accepts at the top depend
// on connection state or interface, so they save no port. Handle 9 covers 8000 to 8889, but handle
// 6 has already settled 8888, so its verdict names only 8889. Chain "out" has no rules, and all
// four ports fall through to its policy in a single verdict.
TEST(FirewallRules, NftablesRulesetWalkedForEachPort) {
    const auto ruleset = ParseNftJson(kNftRuleset);
    // An ASSERT, because the optional is dereferenced next and an empty one has no value to judge.
    ASSERT_TRUE(ruleset);
    EXPECT_EQ(Texts(JudgeRuleset(*ruleset)),
              (std::vector<std::string>{
                  // The first rule that surely drops a port ends its walk: 8889 by the range,
                  // 9888 by the named set, so the jump to "other" never decides them.
                  "drops: nftables table inet filter, chain input, rule handle 6 drops "
                  "incoming UDP 8888",
                  "drops: nftables table inet filter, chain input, rule handle 9 drops "
                  "incoming UDP 8889",
                  "drops: nftables table inet filter, chain input, rule handle 10 drops "
                  "incoming UDP 9888",
                  "drops: nftables table inet filter, chain input, rule handle 8 drops "
                  "incoming TCP 8888",
                  "drops: nftables table ip t2, chain out drops outgoing UDP 8888, UDP 8889, "
                  "UDP 9888 and TCP 8888 by its policy: no rule accepts them before",
              }));
}

// One input chain holding `rules` (nft expression lists), with `policy`.
std::string OneChain(const std::string& policy, const std::vector<std::string>& rules) {
    // Chain "in" is attached to the input hook and has the policy. "sub" has neither, so its rules
    // count only when a rule in "in" jumps there.
    std::string json = R"({"nftables": [{"chain": {"family": "inet", "table": "t", "name": "in",
        "type": "filter", "hook": "input", "prio": 0, "policy": ")" +
                       policy +
                       R"("}}, {"chain": {"family": "inet", "table": "t", "name": "sub"}})";
    // Handles run from 1 through all the rules given, whichever chain they go to. That is why the
    // jump case expects "chain sub, rule handle 2": the jump itself took handle 1.
    int handle = 1;
    for (const std::string& r : rules) {
        // A rule that starts with "sub:" goes into chain "sub", and those four characters are cut
        // off before the rest is used as JSON.
        const bool sub = r.rfind("sub:", 0) == 0;
        json += R"(, {"rule": {"family": "inet", "table": "t", "chain": ")" +
                std::string(sub ? "sub" : "in") + R"(", "handle": )" + std::to_string(handle++) +
                R"(, "expr": )" + (sub ? r.substr(4) : r) + "}}";
    }
    // Closes the array and the object opened at the top of the string.
    return json + "]}";
}

// A bare match without the surrounding list brackets, so that cases can join it with other matches
// and a verdict in one rule.
const std::string kUdp8888 =
    R"({"match": {"op": "==", "left": {"payload": {"protocol": "udp", "field": "dport"}}, "right": 8888}})";
// A condition on the sender, not on a port. It holds for some packets to a port and not for
// others, so a rule with it can neither surely drop nor surely accept that port.
const std::string kFromLan =
    R"({"match": {"op": "==", "left": {"payload": {"protocol": "ip", "field": "saddr"}}, "right": {"prefix": {"addr": "10.0.0.0", "len": 8}}}})";

// Each case is a small ruleset with the exact verdicts expected. In the conditional accept case,
// the first rule covers only some senders and settles nothing, the second accepts the three UDP
// ports, and so TCP 8888 alone meets the drop policy. In the negated case, 8888, 8889 and 9888 all
// lie within 8000 to 9999, so "!=" matches none of them. In the map case, only the entry for 8888
// concerns a walked port; 22 is ignored.
TEST(FirewallRules, WalkOrderConditionsAndPolicies) {
    const std::string kIn = "nftables table inet t, chain in";
    const struct {
        // Printed when a check fails, since all the cases share the same two checks and a line
        // number would not tell them apart.
        const char* what;
        std::string policy;
        // Each string is the "expr" list of one rule, in chain order. Order matters: an accept
        // placed before a drop of the same port ends that port's walk, so the drop gives no
        // verdict.
        std::vector<std::string> rules;
        // An empty list means that no port is dropped, not even perhaps.
        std::vector<std::string> expected;
    } cases[] = {
        {"nothing", "accept", {}, {}},
        {"accept before drop",
         "accept",
         {"[" + kUdp8888 + R"(, {"accept": null}])", "[" + kUdp8888 + R"(, {"drop": null}])"},
         {}},
        {"a condition of its own makes it a maybe, and the walk goes on",
         "accept",
         {"[" + kFromLan + ", " + kUdp8888 + R"(, {"drop": null}])"},
         {"maybe: " + kIn +
          ", rule handle 1 may drop incoming UDP 8888 (under conditions of "
          "its own)"}},
        {"a conditional accept does not save it from the policy",
         "drop",
         {"[" + kFromLan + R"(, {"accept": null}])",
          R"([{"match": {"op": "==", "left": {"payload": {"protocol": "udp", "field": "dport"}},
              "right": {"set": [8888, 8889, 9888]}}}, {"accept": null}])"},
         {"drops: " + kIn + " drops incoming TCP 8888 by its policy: no rule accepts them before"}},
        {"a negated port leaves ours out",
         "accept",
         {R"([{"match": {"op": "!=", "left": {"payload": {"protocol": "th", "field": "dport"}},
              "right": {"range": [8000, 9999]}}}, {"drop": null}])"},
         {}},
        {"a protocol match of another protocol",
         "accept",
         {R"([{"match": {"op": "==", "left": {"meta": {"key": "l4proto"}}, "right": "icmp"}},
              {"drop": null}])"},
         {}},
        {"a rule on the protocol alone drops every port of it",
         "accept",
         {R"([{"match": {"op": "==", "left": {"meta": {"key": "l4proto"}}, "right": "tcp"}},
              {"reject": null}])"},
         {"drops: " + kIn + ", rule handle 1 drops incoming TCP 8888"}},
        {"a jump into a chain that drops",
         "accept",
         {R"([{"jump": {"target": "sub"}}])", "sub:[" + kUdp8888 + R"(, {"drop": null}])"},
         {"drops: nftables table inet t, chain sub, rule handle 2 drops incoming UDP 8888"}},
        {"a verdict map on the port",
         "accept",
         {R"([{"vmap": {"key": {"payload": {"protocol": "udp", "field": "dport"}},
              "data": {"set": [[8888, {"drop": null}], [22, {"accept": null}]]}}}])"},
         {"drops: " + kIn + ", rule handle 1 drops incoming UDP 8888"}},
    };
    for (const auto& c : cases) {
        const auto ruleset = ParseNftJson(OneChain(c.policy, c.rules));
        // A ruleset that fails to parse ends the whole test, while a wrong verdict below is
        // recorded and the remaining cases still run.
        ASSERT_TRUE(ruleset) << c.what;
        const std::vector<std::string> got = Texts(JudgeRuleset(*ruleset));
        EXPECT_EQ(got, c.expected) << c.what;
    }
}

// Covers empty output, the plain text form of a ruleset, JSON without the expected key, and that
// key with a number in place of a list. Each must give an empty result and not a ruleset without
// chains, which would look like a host where nothing is dropped.
TEST(FirewallRules, NotNftablesOutput) {
    for (const char* bad : {"", "table inet filter {", R"({"other": []})", R"({"nftables": 3})"}) {
        EXPECT_FALSE(ParseNftJson(bad)) << bad;
    }
}

// UDP 8888 is accepted by INPUT rule 3, whose quoted comment has to be read past to reach its
// target. Rule 4 accepts 8889 by name and 9888 through 9000:9999. TCP 8888 enters "lan" only for
// some senders: rule 1 there accepts every TCP port but this one, and rule 2 rejects it, which
// makes a maybe. Since other senders skip the jump, the walk goes on to the DROP policy, which is
// certain.
TEST(FirewallRules, IptablesSaveWalkedForEachPort) {
    const char* const save = R"(# Generated by iptables-save v1.8.9 on Sat Dec 20 12:00:00 2025
*filter
:INPUT DROP [0:0]
:FORWARD ACCEPT [0:0]
:OUTPUT ACCEPT [10:840]
:lan - [0:0]
-A INPUT -m conntrack --ctstate RELATED,ESTABLISHED -j ACCEPT
-A INPUT -i lo -j ACCEPT
-A INPUT -p udp -m udp --dport 8888 -m comment --comment "the \"circle\"" -j ACCEPT
-A INPUT -p udp -m multiport --dports 8889,9000:9999 -j ACCEPT
-A INPUT -s 10.0.0.0/8 -j lan
-A lan -p tcp -m tcp ! --dport 8888 -j ACCEPT
-A lan -p tcp -j REJECT --reject-with tcp-reset
-A OUTPUT -p udp --dport 8889 -j LOG
-A OUTPUT -p udp -m udp --dport 8889 -j DROP
COMMIT
# Completed on Sat Dec 20 12:00:00 2025
)";
    // Rules are numbered from 1 within their own chain. In OUTPUT the LOG rule is number 1 and
    // does not end the walk, so the drop of UDP 8889 is reported as rule 2; the ports left over
    // meet an ACCEPT policy and give no verdict.
    EXPECT_EQ(Texts(JudgeRuleset(ParseIptablesSave(save))),
              (std::vector<std::string>{
                  "maybe: iptables table filter, chain lan, rule 2 may drop incoming TCP 8888 "
                  "(under conditions of its own)",
                  "drops: iptables table filter, chain INPUT drops incoming TCP 8888 by its "
                  "policy: no rule accepts them before",
                  "drops: iptables table filter, chain OUTPUT, rule 2 drops outgoing UDP 8889",
              }));
}

}  // namespace
}  // namespace zorva
