// How the doctor writes its findings and what its exit code says.
#include <gtest/gtest.h>

#include "net/NetDoctor.h"

namespace zorva {
namespace {

using Level = DoctorFinding::Level;

TEST(NetDoctor, FindingLinesAndTheExitCode) {
    const DoctorFinding ok{Level::Ok, "UDP 8888", "free", ""};
    const DoctorFinding note{Level::Note, "master", "nobody answers", ""};
    const DoctorFinding problem{Level::Problem, "TCP 8888", "held by another program: nc (pid 7)",
                                "end that program"};
    // The level word is padded to eight columns: "ok" gets six spaces, "note" four and "PROBLEM"
    // one, so the subjects line up. An empty hint adds nothing; a filled one goes on a second line
    // indented by the same eight.
    EXPECT_EQ(FormatFinding(ok), "ok      UDP 8888: free");
    EXPECT_EQ(FormatFinding(note), "note    master: nobody answers");
    EXPECT_EQ(FormatFinding(problem),
              "PROBLEM TCP 8888: held by another program: nc (pid 7)\n"
              "        hint: end that program");

    EXPECT_EQ(DoctorExitCode({}), 0);
    // Notes do not raise the exit code, and an empty list counts as success. One problem is enough
    // for 1, wherever it stands in the list.
    EXPECT_EQ(DoctorExitCode({ok, note}), 0);
    EXPECT_EQ(DoctorExitCode({ok, problem, note}), 1);
    EXPECT_EQ(DoctorSummary({ok, note}), "no problems found");
    EXPECT_EQ(DoctorSummary({problem}), "1 problem found");
    EXPECT_EQ(DoctorSummary({problem, ok, problem}), "2 problems found");
}

TEST(NetDoctor, NamesFromTheSystemNeverDriveTheTerminal) {
    // A program may name itself with terminal controls; they are shown as "?".
    const DoctorFinding f{Level::Problem, "UDP 8889", "held by another program: \x1b[2J\rx (pid 9)",
                          "end \x07it"};
    // ESC, CR and BEL each become one "?", while the printable "[2J" stays. The line break before
    // the hint is the formatter's own and is kept.
    EXPECT_EQ(FormatFinding(f),
              "PROBLEM UDP 8889: held by another program: ?[2J?x (pid 9)\n        hint: end ?it");
}

}  // namespace
}  // namespace zorva
