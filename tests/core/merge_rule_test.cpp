// Two masters in one circle (a split segment that healed): which one announces itself,
// which ones wait, and when a waiting one announces itself after all (the master it waited
// for never announces: an older instance).
#include <gtest/gtest.h>

#include <vector>

#include "net/AddressText.h"
#include "net/Election.h"

namespace zorva {
namespace {

std::uint32_t A(const char* dotted) {
    return DottedToAddr(dotted);
}

TEST(MergeRule, Cases) {
    struct Case {
        const char* what;
        const char* self;
        std::vector<const char*> answered;
        const char* earlierLastTime;  // "" for none
        MergeStep step;
        const char* earlier;  // noted for the next look
    } cases[] = {
        {"alone", "10.0.0.20", {}, "", MergeStep::Stay, ""},
        {"only its own answer", "10.0.0.20", {"10.0.0.20"}, "", MergeStep::Stay, ""},
        {"another after it", "10.0.0.20", {"10.0.0.30"}, "", MergeStep::Announce, ""},
        {"another before it, first look",
         "10.0.0.20",
         {"10.0.0.10"},
         "",
         MergeStep::Stay,
         "10.0.0.10"},
        // It waited a period and the first one did not announce: it never gives way in
        // silence (a follower of it that only asks "ismaster?" would be left out), it
        // announces itself, and the other master follows the broadcast with all its own.
        {"the same one before it again",
         "10.0.0.20",
         {"10.0.0.10"},
         "10.0.0.10",
         MergeStep::Announce,
         "10.0.0.10"},
        {"a new first one before it",
         "10.0.0.20",
         {"10.0.0.10", "10.0.0.5"},
         "10.0.0.10",
         MergeStep::Stay,
         "10.0.0.5"},
        {"before and after it",
         "10.0.0.20",
         {"10.0.0.30", "10.0.0.5"},
         "10.0.0.5",
         MergeStep::Announce,
         "10.0.0.5"},
        {"the earlier one has gone",
         "10.0.0.20",
         {"10.0.0.30"},
         "10.0.0.10",
         MergeStep::Announce,
         ""},
        // Table order reads the address as a signed number: 128.0.0.0 and up come first.
        {"a high address comes first",
         "10.0.0.20",
         {"192.168.0.1"},
         "",
         MergeStep::Stay,
         "192.168.0.1"},
        {"a high address announces", "192.168.0.1", {"10.0.0.20"}, "", MergeStep::Announce, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint32_t> answered;
        for (const char* a : c.answered) answered.push_back(A(a));
        const MergeDecision d = DecideMerge(A(c.self), answered, A(c.earlierLastTime));
        EXPECT_EQ(d.step, c.step);
        EXPECT_EQ(d.earlier, A(c.earlier));
    }
}

// Whatever set of masters hear each other, exactly one of them announces: the one every
// responder then follows (the first announcer in table order).
TEST(MergeRule, ExactlyOneOfTheMastersAnnounces) {
    const std::vector<std::vector<const char*>> sets = {
        {"10.0.0.10", "10.0.0.30"},
        {"10.0.0.30", "10.0.0.10", "10.0.0.20"},
        {"192.168.1.2", "10.1.1.1", "127.0.0.9"},
        {"255.255.255.254", "128.0.0.1", "0.0.0.1"},
    };
    for (const auto& set : sets) {
        std::vector<std::uint32_t> masters;
        for (const char* m : set) masters.push_back(A(m));
        int announcers = 0;
        for (std::uint32_t self : masters) {
            const MergeDecision d = DecideMerge(self, masters, 0);
            if (d.step == MergeStep::Stay) {
                EXPECT_EQ(d.earlier, *ChooseAnnouncedMaster(masters)) << "waits for the first";
            }
            if (d.step == MergeStep::Announce) {
                ++announcers;
                EXPECT_EQ(self, *ChooseAnnouncedMaster(masters));
            }
        }
        EXPECT_EQ(announcers, 1) << set.front();
    }
}

}  // namespace
}  // namespace zorva
