/*
 * Finds the firewall rules that drop, or may drop, traffic on the ports given by CirclePorts.
 * ReadFirewall runs the system tools and hands their output to ParseNftJson or ParseIptablesSave,
 * which bring both formats into one FirewallRuleset. JudgeRuleset then sends each port through
 * each incoming or outgoing hook chain with a Walker and merges the findings into one text per
 * rule or policy. A match the parsers cannot read stays in the rule as otherConditions, so its
 * effect is reported as possible, not certain.
 */
#include "net/FirewallRules.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>

#include "app/ChildProcess.h"
#include "app/JsonValue.h"
#include "net/packet/WirePacket.h"

namespace zorva {

namespace {

using PortRanges = std::vector<std::pair<std::uint16_t, std::uint16_t>>;
using Verdict = FirewallRule::Verdict;

// Chains that jump to each other would otherwise make Walk recurse without end. The hook chain has
// depth 0, so at most 16 levels lie below it; a deeper jump is passed over.
constexpr int kMaxJumpDepth = 16;
constexpr auto kToolLimit = std::chrono::seconds(5);

// The range is checked on the double before the cast, because converting a value that does not fit
// 16 bits is undefined. A service name gives nothing.
std::optional<std::uint16_t> PortNumber(const JsonValue& v) {
    if (!v.IsNumber() || v.AsNumber() < 0 || v.AsNumber() > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(v.AsNumber());
}

// The ports of a match's right side: a number, a range, a set of those, or a named set.
std::optional<PortRanges> PortsOf(const JsonValue& right,
                                  const std::map<std::string, const JsonValue*>& sets) {
    PortRanges ranges;
    const auto one = [&](const JsonValue& v) {
        if (const auto p = PortNumber(v)) {
            ranges.emplace_back(*p, *p);
            return true;
        }
        if (const JsonValue* r = v.Find("range"); r != nullptr && r->Items().size() == 2) {
            const auto lo = PortNumber(r->Items()[0]);
            const auto hi = PortNumber(r->Items()[1]);
            if (lo && hi) {
                ranges.emplace_back(*lo, *hi);
                return true;
            }
        }
        return false;
    };
    const JsonValue* items = nullptr;
    if (const JsonValue* set = right.Find("set")) {
        items = set;
    } else if (right.IsString() && !right.AsString().empty() && right.AsString()[0] == '@') {
        // The name is looked up without its @, among the sets of the rule's own table, since set
        // names are unique only within a table.
        const auto it = sets.find(right.AsString().substr(1));
        if (it == sets.end()) {
            return std::nullopt;
        }
        items = it->second;
    } else if (right.IsArray()) {
        items = &right;
    }
    if (items == nullptr) {
        return one(right) ? std::optional(ranges) : std::nullopt;
    }
    for (const JsonValue& v : items->Items()) {
        // One unreadable element spoils the whole list. Keeping the readable part would make the
        // rule seem not to touch the other ports; an empty result makes the callers mark it as
        // conditional.
        if (!one(v)) {
            return std::nullopt;
        }
    }
    return ranges;
}

// Which of UDP and TCP a protocol value names (a name, its number, or a set of them).
std::pair<bool, bool> TransportsOf(const JsonValue& right) {
    bool udp = false;
    bool tcp = false;
    const auto one = [&](const JsonValue& v) {
        const std::string name = v.IsString() ? v.AsString() : std::string();
        const double number = v.IsNumber() ? v.AsNumber() : -1;
        // 17 and 6 are the IP protocol numbers of UDP and TCP. Other protocols set neither flag,
        // so a rule for icmp alone applies to none of the ports judged here.
        udp = udp || name == "udp" || number == 17;
        tcp = tcp || name == "tcp" || number == 6;
    };
    const JsonValue* set = right.Find("set");
    if (set != nullptr || right.IsArray()) {
        for (const JsonValue& v : (set != nullptr ? *set : right).Items()) {
            one(v);
        }
    } else {
        one(right);
    }
    return {udp, tcp};
}

// Only the presence of a key counts, since nft writes a verdict as {"drop": null}. A reject is
// read as a drop because the packet is stopped either way. The target is written for jump and goto
// alone.
Verdict VerdictOf(const JsonValue& statement, std::string* target) {
    if (statement.Find("drop") != nullptr || statement.Find("reject") != nullptr) {
        return Verdict::Drop;
    }
    if (statement.Find("accept") != nullptr) {
        return Verdict::Accept;
    }
    if (statement.Find("return") != nullptr) {
        return Verdict::Return;
    }
    for (const char* kind : {"jump", "goto"}) {
        if (const JsonValue* j = statement.Find(kind)) {
            *target = j->StringAt("target");
            return Verdict::Jump;
        }
    }
    return Verdict::None;
}

bool IsVerdict(const JsonValue& statement) {
    std::string ignored;
    return VerdictOf(statement, &ignored) != Verdict::None;
}

// A rule's match on a destination port, a transport, or anything else.
void ReadMatch(const JsonValue& match, const std::map<std::string, const JsonValue*>& sets,
               FirewallRule& rule) {
    const std::string op = match.StringAt("op");
    const JsonValue* left = match.Find("left");
    const JsonValue* right = match.Find("right");
    if (left == nullptr || right == nullptr || (op != "==" && op != "in" && op != "!=")) {
        rule.otherConditions = true;
        return;
    }
    const bool negated = op == "!=";
    if (const JsonValue* payload = left->Find("payload")) {
        const std::string protocol = payload->StringAt("protocol");
        const std::string field = payload->StringAt("field");
        if (protocol == "udp" || protocol == "tcp") {
            // A match on a udp or tcp header field implies that protocol even when the field is
            // not understood: `udp sport 53` clears rule.tcp here and ends as a condition below.
            // The flags are only ever narrowed, so several matches combine as an AND.
            rule.udp = rule.udp && protocol == "udp";
            rule.tcp = rule.tcp && protocol == "tcp";
        }
        if ((protocol == "udp" || protocol == "tcp" || protocol == "th") && field == "dport") {
            // A rule has room for one port list. A second dport match, or ports that cannot be
            // read, falls through to otherConditions instead of being lost.
            if (auto ports = PortsOf(*right, sets); ports && !rule.dports) {
                rule.dports = std::move(ports);
                rule.dportsNegated = negated;
                return;
            }
        }
        if ((protocol == "ip" && field == "protocol") && !negated) {
            const auto [udp, tcp] = TransportsOf(*right);
            rule.udp = rule.udp && udp;
            rule.tcp = rule.tcp && tcp;
            return;
        }
    } else if (const JsonValue* meta = left->Find("meta");
               meta != nullptr && meta->StringAt("key") == "l4proto" && !negated) {
        const auto [udp, tcp] = TransportsOf(*right);
        rule.udp = rule.udp && udp;
        rule.tcp = rule.tcp && tcp;
        return;
    }
    rule.otherConditions = true;
}

// One nftables rule; a verdict map on the destination port gives one rule per entry.
std::vector<FirewallRule> ReadNftRule(const JsonValue& rule,
                                      const std::map<std::string, const JsonValue*>& sets) {
    FirewallRule base;
    const JsonValue* handle = rule.Find("handle");
    // nft's own commands name a rule by its handle, for example to delete it, so the report leads
    // the user to the rule.
    base.where = handle != nullptr && handle->IsNumber()
                     ? "rule handle " + std::to_string(static_cast<long long>(handle->AsNumber()))
                     : std::string("a rule");
    std::vector<FirewallRule> out;
    const JsonValue* expr = rule.Find("expr");
    if (expr == nullptr) {
        return out;
    }
    for (const JsonValue& statement : expr->Items()) {
        if (const JsonValue* match = statement.Find("match")) {
            ReadMatch(*match, sets, base);
        } else if (IsVerdict(statement)) {
            base.verdict = VerdictOf(statement, &base.target);
        } else if (const JsonValue* vmap = statement.Find("vmap")) {
            const JsonValue* key = vmap->Find("key");
            const JsonValue* payload = key != nullptr ? key->Find("payload") : nullptr;
            const JsonValue* data = vmap->Find("data");
            const JsonValue* entries = data != nullptr ? data->Find("set") : nullptr;
            if (payload == nullptr || payload->StringAt("field") != "dport" || entries == nullptr) {
                base.otherConditions = true;
                continue;
            }
            const std::string protocol = payload->StringAt("protocol");
            for (const JsonValue& entry : entries->Items()) {
                if (entry.Items().size() != 2) {
                    continue;
                }
                // Each entry starts from the conditions read so far. `tcp dport vmap { 22 :
                // accept, 8888 : drop }` gives a TCP rule accepting 22 and one dropping 8888,
                // behind a base rule that has no verdict and so changes nothing in Walk.
                FirewallRule r = base;
                r.udp = r.udp && protocol != "tcp";
                r.tcp = r.tcp && protocol != "udp";
                JsonValue value = entry.Items()[0];
                r.dports = PortsOf(value, sets);
                // A rule without ports fits every port. An unreadable key therefore makes it
                // conditional, so that its drop is noted as possible at most.
                r.otherConditions = r.otherConditions || !r.dports;
                r.verdict = VerdictOf(entry.Items()[1], &r.target);
                out.push_back(std::move(r));
            }
        } else if (statement.Find("counter") == nullptr && statement.Find("log") == nullptr) {
            base.otherConditions = true;  // limits, quotas, xt matches and the like
        }
    }
    out.insert(out.begin(), std::move(base));
    return out;
}

bool Contains(const PortRanges& ranges, std::uint16_t port) {
    return std::any_of(ranges.begin(), ranges.end(),
                       [port](const auto& r) { return r.first <= port && port <= r.second; });
}

enum class Applies { No, Maybe, Yes };

// A mismatch in transport or port gives No whatever the other conditions are, since those can only
// narrow the rule further. For ports 8000-9000 and port 8888, Contains is true: a plain match goes
// on, while a negated one compares equal and gives No.
Applies RuleApplies(const FirewallRule& rule, const CirclePort& p) {
    if ((p.transport == Transport::Udp && !rule.udp) ||
        (p.transport == Transport::Tcp && !rule.tcp)) {
        return Applies::No;
    }
    if (rule.dports && Contains(*rule.dports, p.port) == rule.dportsNegated) {
        return Applies::No;
    }
    return rule.otherConditions ? Applies::Maybe : Applies::Yes;
}

std::string PortName(const CirclePort& p) {
    return std::string(p.transport == Transport::Udp ? "UDP " : "TCP ") + std::to_string(p.port);
}

// Follows one port through one hook chain and the chains it jumps to. The ruleset, port and result
// list are held by reference and must outlive it.
struct Walker {
    const FirewallRuleset& rules;
    const CirclePort& port;
    std::string direction;
    std::vector<FirewallVerdict>& out;

    // FellThrough covers both the end of a chain and a certain return: the caller goes on behind
    // its jump or, for a hook chain, the policy decides.
    enum class End { Accepted, Dropped, FellThrough };

    // Chain names are unique only within a table, so the scope must match too. Walk passes over a
    // jump whose target is not found.
    const FirewallChain* Find(const std::string& scope, const std::string& name) const {
        for (const FirewallChain& c : rules.chains) {
            if (c.scope == scope && c.name == name) {
                return &c;
            }
        }
        return nullptr;
    }

    void Note(const FirewallChain& chain, const FirewallRule* rule, bool certain) {
        FirewallVerdict v;
        v.certain = certain;
        v.where = chain.scope + ", chain " + chain.name;
        if (rule != nullptr) {
            v.where += ", " + rule->where;
        }
        v.byPolicy = rule == nullptr;
        v.direction = direction;
        v.ports.push_back(PortName(port));
        out.push_back(std::move(v));
    }

    // `conditional`: the chain is reached only under conditions; nothing in it is sure.
    End Walk(const FirewallChain& chain, int depth, bool conditional = false) {
        for (const FirewallRule& rule : chain.rules) {
            const Applies applies = RuleApplies(rule, port);
            if (applies == Applies::No) {
                continue;
            }
            // Only a certain rule may end the walk. Packets that miss the unread conditions of a
            // drop, accept or return go on to the next rules, so drops further down must still be
            // found.
            const bool sure = applies == Applies::Yes && !conditional;
            switch (rule.verdict) {
                case Verdict::Drop:
                    Note(chain, &rule, sure);
                    if (sure) {
                        return End::Dropped;
                    }
                    break;
                case Verdict::Accept:
                    if (sure) {
                        return End::Accepted;
                    }
                    break;
                case Verdict::Return:
                    if (sure) {
                        return End::FellThrough;
                    }
                    break;
                case Verdict::Jump: {
                    const FirewallChain* target = Find(chain.scope, rule.target);
                    if (target != nullptr && depth < kMaxJumpDepth) {
                        // Passing !sure carries the uncertainty down every further level, because
                        // sure already includes conditional. A chain entered that way ends in
                        // FellThrough, so only a certain jump can settle the packet.
                        const End end = Walk(*target, depth + 1, !sure);
                        if (sure && end != End::FellThrough) {
                            return end;
                        }
                    }
                    break;
                }
                case Verdict::None:
                    break;
            }
        }
        return End::FellThrough;
    }
};

std::string Trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
        s.remove_suffix(1);
    }
    return std::string(s);
}

// The words of an iptables-save line; quoted words (comments) stay one word.
std::vector<std::string> SaveWords(std::string_view line) {
    std::vector<std::string> words;
    std::string word;
    bool quoted = false;
    bool any = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // Inside quotes a backslash makes the next character literal, so "a \"b\" c" is the single
        // word a "b" c. Outside quotes it is an ordinary character.
        if (c == '\\' && quoted && i + 1 < line.size()) {
            word.push_back(line[++i]);
        } else if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (any || !word.empty()) {
                words.push_back(word);
            }
            word.clear();
            any = false;
        } else {
            word.push_back(c);
        }
    }
    if (any || !word.empty()) {
        words.push_back(word);
    }
    return words;
}

