// A receiver that dies between taking a message and logging it must not look, to the
// sender, like one that logged it. The receiving handler runs in a child process over
// loopback TCP; the test holds the data files' lock so the child stops just before the
// append, kills it there, and asks the sender's side what it saw.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "TestFolder.h"
#include "net/NodeContext.h"
#include "net/SessionHandler.h"
#include "net/Socket.h"
#include "net/packet/PeerNode.h"
#include "net/packet/WirePacket.h"

namespace zorva {
namespace {

using namespace std::chrono_literals;

const std::string kRecord = "2003/05/07 11:49:26[042]\n\ntaro\nsee you at 3&amp;4<BR>\n";

std::string TextMessage() {
    const std::string body = kRecord + std::string(1, '\0');
    const WireBytes head = PacketToWire(
        FillPacket(0x7F000001u, 0xFF000000u, "none", "textmes", static_cast<int>(body.size())));
    return std::string(reinterpret_cast<const char*>(head.data()), head.size()) + body;
}

// A listening socket on 127.0.0.1 and an ephemeral port.
struct Loopback {
    Socket listener{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    sockaddr_in address{};
    Loopback() {
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(listener.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::getsockname(listener.fd(), reinterpret_cast<sockaddr*>(&address), &length), 0);
        EXPECT_EQ(::listen(listener.fd(), 4), 0);
    }
    Socket Connect() const {
        Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        EXPECT_EQ(::connect(s.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address),
                  0);
        return s;
    }
};

int UnreadBytes(int fd) {
    int n = -1;
    ::ioctl(fd, FIONREAD, &n);
    return n;
}

class ReceiverKilledTest : public ::testing::Test {
  protected:
    // Runs the handler for one "textmes" in a child process. With `holdLock`, the test holds
    // the data files' lock, waits until the child has taken what it takes of the body
    // before the append, and kills it there. Returns how the sender saw the end.
    PeerEnd Exchange(bool holdLock) {
        const int folderFd = ::open(folder_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        EXPECT_GE(folderFd, 0);
        if (holdLock) {
            EXPECT_EQ(::flock(folderFd, LOCK_EX), 0);
        }
        Loopback loopback;
        Socket sender = loopback.Connect();
        Socket accepted(::accept4(loopback.listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
        EXPECT_TRUE(accepted.valid());
        EXPECT_TRUE(SendAll(sender, TextMessage(), DeadlineIn(3s), nullptr));

        const pid_t child = ::fork();
        if (child == 0) {
            PeerNode node;
            ResetNode(node);
            NodeContext ctx(node, folder_.path());
            SessionHandler(ctx, std::move(accepted), 0x7F000001u);
            ::_exit(0);
        }
        if (holdLock) {
            // The child has read what it reads before it logs; give it the moment to reach
            // the lock, then kill it while it waits there.
            const auto end = std::chrono::steady_clock::now() + 5s;
            while (UnreadBytes(accepted.fd()) > 1 && std::chrono::steady_clock::now() < end) {
                std::this_thread::sleep_for(1ms);
            }
            std::this_thread::sleep_for(100ms);
            ::kill(child, SIGKILL);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_EQ(WIFSIGNALED(status), holdLock);
        accepted.Close();  // the test's copy was the last: now the system ends the connection
        const PeerEnd end = FinishAndAwaitClose(sender, DeadlineIn(3s), nullptr);
        ::close(folderFd);
        return end;
    }

    testing::TempFolder folder_;
};

TEST_F(ReceiverKilledTest, KilledBeforeLoggingTheSenderSeesAReset) {
    EXPECT_EQ(Exchange(/*holdLock=*/true), PeerEnd::Reset)
        << "the sender would count a message that was never logged as delivered";
    EXPECT_EQ(folder_.Read("message.txt"), "");
}

TEST_F(ReceiverKilledTest, LoggedTheSenderSeesAnOrderlyClose) {
    EXPECT_EQ(Exchange(/*holdLock=*/false), PeerEnd::Closed);
    EXPECT_EQ(folder_.Read("message.txt"),
              "2003/05/07 11:49:26[042]\r\n\r\ntaro\r\nsee you at 3&amp;4<BR>\r\n");
}

}  // namespace
}  // namespace zorva
