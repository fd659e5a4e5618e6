// The device link: command packets, the search and its match rule, the results of a transfer,
// the data loops of the commands and the wire trace.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "device/chidcmd.h"
#include "device/hid_simulated.h"
#include "forwarding_hid_backend.h"
#include "simulator/sim_bootloader.h"

namespace vqr {
namespace {

using hid::SimInterface;
using hid::SimInterfacePath;
using hid::SimulatedHidBackend;
using ::testing::ElementsAreArray;

// Exercises the host side of the device link against two backends: a simulated HID backend that
// carries simulated bootloader devices, and a scripted backend that replays one chosen outcome for
// each call and logs what it is asked. The packet tests compare CommandPacket bytes with fixed
// tables. The search tests drive CHidIO::OpenDevice through matching, probing, claiming and
// opening failures, and check which handles and claims stay held. The outcome tests map each issue
// and wait result to the return value, count, event reset and trace line of ReadReport and
// WriteReport. The command tests run CHidCmd's erase, read and write loops on the simulated
// device, counting its reports and reading the wire trace files written under the test temporary
// directory. InfoPage is the 256-byte page every simulated device gets; since 7 is odd, i*7+1
// modulo 256 never repeats, so a byte that lands at a wrong offset fails the comparison.
std::array<std::uint8_t, 256> InfoPage() {
  std::array<std::uint8_t, 256> page{};
  for (std::size_t i = 0; i < page.size(); ++i) page[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return page;
}

// --- Command packets ---

struct PacketCase {
  // Used by the instantiation's name generator as the suffix of each test name.
  const char* name;
  std::uint16_t code;
  std::uint32_t arg1, arg2;
  // The code takes bytes 0-1, arg1 bytes 2-5 and arg2 bytes 6-9, all little-endian; for example
  // arg1 8175 is 0x1FEF and appears as EF 1F. Bytes 10-13 are the same in every case, the checksum
  // sits at 14-15, and 16-17 are zero.
  std::array<std::uint8_t, 18> bytes;
};

class PacketTest : public ::testing::TestWithParam<PacketCase> {};

TEST_P(PacketTest, EncodesLittleEndianWithByteSum) {
  const PacketCase& c = GetParam();
  EXPECT_THAT(CommandPacket::Make(c.code, c.arg1, c.arg2).Bytes(), ElementsAreArray(c.bytes));
}

// WriteSector2 uses the same page 32 and count 16 that the command tests use to write sector 2
// through pages 32 to 47.
INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, PacketTest,
    ::testing::Values(PacketCase{.name = "EraseSector2",
                                 .code = kCmdErase,
                                 .arg1 = 2,
                                 .arg2 = 1,
                                 .bytes = {0x71, 0x0E, 0x02, 0, 0, 0, 0x01, 0, 0, 0, 0x69, 0xE3,
                                           0xBE, 0x93, 0x1F, 0x03, 0, 0}},
                      PacketCase{.name = "ReadInfoPage",
                                 .code = kCmdRead,
                                 .arg1 = 8175,
                                 .arg2 = 1,
                                 .bytes = {0xD2, 0x0E, 0xEF, 0x1F, 0, 0, 0x01, 0, 0, 0, 0x69, 0xE3,
                                           0xBE, 0x93, 0x8C, 0x04, 0, 0}},
                      PacketCase{.name = "WriteSector2",
                                 .code = kCmdWrite,
                                 .arg1 = 32,
                                 .arg2 = 16,
                                 .bytes = {0xC3, 0x0E, 0x20, 0, 0, 0, 0x10, 0, 0, 0, 0x69, 0xE3,
                                           0xBE, 0x93, 0x9E, 0x03, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Search and match rule ---

struct MatchCase {
  // The ids the one listed interface reports; matches says whether OpenDevice must return the
  // product or 0.
  std::uint16_t vendor, product;
  bool matches;
};

class MatchRuleTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(MatchRuleTest, OpensOnlyTheFamily) {
  const MatchCase& c = GetParam();
  SimulatedHidBackend backend;
  // Only this interface is listed, so the outcome depends on the match rule alone.
  backend.SetInterfaces({{SimInterfacePath(c.vendor, c.product, 0), c.vendor, c.product}});
  CHidIO io(backend);
  // OpenDevice returns the matched product id, or 0 when nothing opens; both directions are open
  // exactly when it matched.
  EXPECT_EQ(io.OpenDevice(), c.matches ? c.product : 0u);
  EXPECT_EQ(io.IsReadOpen(), c.matches);
  EXPECT_EQ(io.IsWriteOpen(), c.matches);
}

// 0xF360 and 0xF36F match, 0xF35F and 0xF370 just outside them do not, and vendor 0x0417 with an
// in-range product does not, so the cases pin both ends of the accepted range.
INSTANTIATE_TEST_SUITE_P(Products, MatchRuleTest,
                         ::testing::Values(MatchCase{0x0416, 0xF360, true},
                                           MatchCase{0x0416, 0xF36F, true},
                                           MatchCase{0x0416, 0xF35F, false},
                                           MatchCase{0x0416, 0xF370, false},
                                           MatchCase{0x0417, 0xF360, false}));

class SearchTest : public ::testing::Test {
 protected:
  SimulatedHidBackend backend;  // starts with four interfaces that do not match
  // Both devices hold the same page; a test plugs either one, and Plug returns the path of the
  // interface it adds.
  sim::SimBootloader first{InfoPage()};
  sim::SimBootloader second{InfoPage()};
};

// With only non-matching interfaces the search returns 0 and leaves both directions closed.
TEST_F(SearchTest, NothingAttachedOpensNothing) {
  CHidIO io(backend);
  EXPECT_EQ(io.OpenDevice(), 0u);
  EXPECT_FALSE(io.IsReadOpen());
  EXPECT_FALSE(io.IsWriteOpen());
  // A failing interface listing gives the same 0 as an empty one.
  backend.SetListFails(true);
  EXPECT_EQ(io.OpenDevice(), 0u);
}

// The four decoys come first, so the search probes each once, matches 0xF363 and stops before the
// 0xF361 device.
TEST_F(SearchTest, FirstMatchWinsAndLaterInterfacesAreNeverProbed) {
  backend.Plug(&first, 0xF363);
  const std::u16string later = backend.Plug(&second, 0xF361);
  CHidIO io(backend);
  EXPECT_EQ(io.OpenDevice(), 0xF363u);
  EXPECT_EQ(backend.ProbeCount(later), 0);
  // Decoys are the interfaces with no device behind them; a count of exactly 1 shows the search
  // probes no interface twice.
  for (const SimInterface& decoy : backend.Interfaces())
    if (decoy.device == nullptr) {
      EXPECT_EQ(backend.ProbeCount(decoy.path), 1);
    }
}

TEST_F(SearchTest, SecondSearchStartsClosedAndOpensTheSameDeviceAnew) {
  backend.Plug(&first);
  CHidIO io(backend);
  ASSERT_EQ(io.OpenDevice(), 0xF360u);
  // A search whose listing fails still closes what the previous search opened.
  backend.SetListFails(true);
  EXPECT_EQ(io.OpenDevice(), 0u);
  EXPECT_FALSE(io.IsReadOpen());
  EXPECT_FALSE(io.IsWriteOpen());
  backend.SetListFails(false);
  // The same device is found and opened again after the failed search.
  EXPECT_EQ(io.OpenDevice(), 0xF360u);
  // Byte 0 is the report id; the write returning 1 shows the reopened write handle moves reports.
  std::uint8_t report[hid::kReportSize] = {0, 0x5B, 0x0E};
  EXPECT_EQ(io.WriteReport(report, nullptr), 1);
}

// The search skips an interface whose path cannot be fetched or whose ids cannot be probed and
// goes on, but abandons the whole list when an allocation fails.
TEST_F(SearchTest, SkipsInterfacesThatCannotBeReadAndStopsWhenMemoryRunsOut) {
  auto interfaces = backend.Interfaces();
  SimInterface unreadable{SimInterfacePath(0x0416, 0xF360, 40), 0x0416, 0xF360, &first};
  // Both failing interfaces match the family and have a device, so only the injected failure keeps
  // them from opening.
  unreadable.fetchFails = true;
  SimInterface unprobeable = unreadable;
  unprobeable.path = SimInterfacePath(0x0416, 0xF360, 41);
  unprobeable.fetchFails = false;
  unprobeable.probeFails = true;
  SimInterface good{SimInterfacePath(0x0416, 0xF362, 42), 0x0416, 0xF362, &second};
  interfaces.push_back(unreadable);
  interfaces.push_back(unprobeable);
  interfaces.push_back(good);
  backend.SetInterfaces(interfaces);
  CHidIO io(backend);
  // 0xF362 shows the search went past both failures to the last interface.
  EXPECT_EQ(io.OpenDevice(), 0xF362u);

  SimInterface noMemory = unreadable;
  noMemory.fetchFails = false;
  noMemory.allocFails = true;
  // Placed just before the good interface, so the allocation failure is met before the good one is
  // reached.
  interfaces.insert(interfaces.end() - 1, noMemory);
  backend.SetInterfaces(interfaces);
  EXPECT_EQ(io.OpenDevice(), 0u) << "a later match is not examined once memory ran out";
  EXPECT_FALSE(io.IsReadOpen());
}

// A matching interface that cannot be claimed or opened in either direction is not found:
// nothing stays taken, the reason is kept, and the next matching interface is tried.
struct UnopenableCase {
  // claimFails is the error the backend gives when the interface is claimed; reason is the kind
  // LastOpenFailure must then report.
  const char* name;
  bool readFails, writeFails;
  hid::OpenError claimFails;
  hid::OpenError reason;
};

// Reuses SearchTest's backend and devices, with one parameter per failure mode.
class UnopenableTest : public SearchTest, public ::testing::WithParamInterface<UnopenableCase> {};

TEST_P(UnopenableTest, IsNotFoundAndSaysWhy) {
  const UnopenableCase& c = GetParam();
  SimInterface unopenable{SimInterfacePath(0x0416, 0xF360, 9), 0x0416, 0xF360, &first};
  unopenable.openReadFails = c.readFails;
  unopenable.openWriteFails = c.writeFails;
  unopenable.claimFails = c.claimFails;
  backend.SetInterfaces({unopenable});
  CHidIO io(backend);
  EXPECT_EQ(io.OpenDevice(), 0u);
  EXPECT_FALSE(io.IsReadOpen());
  EXPECT_FALSE(io.IsWriteOpen());
  // Whichever step failed, no handle and no claim from the attempt is left behind.
  EXPECT_EQ(backend.OpenHandleCount(), 0);
  EXPECT_FALSE(backend.Claimed(unopenable.path));
  EXPECT_EQ(io.LastOpenFailure().kind, c.reason);
  EXPECT_EQ(io.LastOpenFailure().path, unopenable.path);
  std::uint8_t report[hid::kReportSize] = {};
  // 99 shows the count is overwritten: with nothing open a read stores 0 and returns 0.
  std::uint32_t count = 99;
  EXPECT_EQ(io.ReadReport(report, &count), 0);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(io.WriteReport(report, nullptr), 0);

  // A second device of the family behind it is opened; the failure is then forgotten.
  const std::u16string later = backend.Plug(&second, 0xF36A);
  // The failing interface is still listed first, so this search meets it again before opening the
  // newly plugged 0xF36A.
  EXPECT_EQ(io.OpenDevice(), 0xF36Au);
  EXPECT_EQ(io.LastOpenFailure(), hid::OpenFailure{});
  EXPECT_TRUE(backend.Claimed(later));
  EXPECT_FALSE(backend.Claimed(unopenable.path));
  // The opened device's read and write handles, with nothing left from the failing interface.
  EXPECT_EQ(backend.OpenHandleCount(), 2);
}

// An open failure in either direction surfaces as kOther; a claim failure passes its own kind
// through unchanged.
INSTANTIATE_TEST_SUITE_P(Failures, UnopenableTest,
                         ::testing::Values(UnopenableCase{.name = "ReadOpenFails",
                                                          .readFails = true,
                                                          .writeFails = false,
                                                          .claimFails = hid::OpenError::kNone,
                                                          .reason = hid::OpenError::kOther},
                                           UnopenableCase{.name = "WriteOpenFails",
                                                          .readFails = false,
                                                          .writeFails = true,
                                                          .claimFails = hid::OpenError::kNone,
                                                          .reason = hid::OpenError::kOther},
                                           UnopenableCase{
                                               .name = "AccessDenied",
                                               .readFails = false,
                                               .writeFails = false,
                                               .claimFails = hid::OpenError::kAccessDenied,
                                               .reason = hid::OpenError::kAccessDenied},
                                           UnopenableCase{.name = "HeldByAnotherProgram",
                                                          .readFails = false,
                                                          .writeFails = false,
                                                          .claimFails = hid::OpenError::kBusy,
                                                          .reason = hid::OpenError::kBusy}),
                         [](const auto& info) { return std::string(info.param.name); });

// One program on one device at a time: a second search object cannot take a device that the
// first holds, and takes it on its next search once the first has let go.
TEST_F(SearchTest, AHeldDeviceIsBusyForASecondSearchUntilReleased) {
  const std::u16string path = backend.Plug(&first);
  // Held by pointer so the test can destroy it midway and so release its claim.
  auto holder = std::make_unique<CHidIO>(backend);
  CHidIO other(backend);
  ASSERT_EQ(holder->OpenDevice(), 0xF360u);
  // The second CHidIO finds the same device, but its claim is refused as busy.
  EXPECT_EQ(other.OpenDevice(), 0u);
  EXPECT_EQ(other.LastOpenFailure().kind, hid::OpenError::kBusy);
  EXPECT_EQ(other.LastOpenFailure().path, path);

  // The holder searching again takes the device anew: its own earlier claim is no obstacle.
  ASSERT_EQ(holder->OpenDevice(), 0xF360u);
  // After the holder has claimed it again, the device is still busy for the other.
  EXPECT_EQ(other.OpenDevice(), 0u);

  // Destroying the holder releases its claim; the other's next search then takes the device and
  // clears the failure.
  holder.reset();
  EXPECT_EQ(other.OpenDevice(), 0xF360u);
  EXPECT_EQ(other.LastOpenFailure().kind, hid::OpenError::kNone);
}

// Handles dropped by a search are closed, but never under a transfer still using them.
// Counts down `readIssued` when the first read is issued: the test then knows that the read
// is under way without guessing how long that takes.
// (A mutex and a condition variable rather than std::latch: the MinGW C++ library's atomic
// waits, which std::latch uses, can miss the wake-up and wait forever.)
class ReadSignallingBackend final : public hid::ForwardingHidBackend {
 public:
  using ForwardingHidBackend::ForwardingHidBackend;

  // Records that a read was issued, then forwards the call unchanged, so the wrapped backend still
  // performs the transfer.
  bool Issue(hid::Direction direction, hid::NativeHandle device, std::uint8_t* report,
             hid::NativeHandle event) override {
    if (direction == hid::Direction::kRead) {
      std::lock_guard lock(m_mutex);
      m_readIssued = true;
      // The flag is set under the mutex before notifying, so a WaitForRead that starts late still
      // sees it through the predicate.
      m_issued.notify_all();
    }
    return ForwardingHidBackend::Issue(direction, device, report, event);
  }
  void WaitForRead() {
    std::unique_lock lock(m_mutex);
    // Returns at once if a read was already issued; the flag is never reset, so every later call
    // also returns at once.
    m_issued.wait(lock, [this] { return m_readIssued; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_issued;
  bool m_readIssued = false;
};

// A search retires the old read and write handles rather than closing them while a read on them is
// pending; they are closed once that read ends.
TEST_F(SearchTest, DroppedHandlesAreClosedOnceNoTransferUsesThem) {
  backend.Plug(&first);
  ReadSignallingBackend signalling(backend);
  CHidIO io(signalling);
  // Fifty searches with no transfer leave only the current pair open, so each search closes the
  // previous pair at once.
  for (int cycle = 0; cycle < 50; ++cycle) ASSERT_NE(io.OpenDevice(), 0u);
  EXPECT_EQ(backend.OpenHandleCount(), 2);
  EXPECT_EQ(io.RetiredHandleCount(), 0u);

  // The device stops answering reads and the backend ends any transfer after 400 ms, so the
  // worker's read returns on its own.
  first.NeverAnswerReads(true);
  backend.SetTransferBound(std::chrono::milliseconds(400));
  std::uint8_t report[hid::kReportSize] = {};
  int readResult = -1;
  // readResult is read only after join, which orders the worker's write before that read.
  std::thread worker([&] { readResult = io.ReadReport(report, nullptr); });
  signalling.WaitForRead();
  ASSERT_NE(io.OpenDevice(), 0u);  // a new search while the worker waits in its read
  // The previous pair is retired, not closed, while the read waits, so together with the new pair
  // four handles are open.
  EXPECT_EQ(io.RetiredHandleCount(), 2u);
  EXPECT_EQ(backend.OpenHandleCount(), 4);
  worker.join();
  EXPECT_EQ(readResult, 0) << "a read the device never answers ends at the bound";
  // Once the read has ended the retired pair is closed, leaving only the current pair.
  EXPECT_EQ(io.RetiredHandleCount(), 0u);
  EXPECT_EQ(backend.OpenHandleCount(), 2);
}

// --- Results of a transfer: a scripted backend plays each outcome of the issue and the wait.

class ScriptedBackend final : public hid::HidBackend {
 public:
  // Whether Issue reports the transfer as started.
  bool issueOk = true;
  // What every WaitAny returns; the outcome table pairs kIndex1 with a reset of the direction's
  // own event and kIndex0 with a reset of event 3.
  hid::WaitResult wait = hid::WaitResult::kIndex1;
  // What BytesMoved reports; the default, a whole report, lets transfers succeed.
  std::uint32_t bytes = hid::kReportSize;
  std::u16string readNote;  // what OpenNote says of the read handle
  // Each cancel, close, event reset, event close, claim release and wait, in call order, with
  // handles in decimal.
  std::vector<std::string> log;

  // Lists a single interface with path "scripted", which then probes as vendor 0x0416, product
  // 0xF360, and opens every time.
  std::unique_ptr<hid::InterfaceList> ListInterfaces() override {
    struct One final : hid::InterfaceList {
      hid::PathResult Path(std::uint32_t index, std::u16string* path) override {
        if (index > 0) return hid::PathResult::kNoMore;
        *path = u"scripted";
        return hid::PathResult::kOk;
      }
    };
    return std::make_unique<One>();
  }
  bool Probe(const std::u16string&, std::uint16_t* v, std::uint16_t* p) override {
    *v = 0x0416;
    *p = 0xF360;
    return true;
  }
  // Fixed handles: claim 0x30, read 0x10 and write 0x20, which appear in the log as 48, 16 and 32.
  hid::NativeHandle Claim(const std::u16string&, hid::OpenFailure*) override { return 0x30; }
  void ReleaseClaim(hid::NativeHandle c) override {
    log.push_back("release claim " + std::to_string(c));
  }
  hid::NativeHandle Open(const std::u16string&, hid::Direction d, hid::OpenFailure*) override {
    return d == hid::Direction::kRead ? 0x10 : 0x20;
  }
  // Only the read handle can carry a note; the write handle's note is always empty.
  std::u16string OpenNote(hid::NativeHandle h) override { return h == 0x10 ? readNote : u""; }
  // Events are numbered 1, 2 and 3 in creation order.
  hid::NativeHandle CreateEvent() override { return ++m_events; }
  void SetEvent(hid::NativeHandle) override {}
  void ResetEvent(hid::NativeHandle e) override { log.push_back("reset " + std::to_string(e)); }
  void CloseEvent(hid::NativeHandle e) override {
    log.push_back("close event " + std::to_string(e));
  }
  hid::WaitResult WaitAny(hid::NativeHandle, hid::NativeHandle, std::uint32_t ms) override {
    log.push_back("wait " + std::to_string(ms));
    return wait;
  }
  // Fills bytes 1 to 64 with their own index in either direction, so reads and writes leave the
  // same contents in the report.
  bool Issue(hid::Direction, hid::NativeHandle, std::uint8_t* report, hid::NativeHandle) override {
    for (std::uint32_t i = 1; i < hid::kReportSize; ++i) report[i] = static_cast<std::uint8_t>(i);
    return issueOk;
  }
  std::uint32_t BytesMoved(hid::Direction, hid::NativeHandle) override { return bytes; }
  void CancelIo(hid::NativeHandle h) override { log.push_back("cancel " + std::to_string(h)); }
  void Close(hid::NativeHandle h) override { log.push_back("close " + std::to_string(h)); }

 private:
  hid::NativeHandle m_events = 0;  // read 1, write 2, cancel 3
};

// Returns the file's lines without their newlines; a missing file gives an empty vector, which is
// how a trace that was never written reads.
std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// In reset, "direction" stands for event 1 in the read pass and event 2 in the write pass; result
// and count are what both calls must return and store.
struct OutcomeCase {
  const char* name;
  bool issueOk;
  hid::WaitResult wait;
  std::uint32_t bytes;  // what the backend says the transfer moved
  int result;
  std::uint32_t count;
  const char* reset;  // the event reset, or "" for none
};

class TransferOutcomeTest : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(TransferOutcomeTest, ReadAndWriteFollowTheResultsTable) {
  const OutcomeCase& c = GetParam();
  // Each case runs as a read and then as a write, each pass with a fresh backend and CHidIO.
  for (const bool read : {true, false}) {
    ScriptedBackend backend;
    backend.issueOk = c.issueOk;
    backend.wait = c.wait;
    backend.bytes = c.bytes;
    CHidIO io(backend);
    ASSERT_EQ(io.OpenDevice(), 0xF360u);
    // A file of this case's own: CTest runs the cases side by side, each in its own process.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // The name carries the parameter after a slash, for example
    // "ReadAndWriteFollowTheResultsTable/Completed", which becomes "..._Completed" so it names no
    // subdirectory.
    std::replace(name.begin(), name.end(), '/', '_');
    const std::string trace = ::testing::TempDir() + "outcome." + name + ".trace";
    // Removed first so a trace left by the read pass or an earlier run cannot supply the expected
    // line.
    std::remove(trace.c_str());
    ASSERT_TRUE(io.StartTrace(trace));
    // Cleared after the search so only the transfer's own calls are checked.
    backend.log.clear();
    std::uint8_t report[hid::kReportSize] = {};
    // 1234 must be overwritten on every path, with 0 on each failure.
    std::uint32_t count = 1234;
    const int result = read ? io.ReadReport(report, &count) : io.WriteReport(report, &count);
    io.StopTrace();
    EXPECT_EQ(result, c.result) << (read ? "read" : "write");
    EXPECT_EQ(count, c.count);
    // Only a transfer that returned 1 adds a line to the trace.
    EXPECT_EQ(ReadLines(trace).size(), c.result == 1 ? 1u : 0u) << "only a report that moved";
    std::vector<std::string> resets;
    for (const std::string& entry : backend.log)
      if (entry.rfind("reset", 0) == 0) resets.push_back(entry);
    const std::string directionEvent = read ? "reset 1" : "reset 2";
    // For Completed this expects exactly "reset 1" in the read pass and "reset 2" in the write
    // pass; for Cancelled it expects "reset 3" in both.
    const std::string expected = std::string(c.reset) == "direction" ? directionEvent : c.reset;
    if (expected.empty())
      EXPECT_TRUE(resets.empty());
    else
      EXPECT_THAT(resets, ::testing::ElementsAre(expected));
    // A started transfer passes 100 as its timeout to WaitAny.
    if (c.issueOk) {
      EXPECT_THAT(backend.log, ::testing::Contains("wait 100"));
    }
  }
}

// A completion that moved other than a whole report is a failed transfer, whatever backend
// reported it.
INSTANTIATE_TEST_SUITE_P(Outcomes, TransferOutcomeTest,
                         ::testing::Values(OutcomeCase{.name = "IssueFails",
                                                       .issueOk = false,
                                                       .wait = hid::WaitResult::kIndex1,
                                                       .bytes = 65,
                                                       .result = 0,
                                                       .count = 0,
                                                       .reset = ""},
                                           OutcomeCase{.name = "Cancelled",
                                                       .issueOk = true,
                                                       .wait = hid::WaitResult::kIndex0,
                                                       .bytes = 65,
                                                       .result = 0,
                                                       .count = 0,
                                                       .reset = "reset 3"},
                                           OutcomeCase{.name = "Completed",
                                                       .issueOk = true,
                                                       .wait = hid::WaitResult::kIndex1,
                                                       .bytes = 65,
                                                       .result = 1,
                                                       .count = 65,
                                                       .reset = "direction"},
                                           OutcomeCase{.name = "CompletedShort",
                                                       .issueOk = true,
                                                       .wait = hid::WaitResult::kIndex1,
                                                       .bytes = 64,
                                                       .result = 0,
                                                       .count = 0,
                                                       .reset = "direction"},
                                           OutcomeCase{.name = "CompletedEmpty",
                                                       .issueOk = true,
                                                       .wait = hid::WaitResult::kIndex1,
                                                       .bytes = 0,
                                                       .result = 0,
                                                       .count = 0,
                                                       .reset = "direction"},
                                           OutcomeCase{.name = "CompletedLong",
                                                       .issueOk = true,
                                                       .wait = hid::WaitResult::kIndex1,
                                                       .bytes = 66,
                                                       .result = 0,
                                                       .count = 0,
                                                       .reset = "direction"},
                                           OutcomeCase{.name = "TimedOut",
                                                       .issueOk = true,
                                                       .wait = hid::WaitResult::kTimeout,
                                                       .bytes = 65,
                                                       .result = 0,
                                                       .count = 0,
                                                       .reset = ""},
                                           OutcomeCase{.name = "WaitFails",
                                                       .issueOk = true,
                                                       .wait = hid::WaitResult::kFailed,
                                                       .bytes = 65,
                                                       .result = 0,
                                                       .count = 0,
                                                       .reset = ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// What the backend noted about the opened handles reaches the caller, and the trace as lines
// of their own that no reader takes for a report.
TEST(Transfer, OpenNotesReachTheCallerAndTheTrace) {
  ScriptedBackend backend;
  // The CR LF inside the note must not split the trace line.
  backend.readNote = u"input report queue holds 32 reports,\r\nnot 512";
  CHidIO io(backend);
  const std::string during = ::testing::TempDir() + "notes_during.trace";
  const std::string after = ::testing::TempDir() + "notes_after.trace";
  std::remove(during.c_str());
  std::remove(after.c_str());
  // The note line starts with "# " and the interface path, and each CR and LF becomes a space:
  // "reports,\r\nnot" becomes "reports,  not".
  const std::string noteLine = "# scripted: input report queue holds 32 reports,  not 512";

  ASSERT_TRUE(io.StartTrace(during));  // a trace started before the search
  ASSERT_EQ(io.OpenDevice(), 0xF360u);
  // Only the read handle's note is kept; the write handle's empty note is dropped.
  EXPECT_EQ(io.OpenNotes(), std::vector<std::u16string>{backend.readNote});
  std::uint8_t report[hid::kReportSize] = {};
  ASSERT_EQ(io.WriteReport(report, nullptr), 1);
  // A new trace switches output to the new file, and the note is written there at once because the
  // device is already open.
  ASSERT_TRUE(io.StartTrace(after));  // and one started once the device is open
  ASSERT_EQ(io.ReadReport(report, nullptr), 1);
  io.StopTrace();
  // The scripted Issue fills the report the same way on the write and the read, so the final
  // buffer matches both traced lines.
  EXPECT_THAT(ReadLines(during), ::testing::ElementsAre(noteLine, WireTrace::Line(true, report)));
  EXPECT_THAT(ReadLines(after), ::testing::ElementsAre(noteLine, WireTrace::Line(false, report)));

  backend.readNote.clear();
  ASSERT_EQ(io.OpenDevice(), 0xF360u);
  EXPECT_TRUE(io.OpenNotes().empty()) << "the notes are those of the last search";
}

// A null count pointer is accepted in both directions, and the result is still 1.
TEST(Transfer, NullCountBehavesTheSame) {
  ScriptedBackend backend;
  CHidIO io(backend);
  io.OpenDevice();
  std::uint8_t report[hid::kReportSize] = {};
  EXPECT_EQ(io.ReadReport(report, nullptr), 1);
  EXPECT_EQ(io.WriteReport(report, nullptr), 1);
}

// Destruction cancels both handles before closing either, then releases the claim, then closes
// events 2, 1 and 3.
TEST(Transfer, ReleasesInOrderOnDestruction) {
  ScriptedBackend backend;
  {
    CHidIO io(backend);
    io.OpenDevice();
    backend.log.clear();
  }
  EXPECT_THAT(backend.log, ::testing::ElementsAre("cancel 16", "cancel 32", "close 16", "close 32",
                                                  "release claim 48", "close event 2",
                                                  "close event 1", "close event 3"));
}

// --- The data loops of the commands, against the simulated device ---

class CommandTest : public ::testing::Test {
 protected:
  // Each command test starts with the simulated device plugged and opened; the ASSERT stops the
  // test if the search fails.
  void SetUp() override {
    backend.Plug(&device);
    ASSERT_NE(cmd.IO().OpenDevice(), 0u);
  }
  // Starts a new trace file named after `name` and returns its path.
  std::string StartTrace(const std::string& name) {
    const std::string path = ::testing::TempDir() + name;
    std::remove(path.c_str());
    EXPECT_TRUE(cmd.IO().StartTrace(path));
    return path;
  }
  // Runs body with stdout captured and returns what it printed; the flush moves output still
  // buffered in stdio into the capture.
  std::string Run(const std::function<void()>& body) {
    ::testing::internal::CaptureStdout();
    body();
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
  }

  SimulatedHidBackend backend;
  sim::SimBootloader device{InfoPage()};
  // Declared after backend and device, so both are built before CHidCmd and destroyed after it.
  CHidCmd cmd{backend};
};

// With a page count of 0 each command still sends its command report but no data reports, two
// reports in all.
TEST_F(CommandTest, ZeroPagesSendOnlyTheCommandReport) {
  std::uint8_t buffer[256] = {};
  EXPECT_EQ(cmd.WritePages(buffer, 32, 0), 0u);
  EXPECT_EQ(cmd.ReadPages(buffer, 32, 0), 0u);
  EXPECT_EQ(device.ReportsSeen(), 2u);
}

TEST_F(CommandTest, WritesAndReadsBackOneSector) {
  std::vector<std::uint8_t> sector(kSectorSize);
  // i * 31 is truncated to a byte; 31 is odd, so the pattern repeats only every 256 bytes.
  for (std::size_t i = 0; i < sector.size(); ++i) sector[i] = static_cast<std::uint8_t>(i * 31);
  EXPECT_EQ(cmd.EraseSector(2), 1);
  // Pages 32 to 47 hold sector 2: 16 pages of 256 bytes make 4096.
  EXPECT_EQ(cmd.WritePages(sector.data(), 32, 16), 4096u);
  // One erase report, one write command report and 4096 / 64 = 64 data reports.
  EXPECT_EQ(device.ReportsSeen(), 1u + 1u + 64u);
  std::vector<std::uint8_t> back(kSectorSize);
  EXPECT_EQ(cmd.ReadPages(back.data(), 32, 16), 4096u);
  EXPECT_EQ(back, sector);
}

TEST_F(CommandTest, EraseLeavesTheSectorErased) {
  // Sector 3 covers pages 48 to 63; after the erase every byte reads 0xFF even though zeros were
  // written first.
  std::vector<std::uint8_t> zeros(kSectorSize, 0);
  cmd.WritePages(zeros.data(), 48, 16);
  EXPECT_EQ(cmd.EraseSector(3), 1);
  std::vector<std::uint8_t> back(kSectorSize);
  cmd.ReadPages(back.data(), 48, 16);
  EXPECT_EQ(back, std::vector<std::uint8_t>(kSectorSize, 0xFF));
}

TEST_F(CommandTest, ReadsTheInformationPageInFourReports) {
  std::array<std::uint8_t, 256> page{};
  EXPECT_EQ(cmd.ReadPages(page.data(), kInfoPage, 1), 256u);
  EXPECT_EQ(page, InfoPage());
  // 256 bytes in 64-byte data reports take 4 reports, plus the command report makes 5.
  EXPECT_EQ(device.ReportsSeen(), 5u);
}

TEST_F(CommandTest, ReadFailingOnTheThirdDataReportKeepsTheRest) {
  device.FailReport(4);  // the command report, then data reports 1, 2 and 3
  std::vector<std::uint8_t> dest(256, 0xA5);
  std::uint32_t got = 0;
  EXPECT_EQ(Run([&] { got = cmd.ReadPages(dest.data(), kInfoPage, 1); }), "ERROR: Read fail!\n");
  // Data reports 1 and 2 delivered 2 × 64 = 128 bytes; the read returns that count, prints the
  // error and leaves the rest of the destination untouched.
  EXPECT_EQ(got, 128u);
  const auto page = InfoPage();
  EXPECT_TRUE(std::equal(dest.begin(), dest.begin() + 128, page.begin()));
  EXPECT_EQ(std::vector<std::uint8_t>(dest.begin() + 128, dest.end()),
            std::vector<std::uint8_t>(128, 0xA5));
}

TEST_F(CommandTest, WriteFailingOnTheSecondDataReportStops) {
  // The third report is the second data report, so only the first, 64 bytes, counts as sent.
  device.FailReport(3);
  std::vector<std::uint8_t> data(kSectorSize, 0x11);
  std::uint32_t sent = 0;
  EXPECT_EQ(Run([&] { sent = cmd.WritePages(data.data(), 32, 16); }), "ERROR: Write fail!\n");
  EXPECT_EQ(sent, 64u);
}

// Each malformed command report still moves on the wire, so WriteReport returns 1; the device must
// refuse all three and erase nothing.
TEST_F(CommandTest, RejectsMalformedCommandReports) {
  std::uint8_t report[hid::kReportSize];
  std::memset(report, 0xCC, sizeof report);
  // Byte 0 is the report id; the packet goes in from byte 1 and the rest stays 0xCC.
  report[0] = 0;
  auto packet = CommandPacket::Make(kCmdErase, 1, 1).Bytes();
  packet[14] ^= 1;  // wrong checksum
  std::memcpy(&report[1], packet.data(), packet.size());
  EXPECT_EQ(cmd.IO().WriteReport(report, nullptr), 1);
  packet = CommandPacket::Make(kCmdErase, 1, 1).Bytes();
  packet[10] = 0;  // wrong magic, checksum recomputed
  // Stored little-endian at bytes 14 and 15, so only the magic is wrong.
  const std::uint32_t sum = CommandPacket::Checksum(packet.data());
  packet[14] = static_cast<std::uint8_t>(sum);
  packet[15] = static_cast<std::uint8_t>(sum >> 8);
  std::memcpy(&report[1], packet.data(), packet.size());
  EXPECT_EQ(cmd.IO().WriteReport(report, nullptr), 1);
  packet = CommandPacket::Make(0x0E00, 1, 1).Bytes();  // unknown code
  std::memcpy(&report[1], packet.data(), packet.size());
  EXPECT_EQ(cmd.IO().WriteReport(report, nullptr), 1);
  EXPECT_EQ(device.RejectedCommands(), 3u);
  EXPECT_EQ(device.Erases(), 0u);
}

// With nothing plugged no search has opened anything, so every command fails at its first report
// and prints its own error; ReadPages and WritePages return 0.
TEST(CommandNotOpen, EveryCommandFailsAtItsCommandReport) {
  SimulatedHidBackend backend;
  CHidCmd cmd(backend);
  std::uint8_t buffer[256] = {};
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(cmd.EraseSector(2), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "ERROR: Send erase command error!\n");
  ::testing::internal::CaptureStdout();
  cmd.SendTest(1, 2);
  EXPECT_EQ(cmd.ReadPages(buffer, 0, 1), 0u);
  EXPECT_EQ(cmd.WritePages(buffer, 0, 1), 0u);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "ERROR: Send test command error!\nERROR: Send read command error!\n"
            "ERROR: Send write command error!\n");
}

// A backend that says a transfer completed with less (or more) than a whole report: CHidIO
// counts it as failed, so no command is taken as sent, no length below zero is counted and
// nothing is written into or past the destination.
TEST(CommandShortCount, CountOtherThanAWholeReportFailsTheCommand) {
  // Every count tried differs from a whole report of 65 bytes.
  for (const std::uint32_t bytes : {0u, 1u, 40u, 64u, 66u}) {
    SCOPED_TRACE(bytes);
    ScriptedBackend backend;
    CHidCmd cmd(backend);
    // Opened while the count is still a whole report; the bad count applies only to the command
    // reports.
    cmd.IO().OpenDevice();
    backend.bytes = bytes;
    // The 64 bytes past the page are a guard: still 0x5A afterwards shows nothing was written into
    // or past it.
    std::vector<std::uint8_t> buffer(256 + 64, 0x5A);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(cmd.WritePages(buffer.data(), 0, 1), 0u);
    EXPECT_EQ(cmd.ReadPages(buffer.data(), 0, 1), 0u);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "ERROR: Send write command error!\nERROR: Send read command error!\n");
    EXPECT_EQ(buffer, std::vector<std::uint8_t>(256 + 64, 0x5A));
  }
}

// The command report of every command, as the trace shows it: the packet, then 0xCC up to
// byte 64.
TEST_F(CommandTest, EveryCommandReportFillsTheRestWithCC) {
  const std::string trace = StartTrace("command_reports.trace");

  std::array<std::uint8_t, 256> page{};
  cmd.SendTest(kOpeningWord, 3);
  cmd.EraseSector(4);
  cmd.WritePages(page.data(), 64, 0);
  cmd.ReadPages(page.data(), 64, 0);
  cmd.IO().StopTrace();

  std::ifstream lines(trace);
  std::string line;
  int commands = 0;
  while (std::getline(lines, line)) {
    // Each line is "OUT " followed by the report in hex, starting with report id 00.
    ASSERT_EQ(line.rfind("OUT 00", 0), 0u) << line;
    const std::string hex = line.substr(4);
    // Packet bytes 16 and 17 are report bytes 17 and 18, at hex offset 34.
    EXPECT_EQ(hex.substr(2 * 17, 4), "0000") << "packet bytes 16 and 17";
    // Report bytes 19 to 64, 46 bytes, must all be 0xCC, written in lowercase hex.
    EXPECT_EQ(hex.substr(2 * 19), std::string(2 * 46, 'c')) << line;
    ++commands;
  }
  // Four commands with zero pages send only command reports, so the trace holds exactly four
  // lines.
  EXPECT_EQ(commands, 4);
  EXPECT_EQ(device.RejectedCommands(), 0u);
}

// --- The wire trace ---

TEST_F(CommandTest, WireTraceHoldsExactlyTheReportsThatMoved) {
  const std::string path = StartTrace("wire.trace");
  // The fourth report fails: the command and data reports 1 and 2 move, and the third does not.
  device.FailReport(4);
  std::array<std::uint8_t, 256> page{};
  ::testing::internal::CaptureStdout();
  cmd.ReadPages(page.data(), kInfoPage, 1);
  ::testing::internal::GetCapturedStdout();
  cmd.IO().StopTrace();

  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u) << "the command and two data reports; the failed one did not move";
  // Rebuilds the read command report as sent: 0xCC fill, report id 0 and the packet from byte 1.
  std::uint8_t command[hid::kReportSize];
  std::memset(command, 0xCC, sizeof command);
  command[0] = 0;
  const auto packet = CommandPacket::Make(kCmdRead, kInfoPage, 1).Bytes();
  std::memcpy(&command[1], packet.data(), packet.size());
  EXPECT_EQ(lines[0], WireTrace::Line(true, command));
  // The first data report: report id 0, then the first 64 bytes of the page.
  std::uint8_t in1[hid::kReportSize] = {};
  std::memcpy(&in1[1], InfoPage().data(), 64);
  EXPECT_EQ(lines[1], WireTrace::Line(false, in1));
  // "IN " followed by the 65 bytes as 130 hex digits.
  EXPECT_EQ(lines[1].size(), 3u + 130u);
  // Report id 00, then page bytes 0*7+1, 1*7+1 and 2*7+1, written as 01, 08 and 0f.
  EXPECT_EQ(lines[1].substr(0, 11), "IN 0001080f");
}

}  // namespace
}  // namespace vqr
