/*
 * Gives the test program its main and, before the first test runs, moves the process into a new
 * network namespace with a veth pair. The outcome is kept in one shared optional string, which
 * tests reach through NamespaceUnavailable to decide whether to skip.
 */
#include "net-unit/OwnNamespace.h"

#include <sched.h>
#include <unistd.h>

#include <cstdlib>

namespace zorva::netunit {

namespace {

// Starts with a reason inside, so a caller that comes before SetUp has finished sees the namespace
// as unavailable. Reaching the end of SetUp clears it.
std::optional<std::string>& Unavailable() {
    static std::optional<std::string> why = std::string("not set up yet");
    return why;
}

// Made before any test runs, while the process still has a single thread, so the whole
// process moves into the namespace.
class NamespaceEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        if (::geteuid() != 0) {
            Unavailable() = "needs root";
            return;
        }
        if (::unshare(CLONE_NEWNET) != 0) {
            Unavailable() = "unshare(CLONE_NEWNET) failed";
            return;
        }
        // The && chain stops at the first ip command that fails and makes rc nonzero.
        const int rc = std::system(
            "ip link set lo up && ip link add zu0 type veth peer name zu1 && "
            "ip addr add 10.99.0.1/24 dev zu0 && ip link set zu1 up && ip link set zu0 up");
        if (rc != 0) {
            Unavailable() = "could not make the veth interface (ip failed)";
            return;
        }
        Unavailable().reset();
    }
};

}  // namespace

const std::optional<std::string>& NamespaceUnavailable() {
    return Unavailable();
}

}  // namespace zorva::netunit

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new zorva::netunit::NamespaceEnvironment);
    return RUN_ALL_TESTS();
}
