/*
 * Examines the network setup of this host and hands each result to a callback as a finding with a
 * level, a topic, a text and sometimes a hint. RunDoctor goes from near to far: interface, running
 * instance, ports and the peers setting, then questions to masters and listed hosts, and at the
 * end the firewall rules. The address found at the start is the one the questions are sent from,
 * and whether an instance runs decides how a free port or a silent segment is judged. A raised
 * stop signal ends the run between stages. Separate functions turn the collected findings into
 * text, a summary and an exit code.
 */
#include "net/NetDoctor.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>

#include "app/SingleInstance.h"
#include "net/AddressText.h"
#include "net/FirewallRules.h"
#include "net/LocalIdentity.h"
#include "net/MasterSearch.h"
#include "net/PortLock.h"
#include "net/PortOwners.h"
#include "net/RoutedCircle.h"
#include "net/Socket.h"
#include "net/StopSignal.h"
#include "net/packet/PeerNode.h"
#include "net/packet/WirePacket.h"

namespace zorva {

namespace {

using Level = DoctorFinding::Level;
using Clock = std::chrono::steady_clock;

// The longest wait for another user of a reply port to finish its turn; after it the question
// counts as not asked.
constexpr auto kPortTurnWait = std::chrono::seconds(10);
constexpr auto kConnectLimit = std::chrono::seconds(2);

const char* const kOpenPortsHint =
    "allow UDP 8888, 8889 and 9888 and TCP 8888 from the local network (and from the "
    "hosts in \"peers\") before that rule";

// Builds a finding from its parts and passes it on. It keeps a reference to the callback, which
// must therefore outlive it, and an empty callback simply drops the findings.
class Reporter {
  public:
    explicit Reporter(const std::function<void(const DoctorFinding&)>& found) : found_(found) {}
    void operator()(Level level, std::string topic, std::string text, std::string hint = {}) {
        if (found_) {
            found_(DoctorFinding{level, std::move(topic), std::move(text), std::move(hint)});
        }
    }

