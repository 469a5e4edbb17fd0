// Messages from the host application to named objects of the client.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/device/HostMessages.h"
#include "engine/log/Debug.h"

namespace {

using Engine::HostMessages;

// Collects every log line that is not Info for as long as it lives. The capture holds this
// object's address, so the destructor must remove it before the lines go away.
struct Logged {
    Logged() {
        Engine::Debug::SetCapture([this](Engine::LogChannel channel, std::string_view text) {
            if (channel != Engine::LogChannel::Info) lines.emplace_back(text);
        });
    }
    ~Logged() { Engine::Debug::SetCapture(nullptr); }
    std::vector<std::string> lines;
};

// A hundred posts from a second thread wait in the queue until Deliver runs on the test's thread,
// so the listener can fill a plain vector without a lock.
TEST(HostMessages, MessagesPostedFromAnyThreadAreDeliveredInOrderOnDeliver) {
    std::vector<std::string> received;
    uint64_t ticket = HostMessages::Listen("Relay", [&](const std::string& m) { received.push_back(m); });
    std::thread host([] {
        for (int i = 0; i < 100; ++i)
            HostMessages::Post("Relay", std::to_string(i));
    });
    // Joining first makes the count exact: all 100 posts are queued before Deliver is called.
    host.join();
    EXPECT_TRUE(received.empty());  // nothing reaches the client between frames
    EXPECT_EQ(HostMessages::Deliver(), 100u);
    ASSERT_EQ(received.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(received[i], std::to_string(i));
    HostMessages::StopListening(ticket);
}

// One delivery meets a listener that throws, a name without a listener and a working listener, in
// that order, so the last one shows that neither earlier problem ends the loop.
TEST(HostMessages, FailuresAndUnknownTargetsAreLoggedAndTheRestStillArrive) {
    Logged log;
    std::vector<std::string> received;
    uint64_t thrower =
        HostMessages::Listen("Thrower", [](const std::string&) { throw std::runtime_error("bad message"); });
    uint64_t relay = HostMessages::Listen("Relay", [&](const std::string& m) { received.push_back(m); });
    HostMessages::Post("Thrower", "one");
    HostMessages::Post("Nobody", "two");
    HostMessages::Post("Relay", "three");
    // The message whose listener threw still counts as delivered, the one for \"Nobody\" does not:
    // 1 + 0 + 1 = 2.
    EXPECT_EQ(HostMessages::Deliver(), 2u);
    EXPECT_EQ(received, std::vector<std::string>{"three"});
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_NE(log.lines[0].find("bad message"), std::string::npos) << log.lines[0];
    EXPECT_NE(log.lines[1].find("\"Nobody\""), std::string::npos) << log.lines[1];
    HostMessages::StopListening(thrower);
    HostMessages::StopListening(relay);
}

TEST(HostMessages, ListenersMayStopPostAndBeReplacedFromInsideADelivery) {
    std::vector<std::string> received;
    // Declared before Listen because the listener captures it by reference and reads it only at
    // delivery, when the assignment below has long been made.
    uint64_t ticket = 0;
    ticket = HostMessages::Listen("Once", [&](const std::string& m) {
        received.push_back("once:" + m);
        HostMessages::StopListening(ticket);  // the running listener stays alive until it returns
        HostMessages::Post("Once", "again");
        received.push_back("still here:" + m);
    });
    HostMessages::Post("Once", "a");
    HostMessages::Post("Once", "b");  // nobody listens any more when it is delivered
    Logged log;
    // Two messages were queued, but \"a\" removes the listener before \"b\" has its turn, so only
    // one counts. \"again\" is not taken in this pass either, or a listener that posts to itself
    // could keep Deliver from returning.
    EXPECT_EQ(HostMessages::Deliver(), 1u);
    EXPECT_EQ(received, (std::vector<std::string>{"once:a", "still here:a"}));
    EXPECT_EQ(HostMessages::Pending(), 1u);  // posted during the delivery: for the next one

    // A new listener under the name takes the message; the old ticket no longer removes anything.
    uint64_t first =
        HostMessages::Listen("Once", [&](const std::string& m) { received.push_back("first:" + m); });
    uint64_t second =
        HostMessages::Listen("Once", [&](const std::string& m) { received.push_back("second:" + m); });
    // The name now belongs to the second listener. Stopping goes by ticket, not by name, so this
    // stale ticket must leave the second one in place to receive \"again\".
    HostMessages::StopListening(first);
    EXPECT_EQ(HostMessages::Deliver(), 1u);
    EXPECT_EQ(received.back(), "second:again");
    HostMessages::StopListening(second);
}

}  // namespace