// "8888", "8000:9000", "22,8888,9000:9100" (an empty bound means 0 or 65535).
std::optional<PortRanges> SavePorts(const std::string& text) {
    PortRanges ranges;
    std::size_t at = 0;
    // The <= lets the loop see an empty last part, so that an empty text or a trailing comma is
    // rejected below. "22,9000:" gives {22, 22} and {9000, 65535}.
    while (at <= text.size()) {
        const std::size_t end = std::min(text.find(',', at), text.size());
        const std::string part = text.substr(at, end - at);
        const std::size_t colon = part.find(':');
        const std::string lo = part.substr(0, colon);
        const std::string hi = colon == std::string::npos ? lo : part.substr(colon + 1);
        const auto number = [](const std::string& s, long fallback) -> std::optional<long> {
            if (s.empty()) {
                return fallback;
            }
            // Five digits are enough for 65535. Checking digits and length first keeps strtol from
            // overflowing or stopping halfway, and turns a service name into no result.
            if (s.find_first_not_of("0123456789") != std::string::npos || s.size() > 5) {
                return std::nullopt;
            }
            const long v = std::strtol(s.c_str(), nullptr, 10);
            return v <= 65535 ? std::optional(v) : std::nullopt;
        };
        const auto a = number(lo, 0);
        const auto b = number(hi, 65535);
        if (!a || !b || part.empty()) {
            return std::nullopt;
        }
        ranges.emplace_back(static_cast<std::uint16_t>(*a), static_cast<std::uint16_t>(*b));
        at = end + 1;
    }
    return ranges;
}