  private:
    const std::function<void(const DoctorFinding&)>& found_;
};

// Counts the leading one bits of the mask: 0xFFFFFF00 gives /24 and 0 gives /0. The shift brings
// in zeros from the right, so even a mask of all ones ends the loop, after 32 steps.
std::string Cidr(std::uint32_t addr, std::uint32_t mask) {
    int bits = 0;
    for (std::uint32_t m = mask; (m & 0x80000000u) != 0; m <<= 1) {
        ++bits;
    }
    return AddrToDotted(addr) + "/" + std::to_string(bits);
}

std::string Millis(Clock::duration d) {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()) + " ms";
}

// Shows at most one decimal, cut and not rounded: 2000 ms gives "2 s", 1500 ms gives "1.5 s" and
// 1290 ms gives "1.2 s".
std::string Seconds(std::chrono::milliseconds d) {
    const long long ms = d.count();
    return std::to_string(ms / 1000) +
           (ms % 1000 != 0 ? "." + std::to_string(ms % 1000 / 100) : "") + " s";
}

std::string InterfaceList(const std::vector<InterfaceEntry>& interfaces) {
    std::string text;
    for (const InterfaceEntry& e : interfaces) {
        text += (text.empty() ? "" : ", ") + e.name + " (" + AddrToDotted(e.address.addr) + ")";
    }
    return text;
}

// SelectInterface returns an address without its name, so the name is looked up again here. The
// "?" is for an address that is not in the list.
std::string NameOf(const std::vector<InterfaceEntry>& interfaces, std::uint32_t addr) {
    for (const InterfaceEntry& e : interfaces) {
        if (e.address.addr == addr) {
            return e.name;
        }
    }
    return "?";
}

// The address the node would take, reported with the reason; nothing without one.
std::optional<InterfaceAddress> CheckInterface(Reporter& report) {
    // The choice below must keep to the order that ReadLocalIdentity uses, or the report would
    // describe another address than the one the node takes.
    const std::vector<InterfaceEntry> interfaces = UsableInterfaces();
    const char* env = std::getenv("ZORVA_INTERFACE");
    const std::string chosen = InterfaceSetting();
    // The test for a set and non-empty variable repeats the one in InterfaceSetting, so that the
    // reason names the source the value came from. The text is used only when something was
    // chosen.
    const std::string why = env != nullptr && *env != '\0'
                                ? "chosen by ZORVA_INTERFACE=" + chosen
                                : "chosen by the key \"interface\" of Zorva.ini (" + chosen + ")";
    if (interfaces.empty()) {
        report(Level::Problem, "interface",
               "no network interface that is up has an IPv4 address (loopback does not count)",
               "connect this computer to the local network; ZORVA needs an IPv4 address on it");
        return std::nullopt;
    }
    const InterfaceEntry& first = interfaces.front();
    if (!chosen.empty()) {
        if (const auto found = SelectInterface(interfaces, chosen)) {
            report(Level::Ok, "interface",
                   NameOf(interfaces, found->addr) + " " + Cidr(found->addr, found->mask) + ", " +
                       why);
            return found;
        }
        // The text from the settings ends in the value in parentheses, which the message has
        // already quoted, so it is cut at " (". The text for the environment variable has no such
        // ending; find then returns npos and substr keeps all of it.
        report(Level::Problem, "interface",
               "\"" + chosen + "\" (" + why.substr(0, why.find(" (")) +
                   ") does not exist or has no IPv4 address; the node takes the first "
                   "interface instead: " +
                   first.name + " " + Cidr(first.address.addr, first.address.mask),
               "name one of " + InterfaceList(interfaces) +
                   " in the key \"interface\" of Zorva.ini (or in ZORVA_INTERFACE), or remove it");
        // A problem, yet an address is returned: the later checks go on with the interface the
        // node falls back to.
        return first.address;
    }
    std::string text = first.name + " " + Cidr(first.address.addr, first.address.mask) +
                       ", the first interface that is up";
    if (interfaces.size() > 1) {
        // The first entry is left out of the copy, since the text has named it already.
        text +=
            " (also up: " +
            InterfaceList(std::vector<InterfaceEntry>(interfaces.begin() + 1, interfaces.end())) +
            "; the key \"interface\" of Zorva.ini chooses another)";
    }
    report(Level::Ok, "interface", text);
    return first.address;
}

// How a port is shown to the user, and whether finding it free means something while an instance
// runs.
struct PortText {
    const char* what;
    bool held;  // the running node holds it all the time (not for a moment)
};

// TCP is settled by the transport alone. Among the UDP ports the request and probe ports are told
// apart by number, and what remains is labelled as the one for search answers.
PortText DescribePort(const CirclePort& p) {
    if (p.transport == Transport::Tcp) {
        return {"messages", true};
    }
    if (p.port == kRequestPort) {
        return {"requests", true};
    }
    if (p.port == kProbeReplyPort) {
        return {"probe answers", false};
    }
    return {"search answers", false};
}

// An owner without a program name is shown as "?" but keeps its pid, so two owners may read "abc
// (pid 812), ? (pid 90)".
std::string OwnersText(const std::vector<SocketOwner>& owners) {
    std::string text;
    for (const SocketOwner& o : owners) {
        text += (text.empty() ? "" : ", ") + (o.program.empty() ? std::string("?") : o.program) +
                " (pid " + std::to_string(o.pid) + ")";
    }
    return text;
}

// The pid is 0 when the instance's process is not known, although instanceRuns may be true at the
// same time; the branches on a running instance therefore test the flag and not the pid.
void CheckPorts(Reporter& report, const std::filesystem::path& proc, int instancePid,
                bool instanceRuns) {
    for (const CirclePort& p : CirclePorts()) {
        const PortText about = DescribePort(p);
        const std::string topic = std::string(p.transport == Transport::Udp ? "UDP " : "TCP ") +
                                  std::to_string(p.port) + " (" + about.what + ")";
        const PortUse use = FindPortUse(p.port, p.transport, instancePid, proc);
        switch (use.state) {
            case PortState::Free:
                // The two reply ports are taken only while answers are awaited, so for them free
                // is the usual state. A port that is held all the time is suspicious when free,
                // but only if an instance runs.
                if (instanceRuns && about.held) {
                    report(Level::Problem, topic, "free, but the running ZORVA should hold it",
                           "the running instance could not bind it when it started; quit it and "
                           "start it again");
                } else {
                    report(Level::Ok, topic, "free");
                }
                break;
            case PortState::HeldByInstance:
                report(Level::Ok, topic,
                       "held by the running ZORVA (pid " + std::to_string(instancePid) + ")" +
                           (about.held ? "" : ", for one of its probes just now"));
                break;
            case PortState::HeldByOther: {
                // rfind with position 0 is a prefix test, so each program whose name begins with
                // "zorva" counts, and a single other owner makes the result false. This excuses
                // only the reply ports, where programs take turns; on a port held all the time
                // such an owner is still reported as a problem.
                const bool ours = std::all_of(
                    use.owners.begin(), use.owners.end(),
                    [](const SocketOwner& o) { return o.program.rfind("zorva", 0) == 0; });
                if (ours && !about.held) {
                    report(Level::Ok, topic, "in use for a moment by " + OwnersText(use.owners));
                } else {
                    report(Level::Problem, topic,
                           "held by another program: " + OwnersText(use.owners),
                           "ZORVA needs this port: end that program, or set it to another port");
                }
                break;
            }
            case PortState::HeldUnknown:
                // With an instance running, that instance is the likely owner and a note is
                // enough. Without one, something unidentified blocks the port.
                if (instanceRuns) {
                    report(Level::Note, topic,
                           "in use, most likely by the running ZORVA (the system does not say "
                           "by whom to this user)");
                } else {
                    report(Level::Problem, topic,
                           "held by a program that the system does not name to this user",
                           "run `sudo zorva doctor` to see which program it is");
                }
                break;
        }
    }
}

// One datagram that came back: its sender, its content and the time since the question was sent.
struct Answer {
    std::uint32_t from = 0;
    WirePacket packet{};
    Clock::duration after{};
};

// Sends `command` to the broadcast address (when `broadcast` is not 0) and to each of
// `unicast`, waits on `replyPort` for `wait` and returns the answers in their order of
// arrival. Nothing when the port could not be had.
std::optional<std::vector<Answer>> Ask(const DoctorOptions& options, const InterfaceAddress& self,
                                       std::string_view command, std::uint16_t replyPort,
                                       std::uint32_t broadcast,
                                       const std::vector<std::uint32_t>& unicast) {
    // The node's probes and searches use the same port: take turns with them.
    PortLock lock(replyPort, DeadlineIn(kPortTurnWait), options.stop);
    // No value means that listening was impossible, while an empty list means that nobody
    // answered. CheckMasters reports the two differently, so they must stay distinct.
    if (!lock.held()) {
        return std::nullopt;
    }
    // The receiver is bound before anything is sent; an answer from a nearby host could otherwise
    // arrive before there is a socket to take it.
    Socket receiver = OpenUdpSocket();
    Socket sender = OpenUdpSocket();
    if (!receiver || !sender || !BindAnyAddress(receiver, replyPort)) {
        return std::nullopt;
    }
    const WireBytes ask =
        PacketToWire(FillPacket(self.addr, self.mask, kDefaultCircle, command, 0));
    const auto sent = Clock::now();
    // With 0 only the listed hosts are asked, as in the second question of CheckMasters.
    if (broadcast != 0) {
        SetBroadcast(sender);
        SendDatagram(sender, broadcast, kRequestPort, ask.data(), ask.size());
    }
    SendToEach(sender, unicast, ask);
    std::vector<Answer> answers;
    // One deadline covers all the answers. A datagram that arrives does not extend it, so steady
    // traffic on the port cannot keep the loop going.
    const Deadline deadline = DeadlineIn(options.answerWait);
    for (;;) {
        // A timeout, a stop and an error all end the wait here, and the answers gathered so far
        // are still returned.
        if (WaitReadable(receiver.fd(), deadline, options.stop) != WaitResult::Ready) {
            return answers;
        }
        WireBytes bytes{};
        Answer a;
        if (ReceiveDatagram(receiver, bytes.data(), bytes.size(), &a.from) !=
            static_cast<long>(bytes.size())) {
            continue;  // not a packet of the circle
        }
        a.packet = PacketFromWire(bytes.data());
        a.after = Clock::now() - sent;
        answers.push_back(a);
    }
}

// The time the connection took, or nothing if none came about within the limit. A raised stop
// signal also gives nothing.
std::optional<Clock::duration> TcpReachable(std::uint32_t addr, const StopSignal* stop) {
    const auto start = Clock::now();
    // An idle connection costs the node nothing: it closes it after its idle limit.
    const Socket s = ConnectTcp(addr, kRequestPort, DeadlineIn(kConnectLimit), stop);
    if (!s) {
        return std::nullopt;
    }
    return Clock::now() - start;
}

// The caller supplies the topic, so the same test can appear under "master" or under the line of a
// listed peer.
void CheckMasterTcp(Reporter& report, const std::string& topic, std::uint32_t master,
                    const StopSignal* stop) {
    if (const auto took = TcpReachable(master, stop)) {
        report(Level::Ok, topic,
               "TCP 8888 of the master " + AddrToDotted(master) + " takes connections (" +
                   Millis(*took) + ")");
    } else {
        report(Level::Problem, topic,
               "TCP 8888 of the master " + AddrToDotted(master) + " takes no connection within " +
                   Seconds(std::chrono::duration_cast<std::chrono::milliseconds>(kConnectLimit)),
               "joins, lists and messages travel over TCP 8888: a firewall on the master or on "
               "the way drops it");
    }
}

// Asks in two steps. "master?" goes to the segment and to the listed hosts together; the listed
// hosts that did not answer it as expected are then asked "ispeer?", which tells a host that runs
// without naming a master from one that is silent.
void CheckMasters(Reporter& report, const DoctorOptions& options, const InterfaceAddress& self,
                  const std::vector<std::uint32_t>& listed, bool instanceRuns) {
    const std::uint32_t broadcast = BroadcastAddress(self.addr, self.mask);
    const auto answers = Ask(options, self, cmd::kMasterQ, kSearchReplyPort, broadcast, listed);
    if (!answers) {
        report(Level::Problem, "master",
               "cannot listen on UDP 9888 for the answers, so nobody could be asked",
               "see the line of UDP 9888 above");
        return;
    }
    const auto isListed = [&](std::uint32_t a) {
        return std::find(listed.begin(), listed.end(), a) != listed.end();
    };
    // `segment` keeps one answer per host in order of arrival, and `byPeer` one per listed host. A
    // listed host on this segment belongs in both.
    std::vector<Answer> segment;
    std::map<std::uint32_t, Answer> byPeer;
    for (const Answer& a : *answers) {
        if (FieldText(a.packet.szCommand) != cmd::kIamMaster) {
            continue;
        }
        if (isListed(a.from)) {
            // emplace keeps the first answer of a host. One reached by broadcast and by unicast
            // may answer twice, and the later answer must not replace the shorter time.
            byPeer.emplace(a.from, a);
        }
        // A host that is not listed can only have been asked by the broadcast, so it counts as
        // part of the segment without a look at its address. A listed host has to prove it by its
        // address, because the direct question may have reached it elsewhere.
        if ((!isListed(a.from) || OnOwnSegment(a.from, self.addr, self.mask)) &&
            std::none_of(segment.begin(), segment.end(),
                         [&](const Answer& s) { return s.from == a.from; })) {
            segment.push_back(a);
        }
    }
    const std::string waited = Seconds(options.answerWait);
    if (segment.empty()) {
        // Silence means different things. A running instance should have led to an answer from
        // this host or from its master, so the silence is a problem; without an instance this may
        // simply be the first host of the circle.
        if (instanceRuns) {
            report(Level::Problem, "master",
                   "no master answers on the segment within " + waited +
                       ", not even through the running ZORVA here",
                   "a firewall here or on the others drops UDP 8888 or 9888 (see the firewall "
                   "lines), or the others are on another segment: list one of them in "
                   "\"peers\"");
        } else {
            report(Level::Note, "master",
                   "no master answers on the segment within " + waited +
                       ": nobody else runs ZORVA here, or they cannot be reached; started now, "
                       "this host becomes the master");
        }
    } else {
        std::string text;
        for (const Answer& a : segment) {
            // An entry reads, for example, "A (this host) after 1 ms", where A is the dotted
            // address; further entries follow after a comma.
            text += (text.empty() ? "" : ", ") + AddrToDotted(a.from) +
                    (a.from == self.addr ? " (this host)" : "") + " after " + Millis(a.after);
        }
        if (segment.size() == 1) {
            report(Level::Ok, "master", "the master of the segment answers: " + text);
        } else {
            report(Level::Note, "master",
                   std::to_string(segment.size()) + " masters answer on the segment: " + text +
                       "; the circle is split for now and settles within two master check "
                       "periods");
        }
        // Only the master that answered first is tried over TCP, and not when it is this host.
        if (segment.front().from != self.addr) {
            CheckMasterTcp(report, "master", segment.front().from, options.stop);
        }
    }

    // Listed hosts that named no master: do they run at all?
    std::vector<std::uint32_t> silent;
    // Hosts whose answer was something other than "iammaster" are not in byPeer either, so they
    // are asked again as well.
    for (const std::uint32_t peer : listed) {
        if (byPeer.count(peer) == 0) {
            silent.push_back(peer);
        }
    }
    std::map<std::uint32_t, Answer> running;
    if (!silent.empty()) {
        // The probe answers arrive on a different port from the search answers, so this is a
        // separate call with its own turn at the port and its own wait.
        if (const auto probes = Ask(options, self, cmd::kIsPeerQ, kProbeReplyPort, 0, silent)) {
            for (const Answer& a : *probes) {
                if (FieldText(a.packet.szCommand) == cmd::kYesIam) {
                    running.emplace(a.from, a);
                }
            }
        }
    }
    // Each listed host gets one of three results, in the order of the setting: it named a master,
    // it runs but named none, or it did not answer. The order of the tests matters, since a host
    // found in byPeer was never probed.
    for (const std::uint32_t peer : listed) {
        const std::string topic = "peer " + AddrToDotted(peer);
        if (const auto it = byPeer.find(peer); it != byPeer.end()) {
            // A listed host may be a follower that points to its master. If peer P names M, the
            // line says that P follows M.
            const std::uint32_t master = MasterNamedByAnswer(peer, it->second.packet);
            report(Level::Ok, topic,
                   master == peer
                       ? "is the master of its circle (answered after " + Millis(it->second.after) +
                             ")"
                       : "follows the master " + AddrToDotted(master) +
                             " and names it (answered after " + Millis(it->second.after) + ")");
            // The connection is tried to the master that was named and not to the peer, as that is
            // where joins go. A peer that names this host needs no such test.
            if (master != self.addr) {
                CheckMasterTcp(report, topic, master, options.stop);
            }
        } else if (const auto run = running.find(peer); run != running.end()) {
            report(Level::Problem, topic,
                   "runs ZORVA (answered \"ispeer?\" after " + Millis(run->second.after) +
                       ") but names no master",
                   "it is a follower that does not point askers to its master (an older "
                   "version), or its master has gone: list the master of that circle instead");
        } else {
            report(Level::Problem, topic,
                   "no answer to \"master?\" or \"ispeer?\" within " + waited,
                   "is ZORVA running there? The routers and firewalls on the way must pass UDP "
                   "8888, 8889 and 9888 and TCP 8888 both ways");
        }
    }
}

// Checks the setting word by word and leaves the usable addresses in `listed` for CheckMasters,
// even when other words were rejected. `self` may be null; the test for hosts on the own segment
// is then left out.
void CheckPeersSetting(Reporter& report, const InterfaceAddress* self,
                       std::vector<std::uint32_t>* listed) {
    std::vector<std::string> rejected;
    *listed = ParsePeerAddresses(PeersSetting(), &rejected);
    for (const std::string& word : rejected) {
        report(Level::Problem, "peers", "\"" + word + "\" is not the IPv4 address of a host",
               "write the IPv4 addresses of hosts on other segments, separated by commas or "
               "blanks");
    }
    if (listed->empty()) {
        // When words were rejected, the problems above already explain the empty list, and calling
        // it fine would contradict them.
        if (rejected.empty()) {
            report(Level::Ok, "peers", "none listed: the circle is this segment's");
        }
        return;
    }
    std::string text;
    for (const std::uint32_t peer : *listed) {
        text += (text.empty() ? "" : ", ") + AddrToDotted(peer);
    }
    report(Level::Ok, "peers", "listed: " + text);
    for (const std::uint32_t peer : *listed) {
        // Listing such a host is harmless but superfluous, hence a note; it stays in the list and
        // is still asked.
        if (self != nullptr && OnOwnSegment(peer, self->addr, self->mask)) {
            report(Level::Note, "peers",
                   AddrToDotted(peer) +
                       " is on this segment: broadcasts reach it, it needs no "
                       "listing");
        }
    }
}

// Turns the reading of the rules into findings. A certain verdict is a problem and carries the
// hint about the ports; an uncertain one is a note without a hint.
void CheckFirewall(Reporter& report) {
    const FirewallReading reading = ReadFirewall();
    for (const FirewallVerdict& v : reading.verdicts) {
        report(v.certain ? Level::Problem : Level::Note, "firewall", v.text,
               v.certain ? kOpenPortsHint : "");
    }
    // Sources that could not be read are noted one by one and do not keep the readable ones from
    // being judged below.
    for (const std::string& why : reading.unreadable) {
        report(Level::Note, "firewall", why + "; run `sudo zorva doctor` to read them");
    }
    // Nothing read and nothing unreadable means that no tool was found. The good result needs at
    // least one source read and no certain verdict, and may stand beside notes on uncertain ones.
    // If every source was unreadable, neither line appears and the notes above are the whole
    // answer.
    if (reading.sourcesRead.empty() && reading.unreadable.empty()) {
        report(Level::Note, "firewall",
               "neither nft nor iptables-save is installed: no rules read");
    } else if (!reading.sourcesRead.empty() &&
               std::none_of(reading.verdicts.begin(), reading.verdicts.end(),
                            [](const FirewallVerdict& v) { return v.certain; })) {
        std::string sources;
        for (const std::string& s : reading.sourcesRead) {
            sources += (sources.empty() ? "" : " and ") + s;
        }
        report(Level::Ok, "firewall",
               "the rules of " + sources + " let the circle's ports through");
    }
}

}  // namespace

