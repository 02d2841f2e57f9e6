/*
 * Checks how the simulated library reports call results and how its text commands steer them. A
 * library call leaves its result in a status that LibGetLastStatus reads back, while SimCommand
 * answers directly with 0 or -1 and leaves that status alone. Statuses queued with "fail" are used
 * up by later calls in the order they were queued, so the order of calls within a test matters,
 * and each status has to be read on the thread that made the call, before that thread's next
 * library call.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>

#include "tests/simulator/SimulatorFixture.h"

namespace simtest {
namespace {

using StatusTest = SimulatorTest;

// Six threads each repeat one call that has its own expected status. If the status were shared
// between threads, another thread's call could replace it between c.call() and the read, and a
// mismatch would be counted.
TEST_F(StatusTest, TheLastStatusBelongsToTheCallingThread) {
  struct Call {
    std::function<void()> call;
    int32_t status;
  };
  // The threads keep references to these elements, so the vector must stay alive and unchanged
  // until the joins below.
  const std::vector<Call> calls = {
      {[] { LstDevGetSerialNumber(QV_IDKIND_INDEX, 99); }, -8},
      {[] { LstDevGetSerialNumber(QV_IDKIND_SERIAL, 99); }, -10},
      {[] { LstDevGetSerialNumber(9, 0); }, -4},
      {[] { LstDevGetSerialNumber(QV_IDKIND_SERIAL, 20001); }, 0},
      {[] { ObjClose(99999); }, -3},
      {[] { LstDevGetFirmwareVersion(QV_IDKIND_SERIAL, 24584); }, -2},
  };
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (const Call& c : calls) {
    threads.emplace_back([&c, &mismatches] {
      for (int i = 0; i < 2000; ++i) {
        c.call();
        if (LibGetLastStatus() != c.status) ++mismatches;
        // The text is compared only when i is 0, 100, ... 1900, so 20 times per thread; the number
        // is compared on every turn.
        if (i % 100 == 0 && std::string(LibGetLastStatusStr()) != "Simulated status " + std::to_string(c.status)) {
          ++mismatches;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
}

// Trace of the queue: "-20 2" answers two calls and "-0x1D", hexadecimal for -29, answers one. The
// four LstGetCount calls therefore end with -20, -20, -29 and finally 0 with the real count of 8.
TEST_F(StatusTest, FailAnswersTheNextCallsFromAnyThread) {
  EXPECT_EQ(SimCommand("fail LstGetCount -20 2"), 0);
  EXPECT_EQ(SimCommand("fail LstGetCount -0x1D"), 0);
  // Joined at once, so this thread certainly takes the first of the two -20 answers. It reads the
  // status itself because the main thread would not see it.
  std::thread([] {
    EXPECT_EQ(LstGetCount(), 0u);
    EXPECT_EQ(LibGetLastStatus(), -20);
  }).join();
  EXPECT_EQ(LstGetCount(), 0u);
  EXPECT_EQ(LibGetLastStatus(), -20);
  EXPECT_EQ(LstGetCount(), 0u);
  EXPECT_EQ(LibGetLastStatus(), -29) << "a later fail follows the earlier one";
  EXPECT_EQ(LstGetCount(), 8u);
  EXPECT_EQ(LibGetLastStatus(), 0);

  // A failing call changes nothing.
  EXPECT_EQ(SimCommand("fail LstOpenDeviceProtected -1"), 0);
  EXPECT_EQ(open(20001, 1), 0u);
  EXPECT_EQ(LibGetLastStatus(), -1);
  // The device can still be opened, which shows that the failed open did not take it.
  EXPECT_TRUE(LstDevCanOpen(QV_IDKIND_SERIAL, 20001, 1));

  // A non-negative status lets the call run and then stands.
  EXPECT_EQ(SimCommand("fail LstOpenDeviceProtected 1"), 0);
  const QvHandle h = open(20001, 1);
  EXPECT_NE(h, 0u);
  EXPECT_EQ(LibGetLastStatus(), 1);

  // Starts at 0 so that the check after the failing ObjIO can tell that nothing was written to it;
  // length is its size in bytes.
  uint32_t productId = 0, length = 4;
  EXPECT_EQ(SimCommand("fail ObjIO -11"), 0);
  EXPECT_FALSE(ObjIO(h, 76, nullptr, 0, &productId, &length));
  EXPECT_EQ(LibGetLastStatus(), -11);
  EXPECT_EQ(productId, 0u);

  // Queues 100 failures that "clear" must drop together; one left over would make the next
  // DevGetSerialNumber end with -1.
  EXPECT_EQ(SimCommand("fail DevGetSerialNumber -1 100"), 0);
  EXPECT_EQ(SimCommand("clear"), 0);
  EXPECT_EQ(DevGetSerialNumber(h), 20001u);
  EXPECT_EQ(LibGetLastStatus(), 0);
}

TEST_F(StatusTest, BadCommandsAreRefusedAndChangeNothing) {
  // The numeric limits are tested one step outside the range: 4294967296 and 0x100000000 are both
  // 2^32, one more than a uint32_t holds, and 2147483648 and -2147483649 lie just beyond the two
  // ends of int32_t.
  const char* refused[] = {
      "",
      "   ",
      "bogus",
      "PLUG 20010",
      "plug",
      "plug 20010 1",
      "plug abc",
      "plug 0x",
      "plug 0xg1",
      "plug -20010",
      "plug +20010",
      "plug 20010x",
      "plug 4294967296",
      "plug 0x100000000",
      "plug 20001",
      "plug 12345",
      "plug 30001",
      "unplug 20010",
      "hold 20001 2",
      "hold 20001 0",
      "release 20001",
      "event 20001 1 1",
      "event 20001 1 1 4294967296",
      "fail NoSuchFunction -1",
      "fail LstGetCount",
      "fail LstGetCount x",
      "fail LstGetCount 2147483648",
      "fail LstGetCount -2147483649",
      "fail LstGetCount -1 0",
      "fail LstGetCount -1 -1",
      "fail LstGetCount -1 2 3",
      "fail LibGetLastStatus -1",
      "fail LibGetLastStatusStr -1",
      "fail SimCommand -1",
      "speed 0",
      "speed -1",
      "speed nan",
      "speed inf",
      "speed 1e400",
      "speed 2x",
      "controllable 20003 2",
      "trigin 20003 0",
      "trigin 20001 1",
      "trigin 20001",
      "streamlimit 20004 5",
      "streamlimit 20001 -1",
  };
  for (const char* command : refused) EXPECT_EQ(SimCommand(command), -1) << '"' << command << '"';
  EXPECT_EQ(SimCommand(nullptr), -1);
  EXPECT_EQ(LstGetCount(), 8u);
  EXPECT_EQ(LibGetLastStatus(), 0) << "no fail was queued and SimCommand leaves the status alone";

  // 0X4e2A is 20010, the one new device that raises the count from 8 to 9. "clear" has to stand
  // before the two fails or it would drop them. INT32_MIN is negative, so the first LstGetCount
  // returns 0; INT32_MAX is not, so the second call runs, returns 9 and keeps that status.
  for (const char* command :
       {"speed 2.5", "\tclear  \r\n", "plug 0X4e2A", "fail LstGetCount -2147483648 1", "fail LstGetCount 2147483647"}) {
    EXPECT_EQ(SimCommand(command), 0) << command;
  }
  EXPECT_EQ(LstGetCount(), 0u);
  EXPECT_EQ(LibGetLastStatus(), INT32_MIN);
  EXPECT_EQ(LstGetCount(), 9u);
  EXPECT_EQ(LibGetLastStatus(), INT32_MAX);
}

// The expected statuses show what is checked first: -2 appears only where the handle is known and
// of the right kind, while a wrong kind gives -7, an unknown or zero handle -3 and channel 2 of
// this oscilloscope -5.
TEST_F(StatusTest, FunctionsNotSimulatedYetStillCheckTheHandle) {
  const QvHandle scope = open(20001, 1);
  const QvHandle generator = open(20003, 2);
  const QvHandle host = open(20004, 4);
  struct Case {
    const char* what;
    std::function<void()> call;
    int32_t status;
  } cases[] = {
      {"oscilloscope", [&] { ScpStartConnectionTestEx(scope, nullptr, 0); }, -2},
      {"channel", [&] { ScpChHasSafeGround(scope, 2); }, -5},
      {"generator", [&] { GenStart(generator); }, -2},
      {"oscilloscope call on a generator", [&] { ScpStart(generator); }, -7},
      {"generator call on an I2C host", [&] { GenIsRunning(host); }, -7},
      {"I2C call on an oscilloscope", [&] { I2CGetSpeedMax(scope); }, -7},
      {"unknown handle", [] { GenStop(4242); }, -3},
      {"no handle", [] { ScpStop(0); }, -3},
  };
  for (const Case& c : cases) {
    c.call();
    EXPECT_EQ(LibGetLastStatus(), c.status) << c.what;
  }
  // The handle stays open across the unplug, so the call reports -11 rather than the -3 of an
  // unknown handle.
  EXPECT_EQ(SimCommand("unplug 20001"), 0);
  EXPECT_EQ(ScpGetMeasureModes(scope), 0u);
  EXPECT_EQ(LibGetLastStatus(), -11);
  // From here on the library is shut down and even a handle that was valid gets -25. TearDown
  // calls LibExit once more after this.
  LibExit();
  GenStart(generator);
  EXPECT_EQ(LibGetLastStatus(), -25);
}

// Every function the header declares, read from the header itself.
std::vector<std::string> declaredFunctions() {
  std::ifstream header(ZOLMA_SOURCE_DIR "/instrument/libqorvan.h");
  std::stringstream text;
  text << header.rdbuf();
  const std::string content = text.str();
  std::vector<std::string> names;
  // "QV_API <type> <name>(": the word before the first parenthesis.
  for (size_t at = content.find("QV_API "); at != std::string::npos; at = content.find("QV_API ", at + 1)) {
    size_t end = content.find('(', at);
    while (end > at && content[end - 1] == ' ') --end;
    // Walks back from the parenthesis over letters, digits and underscores: in "QV_API uint32_t
    // LstGetCount(" it stops at the blank and yields LstGetCount. The bound at keeps the walk
    // inside this match.
    size_t begin = end;
    while (begin > at && (std::isalnum(static_cast<unsigned char>(content[begin - 1])) || content[begin - 1] == '_')) {
      --begin;
    }
    const std::string name = content.substr(begin, end - begin);
    if (name != "__attribute__") names.push_back(name);  // the macro's own definition
  }
  return names;
}

TEST_F(StatusTest, EveryDeclaredFunctionIsExportedAndCanFail) {
  const auto names = declaredFunctions();
  // The exact count stops the test when the header gains or loses a function, and keeps the loop
  // below from passing on an empty list.
  ASSERT_EQ(names.size(), 218u);
  for (const std::string& name : names) {
    EXPECT_NE(dlsym(RTLD_DEFAULT, name.c_str()), nullptr) << name;
    const bool readsTheStatus = name == "LibGetLastStatus" || name == "LibGetLastStatusStr";
    // The two functions that read the status cannot be made to fail, so "fail" must refuse their
    // names and accept the others.
    EXPECT_EQ(SimCommand(("fail " + name + " -1").c_str()), readsTheStatus ? -1 : 0) << name;
  }
  EXPECT_NE(dlsym(RTLD_DEFAULT, "SimCommand"), nullptr);
  // Drops the failures queued by the loop before the fixture's TearDown calls into the library
  // again.
  EXPECT_EQ(SimCommand("clear"), 0);
}

}  // namespace
}  // namespace simtest