FirewallRule ReadSaveRule(const std::vector<std::string>& w, int number) {
    FirewallRule rule;
    rule.where = "rule " + std::to_string(number);
    bool negate = false;
    // The first two words are -A and the chain name. A branch that takes a value moves i past it;
    // left in place, the value would be read as an option and make the rule conditional.
    for (std::size_t i = 2; i < w.size(); ++i) {
        const std::string& opt = w[i];
        const std::string next = i + 1 < w.size() ? w[i + 1] : std::string();
        if (opt == "!") {
            // The ! stands before the option it negates, so the continue skips the reset at the
            // bottom of the loop and the flag lasts for one option.
            negate = true;
            continue;
        }
        if (opt == "-p" || opt == "--protocol") {
            ++i;
            if (negate) {
                rule.otherConditions = true;
            } else {
                rule.udp = rule.udp && (next == "udp" || next == "17");
                rule.tcp = rule.tcp && (next == "tcp" || next == "6");
            }
        } else if (opt == "--dport" || opt == "--destination-port" || opt == "--dports" ||
                   opt == "--destination-ports") {
            ++i;
            if (auto ports = SavePorts(next); ports && !rule.dports) {
                rule.dports = std::move(ports);
                rule.dportsNegated = negate;
            } else {
                rule.otherConditions = true;
            }
        } else if (opt == "-m" || opt == "--match") {
            ++i;  // the match's own options follow and are judged one by one
        } else if (opt == "--comment") {
            ++i;
        } else if (opt == "-j" || opt == "--jump" || opt == "-g" || opt == "--goto") {
            ++i;
            if (next == "DROP" || next == "REJECT") {
                rule.verdict = Verdict::Drop;
            } else if (next == "ACCEPT") {
                rule.verdict = Verdict::Accept;
            } else if (next == "RETURN") {
                rule.verdict = Verdict::Return;
            } else if (next == "LOG" || next == "NFLOG" || next.empty()) {
                rule.verdict = Verdict::None;
            } else if (std::all_of(next.begin(), next.end(),
                                   [](char c) { return c >= 'A' && c <= 'Z'; })) {
                rule.verdict = Verdict::None;  // a target of its own kind (MARK, DNAT...)
            } else {
                rule.verdict = Verdict::Jump;
                rule.target = next;
            }
        } else {
            // Any other option is a condition (addresses, interfaces, state...), with its
            // value when it has one.
            rule.otherConditions = true;
            // A word that starts with - or is ! belongs to the next option, so a flag such as
            // --syn swallows nothing. In `-i lo -j DROP`, lo is skipped and -j is read next.
            if (!next.empty() && next[0] != '-' && next != "!") {
                ++i;
            }
        }
        negate = false;
    }
    return rule;
}

}  // namespace