void RunDoctor(const DoctorOptions& options,
               const std::function<void(const DoctorFinding&)>& found) {
    Reporter report(found);
    // Without a stop signal the run cannot be cut short between the stages.
    const auto stopped = [&] { return options.stop != nullptr && options.stop->IsRaised(); };

    const std::optional<InterfaceAddress> self = CheckInterface(report);
    if (self) {
        const std::uint32_t broadcast = BroadcastAddress(self->addr, self->mask);
        // With all mask bits set the broadcast address works out as the host's own address, so a
        // broadcast has nobody else to reach.
        if (self->mask == 0xFFFFFFFFu) {
            report(Level::Problem, "broadcast",
                   "the address has a /32 mask: broadcasts reach no other host",
                   "list the hosts of the circle in \"peers\", or give the interface the "
                   "netmask of its network");
        } else {
            // With the mask 0xFFFFFF00 the last eight bits are all ones in the broadcast address
            // and all zeros in the segment shown beside it.
            report(Level::Ok, "broadcast",
                   AddrToDotted(broadcast) + " (segment " +
                       Cidr(self->addr & self->mask, self->mask) + ")");
        }
    }

    // The first lookup yields the pid of the instance. The second is made only when that fails and
    // tells merely that the name is taken, which is enough to know that an instance runs when its
    // process is hidden from this user.
    const std::optional<int> holder = GuardHolder(kSingleInstanceName, options.proc);
    const bool instanceRuns =
        holder.has_value() || AbstractNameHeld(kSingleInstanceName, options.proc);
    if (holder) {
        report(Level::Ok, "instance",
               "ZORVA runs on this host (pid " + std::to_string(*holder) + ")");
    } else if (instanceRuns) {
        report(Level::Ok, "instance",
               "ZORVA runs on this host (its process is not shown to this user)");
    } else {
        report(Level::Ok, "instance", "ZORVA does not run on this host");
    }
    // An unknown pid is passed as 0; instanceRuns tells CheckPorts whether an instance exists all
    // the same.
    CheckPorts(report, options.proc, holder.value_or(0), instanceRuns);

    std::vector<std::uint32_t> listed;
    // Runs without an address too, because the words of the setting can be checked without one.
    CheckPeersSetting(report, self ? &*self : nullptr, &listed);
    // The next stage waits for answers and connections, so a stop is honoured before it begins.
    if (stopped()) {
        return;
    }
    if (self) {
        CheckMasters(report, options, *self, listed, instanceRuns);
    } else {
        report(Level::Note, "master", "nobody asked: there is no address to ask from");
    }
    // A stop during the questions makes them return early, and this keeps the firewall from being
    // read afterwards.
    if (stopped()) {
        return;
    }
    if (options.readFirewall) {
        CheckFirewall(report);
    }
}

