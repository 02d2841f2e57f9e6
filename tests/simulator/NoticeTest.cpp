/*
 * Checks how instrument changes reach registered callbacks: which notices come, in what order and
 * on which thread, and what happens to them when the library exits. SimCommand, or a datagram to
 * the control port, causes a change; the recorder collects the notices, which arrive on another
 * thread, so tests wait for them before comparing. Hooks run inside the callback and use promises
 * and futures to hold it at a chosen point or to hand results back to the test thread. The last
 * tests cover the control port's answers and its refusal of bad port numbers.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <future>

#include "tests/simulator/SimulatorFixture.h"

namespace simtest {
namespace {

using NoticeTest = SimulatorTest;

TEST_F(NoticeTest, PlugAndUnplugNotifyOnTheLibrarysOwnThread) {
  EXPECT_EQ(SimCommand("plug 20010"), 0);
  recorder.registerAll();
  EXPECT_EQ(SimCommand("unplug 20010"), 0) << "a change before registering is never notified";
  EXPECT_EQ(SimCommand("plug 20010"), 0);
  const QvHandle h = open(20010, 4);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(SimCommand("unplug 20010"), 0);
  EXPECT_EQ(SimCommand("plug 20011"), 0);

  // The first plug came before registering and has no entry. Opening 20010 gives CanOpen for type
  // 4; unplugging it while open gives Removed alone, without a further CanOpen.
  const std::vector<Notice> expected = {
      {Kind::Removed, 4, 20010, {}}, {Kind::Added, 4, 20010, {}}, {Kind::CanOpen, 4, 20010, {}},
      {Kind::Removed, 4, 20010, {}}, {Kind::Added, 1, 20011, {}},
  };
  // Fatal, because front() below needs at least one notice.
  ASSERT_EQ(recorder.waitFor(expected.size()), expected);
  const std::thread::id libraryThread = recorder.notices().front().thread;
  for (const Notice& n : recorder.notices()) {
    EXPECT_NE(n.thread, std::this_thread::get_id());
    EXPECT_EQ(n.thread, libraryThread) << "one notice thread delivers them all";
  }
  EXPECT_EQ(LstDevGetSerialNumber(QV_IDKIND_INDEX, LstGetCount() - 1), 20011u) << "arrivals are appended";

  // The handle of the unplugged instrument reports the removal and is gone.
  EXPECT_TRUE(ObjIsRemoved(h));
  EXPECT_EQ(LibGetLastStatus(), 0);
  EXPECT_EQ(DevGetSerialNumber(h), 0u);
  EXPECT_EQ(LibGetLastStatus(), -11);
  // The 9 is filler, so that the 0 expected below proves the call stored a value.
  uint32_t event = 0, value = 9;
  // The removal leaves one event in the handle's queue. It can still be fetched although other
  // calls on the handle now give -11, and fetching it empties the queue.
  EXPECT_TRUE(ObjGetEvent(h, &event, &value));
  EXPECT_EQ(event, 1u);
  EXPECT_EQ(value, 0u);
  EXPECT_FALSE(ObjGetEvent(h, &event, &value));
  EXPECT_EQ(LibGetLastStatus(), 0) << "an empty queue is no error, also after the removal";
  ObjClose(h);
  EXPECT_EQ(LibGetLastStatus(), 0);

  // 20010 is already gone and 20011 already present, so neither command can change anything.
  EXPECT_LT(SimCommand("unplug 20010"), 0);
  EXPECT_LT(SimCommand("plug 20011"), 0);
}

TEST_F(NoticeTest, CanOpenFollowsHoldsAndHandles) {
  recorder.registerAll();
  EXPECT_EQ(SimCommand("hold 20002 2"), 0);
  EXPECT_FALSE(LstDevCanOpen(QV_IDKIND_SERIAL, 20002, 2));
  EXPECT_TRUE(LstDevCanOpen(QV_IDKIND_SERIAL, 20002, 1));
  // The mask 3 combines types 1 and 2; type 1 is free, but the hold on 2 is enough to refuse both.
  EXPECT_FALSE(LstDevCanOpen(QV_IDKIND_SERIAL, 20002, 3)) << "every type of the mask must be free";
  EXPECT_FALSE(LstDevCanOpen(QV_IDKIND_SERIAL, 20002, 0));
  EXPECT_FALSE(LstDevCanOpen(QV_IDKIND_SERIAL, 20002, 4)) << "a type the instrument lacks";
  EXPECT_EQ(LibGetLastStatus(), 0);
  EXPECT_EQ(open(20002, 2), 0u);
  EXPECT_EQ(LibGetLastStatus(), -20);
  EXPECT_EQ(SimCommand("hold 20002 2"), 0) << "held again: no change, no notice";
  EXPECT_EQ(SimCommand("release 20002 2"), 0);

  const QvHandle scope = open(20002, 1);
  ASSERT_NE(scope, 0u);
  // A handle blocks its type just as a hold does, even when this process owns the handle.
  EXPECT_FALSE(LstDevCanOpen(QV_IDKIND_SERIAL, 20002, 1));
  EXPECT_EQ(SimCommand("hold 20002 3"), 0) << "only the generator changes";
  ObjClose(scope);
  EXPECT_EQ(SimCommand("release 20002 3"), 0);
  EXPECT_LT(SimCommand("hold 20002 4"), 0);

  EXPECT_EQ(SimCommand("hold 20001 1"), 0);  // a last notice: all before it have arrived

  // One notice per change, with the mask of the types that changed: hold 2, release 2, open 1,
  // then hold 3 gives only 2 because the handle already blocks 1. Closing the handle gives none,
  // since the hold still blocks 1, and release 3 frees both types at once.
  const std::vector<Notice> expected = {
      {Kind::CanOpen, 2, 20002, {}}, {Kind::CanOpen, 2, 20002, {}}, {Kind::CanOpen, 1, 20002, {}},
      {Kind::CanOpen, 2, 20002, {}}, {Kind::CanOpen, 3, 20002, {}}, {Kind::CanOpen, 1, 20001, {}},
  };
  EXPECT_EQ(recorder.waitFor(expected.size()), expected) << "closing under a hold changes nothing";
}

TEST_F(NoticeTest, CallbacksMayCallTheLibraryAgain) {
  // As the server does with an instrument it does not serve: look it up and
  // remove it from inside the added callback.
  std::promise<std::pair<uint32_t, int32_t>> lookedUp;
  recorder.setHook([&](const Notice& n) {
    // Removing the device below causes a Removed notice that runs this hook again; without this
    // check set_value would be called a second time and throw.
    if (n.kind != Kind::Added) return;
    const uint32_t serial = LstDevGetSerialNumber(QV_IDKIND_SERIAL, n.serial);
    const int32_t status = LibGetLastStatus();
    LstRemoveDevice(serial);
    // Passes on the first status that is not 0, so a failed lookup is not hidden by the removal
    // after it.
    lookedUp.set_value({serial, status == 0 ? LibGetLastStatus() : status});
  });
  recorder.registerAll();
  EXPECT_EQ(SimCommand("plug 20011"), 0);
  auto result = lookedUp.get_future();
  // Waits with a deadline first, so that a callback that never comes fails the test instead of
  // blocking it in get().
  ASSERT_EQ(result.wait_for(kDeadline), std::future_status::ready);
  EXPECT_EQ(result.get(), std::make_pair(20011u, 0));
  const std::vector<Notice> expected = {{Kind::Added, 1, 20011, {}}, {Kind::Removed, 1, 20011, {}}};
  EXPECT_EQ(recorder.waitFor(2), expected);
  EXPECT_EQ(LstDevGetSerialNumber(QV_IDKIND_SERIAL, 20011), 0u);
  EXPECT_EQ(LibGetLastStatus(), -10);
}

TEST_F(NoticeTest, ExitLetsTheCallbackInProgressReturnAndDropsTheRest) {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Only the first notice blocks; later ones would pass straight through and be counted by the
  // recorder.
  std::atomic<bool> first{true};
  recorder.setHook([&](const Notice&) {
    if (first.exchange(false)) {
      entered.set_value();
      released.wait();
    }
  });
  recorder.registerAll();
  EXPECT_EQ(SimCommand("plug 20010"), 0);
  EXPECT_EQ(SimCommand("unplug 20010"), 0);
  EXPECT_EQ(SimCommand("plug 20011"), 0);
  // The exit must start while the callback is running, so wait until the hook has been entered.
  ASSERT_EQ(entered.get_future().wait_for(kDeadline), std::future_status::ready);

  // LibExit blocks until the callback returns, and this thread has to release that callback, so
  // the exit runs on a thread of its own.
  auto exited = std::async(std::launch::async, [] { LibExit(); });
  // Once calls answer -25 the exit has begun; nothing is delivered after that.
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  // The comma operator calls LstGetCount on each round just to refresh the status that is then
  // compared.
  while (LstGetCount(), LibGetLastStatus() != -25 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_EQ(exited.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
      << "LibExit waits for the callback in progress";
  release.set_value();
  ASSERT_EQ(exited.wait_for(kDeadline), std::future_status::ready);
  // Three changes were made, but only the first was delivered; the two still waiting were dropped.
  EXPECT_EQ(recorder.notices().size(), 1u);
}

TEST_F(NoticeTest, ExitFromInsideACallbackReturnsAndTheLibraryStartsAgain) {
  std::promise<int32_t> exited;
  std::promise<void> bothPosted;
  std::shared_future<void> posted = bothPosted.get_future().share();
  std::atomic<bool> first{true};
  recorder.setHook([&](const Notice&) {
    if (!first.exchange(false)) return;
    // Holds the first callback until the unplug has been made too, so that its notice is still
    // waiting when the exit begins.
    posted.wait();
    // Called on the notice thread itself, so waiting for the callback in progress here would mean
    // waiting for itself forever.
    LibExit();
    LstGetCount();
    exited.set_value(LibGetLastStatus());
  });
  recorder.registerAll();
  EXPECT_EQ(SimCommand("plug 20010"), 0);
  EXPECT_EQ(SimCommand("unplug 20010"), 0);
  bothPosted.set_value();
  auto status = exited.get_future();
  ASSERT_EQ(status.wait_for(kDeadline), std::future_status::ready);
  EXPECT_EQ(status.get(), -25);
  LibInit();
  ASSERT_EQ(LibGetLastStatus(), 0);
  EXPECT_EQ(LstGetCount(), 8u);
  EXPECT_EQ(recorder.waitFor(1).size(), 1u) << "the removal was dropped at exit";
}

// A UDP client on 127.0.0.1.
class ControlClient {
 public:
  explicit ControlClient(uint16_t port) : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Connecting a UDP socket fixes its peer: send and recv need no address, and datagrams from
    // other senders are not received.
    connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  ~ControlClient() { close(fd_); }
  std::string send(const std::string& command) {
    // Failures come back as text, so a comparison with the expected answer prints them. The
    // leading :: picks the socket function over this method.
    if (::send(fd_, command.data(), command.size(), 0) < 0) return "send failed";
    pollfd p{fd_, POLLIN, 0};
    // poll gives 0 at the deadline and -1 on an error; both count as no answer.
    if (poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kDeadline).count())) != 1) return "no answer";
    char buffer[512];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    return n < 0 ? "recv failed" : std::string(buffer, static_cast<size_t>(n));
  }

 private:
  int fd_;
};

// A UDP port that was free a moment ago.
uint16_t freeUdpPort() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still 0 here, which lets the system choose a free one; getsockname then reads back
  // its number.
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

class ControlPortTest : public SimulatorTest {
 protected:
  void configure() override { setenv("QORVAN_SIM_CONTROL_PORT", std::to_string(port).c_str(), 1); }
  // Initialised while the fixture is constructed, so the number is known before configure can
  // reach this class.
  const uint16_t port = freeUdpPort();
};

TEST_F(ControlPortTest, AnswersEachDatagramAndNotifiesOnTheLibrarysThread) {
  recorder.registerAll();
  ControlClient client(port);
  EXPECT_EQ(client.send("unplug 20001"), "OK");
  // 0x4E21 is 20001, the instrument just unplugged: hexadecimal numbers and a trailing newline are
  // both accepted.
  EXPECT_EQ(client.send("plug 0x4E21\n"), "OK");
  const std::vector<Notice> expected = {{Kind::Removed, 1, 20001, {}}, {Kind::Added, 1, 20001, {}}};
  EXPECT_EQ(recorder.waitFor(2), expected);
  EXPECT_NE(recorder.notices().front().thread, std::this_thread::get_id());

  EXPECT_EQ(client.send("bogus 1"), "ERR unknown command bogus");
  EXPECT_EQ(client.send("plug 20001"), "ERR 20001 is already plugged");
  // The last character is the letter l, not the digit 1; the whole word has to be a number.
  EXPECT_EQ(client.send("plug 2000l"), "ERR bad number: 2000l");
  EXPECT_EQ(client.send(""), "ERR empty command");
  EXPECT_EQ(client.send(std::string(4000, 'x')), "ERR command too long");
  // Makes the next LstGetCount fail with the given status, which shows that a command sent by
  // datagram acts on calls made in this process.
  EXPECT_EQ(client.send("fail LstGetCount -4"), "OK");
  EXPECT_EQ(LstGetCount(), 0u);
  EXPECT_EQ(LibGetLastStatus(), -4);
}

// Uses no fixture, because it has to see LibInit itself fail.
TEST(ControlPortStartTest, AnUnusablePortFailsTheStart) {
  unsetenv("QORVAN_SIM_INIT");
  // 0 and 65536 lie just outside the valid ports 1 to 65535; the others have trailing letters or a
  // sign.
  for (const char* value : {"0", "65536", "12ab", "-5"}) {
    setenv("QORVAN_SIM_CONTROL_PORT", value, 1);
    LibInit();
    EXPECT_EQ(LibGetLastStatus(), -24) << value;
    EXPECT_EQ(LstGetCount(), 0u);
    EXPECT_EQ(LibGetLastStatus(), -25) << "the library did not start";
  }
  // The environment belongs to the whole process, so a bad value left here would reach tests that
  // run later.
  unsetenv("QORVAN_SIM_CONTROL_PORT");
}

}  // namespace
}  // namespace simtest