// Returns nothing when the text is not an nft listing; a valid listing without rules gives an
// empty ruleset. Sets and chains are gathered before the rules, so the order of the items in the
// list does not matter.
std::optional<FirewallRuleset> ParseNftJson(std::string_view json) {
    const std::optional<JsonValue> root = JsonValue::Parse(json);
    const JsonValue* list = root ? root->Find("nftables") : nullptr;
    if (list == nullptr || !list->IsArray()) {
        return std::nullopt;
    }
    const auto scopeOf = [](const JsonValue& v) {
        return "nftables table " + v.StringAt("family") + " " + v.StringAt("table");
    };
    // Named sets, by scope and name.
    std::map<std::string, std::map<std::string, const JsonValue*>> sets;
    for (const JsonValue& item : list->Items()) {
        if (const JsonValue* set = item.Find("set")) {
            if (const JsonValue* elem = set->Find("elem")) {
                // The pointers lead into root, so the map must not outlive it; ReadNftRule copies
                // the ports out.
                sets[scopeOf(*set)][set->StringAt("name")] = elem;
            }
        }
    }
    FirewallRuleset ruleset;
    for (const JsonValue& item : list->Items()) {
        if (const JsonValue* chain = item.Find("chain")) {
            FirewallChain c;
            c.scope = scopeOf(*chain);
            c.name = chain->StringAt("name");
            c.hook = chain->StringAt("hook");
            c.policyDrop = chain->StringAt("policy") == "drop";
            ruleset.chains.push_back(std::move(c));
        }
    }
    for (const JsonValue& item : list->Items()) {
        const JsonValue* rule = item.Find("rule");
        if (rule == nullptr) {
            continue;
        }
        const std::string scope = scopeOf(*rule);
        const std::string chain = rule->StringAt("chain");
        for (FirewallChain& c : ruleset.chains) {
            if (c.scope == scope && c.name == chain) {
                for (FirewallRule& r : ReadNftRule(*rule, sets[scope])) {
                    c.rules.push_back(std::move(r));
                }
                break;
            }
        }
    }
    return ruleset;
}