// Notes do not count, and a run without findings gives 0.
int DoctorExitCode(const std::vector<DoctorFinding>& findings) {
    return std::any_of(findings.begin(), findings.end(),
                       [](const DoctorFinding& f) { return f.level == Level::Problem; })
               ? 1
               : 0;
}

std::string FormatFinding(const DoctorFinding& finding) {
    // The three labels are padded to eight characters, so the topics line up in a column and the
    // hint, indented by eight blanks, starts beneath them.
    const char* level = finding.level == Level::Ok     ? "ok      "
                        : finding.level == Level::Note ? "note    "
                                                       : "PROBLEM ";
    std::string line = level + finding.topic + ": " + finding.text;
    if (!finding.hint.empty()) {
        line += "\n        hint: " + finding.hint;
    }
    // Names from the system (programs, settings) never drive the terminal.
    for (char& c : line) {
        // The cast matters where char is signed: the bytes of a UTF-8 name from 0x80 up would be
        // negative, fall below 0x20 and be replaced. The line break is let through because the
        // hint stands on a line of its own.
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7F) {
            c = '?';
        }
    }
    return line;
}

// Counts problems alone: 0 gives "no problems found", 1 gives "1 problem found" and 3 gives "3
// problems found".
std::string DoctorSummary(const std::vector<DoctorFinding>& findings) {
    const auto problems =
        std::count_if(findings.begin(), findings.end(),
                      [](const DoctorFinding& f) { return f.level == Level::Problem; });
    if (problems == 0) {
        return "no problems found";
    }
    return std::to_string(problems) + (problems == 1 ? " problem found" : " problems found");
}

}  // namespace zorva