// Lines depend on earlier ones: `*filter` sets the scope for what follows, `:INPUT DROP [0:0]`
// opens a chain with its policy, and `-A INPUT ...` appends to it. Chains must come before their
// rules, as iptables-save prints them; a rule of an unknown chain is left out.
FirewallRuleset ParseIptablesSave(std::string_view text) {
    FirewallRuleset ruleset;
    std::string scope;
    std::map<std::string, int> counts;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = Trimmed(text.substr(at, end - at));
        at = end + 1;
        if (line.empty() || line[0] == '#') {
            continue;
        }
        if (line[0] == '*') {
            scope = "iptables table " + line.substr(1);
            continue;
        }
        const std::vector<std::string> w = SaveWords(line);
        if (line[0] == ':' && !w.empty()) {
            FirewallChain c;
            c.scope = scope;
            c.name = w[0].substr(1);
            static const std::map<std::string, std::string> kHooks = {
                {"INPUT", "input"}, {"OUTPUT", "output"}, {"PREROUTING", "prerouting"}};
            // JudgeRuleset starts only at chains with a hook. FORWARD and user-defined chains get
            // none here, and the latter are judged through the jumps that reach them.
            if (const auto hook = kHooks.find(c.name); hook != kHooks.end()) {
                c.hook = hook->second;
            }
            c.policyDrop = w.size() > 1 && w[1] == "DROP";
            ruleset.chains.push_back(std::move(c));
        } else if ((w.size() >= 2) && (w[0] == "-A" || w[0] == "--append")) {
            for (FirewallChain& c : ruleset.chains) {
                if (c.scope == scope && c.name == w[1]) {
                    // The count runs per table and chain from 1, so it is the position by which
                    // iptables itself numbers the rule.
                    c.rules.push_back(ReadSaveRule(w, ++counts[scope + " " + w[1]]));
                    break;
                }
            }
        }
    }
    return ruleset;
}

std::vector<CirclePort> CirclePorts() {
    return {{Transport::Udp, kRequestPort},
            {Transport::Udp, kProbeReplyPort},
            {Transport::Udp, kSearchReplyPort},
            {Transport::Tcp, kRequestPort}};
}

std::vector<FirewallVerdict> JudgeRuleset(const FirewallRuleset& rules) {
    std::vector<FirewallVerdict> found;
    for (const FirewallChain& chain : rules.chains) {
        // Only traffic to or from this host matters. The forward hook sees packets meant for
        // others, and a chain without a hook is judged as part of the chains that jump to it.
        const bool incoming =
            chain.hook == "input" || chain.hook == "prerouting" || chain.hook == "ingress";
        if (!incoming && chain.hook != "output") {
            continue;
        }
        for (const CirclePort& port : CirclePorts()) {
            Walker walker{rules, port, incoming ? "incoming" : "outgoing", found};
            // Walk must run first: it notes the dropping rules, and its result tells whether one
            // of them, or an accept, settled the port for certain before the policy could.
            if (walker.Walk(chain, 0) == Walker::End::FellThrough && chain.policyDrop) {
                walker.Note(chain, nullptr, true);
            }
        }
    }
    // One line per rule (or policy), naming every port it drops: that is what the user fixes.
    std::vector<FirewallVerdict> merged;
    for (FirewallVerdict& v : found) {
        // The same rule turns up once per port, and again when several jumps lead to it. Certain
        // and possible drops stay apart because their texts differ, and a port already named is
        // not added twice.
        auto same = std::find_if(merged.begin(), merged.end(), [&](const FirewallVerdict& m) {
            return m.where == v.where && m.byPolicy == v.byPolicy && m.direction == v.direction &&
                   m.certain == v.certain;
        });
        if (same == merged.end()) {
            merged.push_back(std::move(v));
        } else if (std::find(same->ports.begin(), same->ports.end(), v.ports.front()) ==
                   same->ports.end()) {
            same->ports.push_back(v.ports.front());
        }
    }
    for (FirewallVerdict& v : merged) {
        std::string ports;
        for (std::size_t i = 0; i < v.ports.size(); ++i) {
            ports += (i == 0 ? "" : i + 1 == v.ports.size() ? " and " : ", ") + v.ports[i];
        }
        v.text = v.where + (v.certain ? " drops " : " may drop ") + v.direction + " " + ports;
        v.text += v.byPolicy ? " by its policy: no rule accepts them before"
                             : (v.certain ? "" : " (under conditions of its own)");
    }
    return merged;
}

// An empty list of verdicts does not show that nothing is dropped. A tool that is not found adds
// to neither sourcesRead nor unreadable, so sourcesRead must be looked at to know what was
// examined.
FirewallReading ReadFirewall() {
    FirewallReading reading;
    bool nftRead = false;
    if (const auto nft = FindSystemTool("nft")) {
        const auto out = RunTool(*nft, {"-j", "list", "ruleset"}, kToolLimit);
        const auto parsed = out && out->exitCode == 0 ? ParseNftJson(out->out) : std::nullopt;
        if (parsed) {
            nftRead = true;
            reading.sourcesRead.push_back("nftables");
            const auto found = JudgeRuleset(*parsed);
            reading.verdicts.insert(reading.verdicts.end(), found.begin(), found.end());
        } else {
            reading.unreadable.push_back(
                "nftables: `nft -j list ruleset` gave no rules to read (it needs root)");
        }
    }
    if (const auto save = FindSystemTool("iptables-save")) {
        // iptables over nftables shows the same rules through nft already.
        bool overNft = false;
        if (const auto iptables = FindSystemTool("iptables"); iptables && nftRead) {
            const auto version = RunTool(*iptables, {"--version"}, kToolLimit);
            // The iptables variant built on nftables prints nf_tables in its version, and reading
            // it too would report its drops twice. The legacy variant keeps tables that nft does
            // not list, so it is read in addition. If the version cannot be had, overNft is false
            // and iptables-save still runs.
            overNft = version && version->out.find("nf_tables") != std::string::npos;
        }
        if (!overNft) {
            const auto out = RunTool(*save, {}, kToolLimit);
            if (out && out->exitCode == 0) {
                reading.sourcesRead.push_back("iptables");
                const auto found = JudgeRuleset(ParseIptablesSave(out->out));
                reading.verdicts.insert(reading.verdicts.end(), found.begin(), found.end());
            } else {
                reading.unreadable.push_back("iptables: `iptables-save` failed (it needs root)");
            }
        }
    }
    return reading;
}

}  // namespace zorva
