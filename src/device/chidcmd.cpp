#include "device/chidcmd.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

namespace vqr {

namespace {

// The payload length of a transfer that moved `count` bytes, or 0 when the count is no
// whole-or-partial report: below 1 (nothing but perhaps the report ID) or above 65.
std::uint32_t PayloadOf(std::uint32_t count) {
  if (count < 2 || count > hid::kReportSize) return 0;
  return count - 1;
}

}  // namespace

namespace {

// The program's choice of where the diagnostic lines go; empty: standard output. Workers
// write them while the main thread may still be choosing, hence the lock, which also keeps
// the lines of two threads whole.
std::mutex g_diagnosticMutex;
DiagnosticSink g_diagnosticSink;

void Diagnose(std::string_view line) {
  std::lock_guard lock(g_diagnosticMutex);
  if (g_diagnosticSink) {
    g_diagnosticSink(line);
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

void SetDiagnosticSink(DiagnosticSink sink) {
  std::lock_guard lock(g_diagnosticMutex);
  g_diagnosticSink = std::move(sink);
}

bool CHidCmd::SendCommand(std::uint16_t code, std::uint32_t arg1, std::uint32_t arg2) {
  const auto packet = CommandPacket::Make(code, arg1, arg2).Bytes();
  std::memset(m_report, kCommandFill, sizeof m_report);
  m_report[0] = 0;
  std::memcpy(&m_report[1], packet.data(), packet.size());
  return m_io.WriteReport(m_report, nullptr) != 0;
}

void CHidCmd::SendTest(std::uint32_t arg1, std::uint32_t arg2) {
  if (!SendCommand(kCmdTest, arg1, arg2)) Diagnose("ERROR: Send test command error!");
}

int CHidCmd::EraseSector(std::uint32_t sector) {
  if (!SendCommand(kCmdErase, sector, 1)) {
    Diagnose("ERROR: Send erase command error!");
    return 0;
  }
  return 1;
}

std::uint32_t CHidCmd::WritePages(const std::uint8_t* data, std::uint32_t firstPage,
                                  std::uint32_t pageCount) {
  if (!SendCommand(kCmdWrite, firstPage, pageCount)) {
    Diagnose("ERROR: Send write command error!");
    return 0;
  }
  const std::uint32_t limit = pageCount * kPageSize;
  std::uint32_t total = 0;
  while (total < limit) {
    std::memset(m_report, kCommandFill, sizeof m_report);
    m_report[0] = 0;
    const std::uint32_t chunk = std::min(kReportPayload, limit - total);
    std::memcpy(&m_report[1], data + total, chunk);
    std::uint32_t count = 0;
    const std::uint32_t payload =
        m_io.WriteReport(m_report, &count) != 0 ? std::min(PayloadOf(count), chunk) : 0;
    if (payload == 0) {
      Diagnose("ERROR: Write fail!");
      return total;
    }
    total += payload;
  }
  return total;
}

std::uint32_t CHidCmd::ReadPages(std::uint8_t* dest, std::uint32_t firstPage,
                                 std::uint32_t pageCount) {
  if (!SendCommand(kCmdRead, firstPage, pageCount)) {
    Diagnose("ERROR: Send read command error!");
    return 0;
  }
  const std::uint32_t limit = pageCount * kPageSize;
  std::uint32_t total = 0;
  while (total < limit) {
    std::uint32_t count = 0;
    // A report that reports more than the room left is cut at the room: dest holds exactly
    // pageCount x 256 bytes.
    const std::uint32_t payload =
        m_io.ReadReport(m_report, &count) != 0 ? std::min(PayloadOf(count), limit - total) : 0;
    if (payload == 0) {
      Diagnose("ERROR: Read fail!");
      return total;
    }
    std::memcpy(dest + total, &m_report[1], payload);
    total += payload;
  }
  return total;
}

CHidCmd g_hidCmd;

int FindAndOpenDevice() {
  return g_hidCmd.IO().OpenDevice() != 0 ? 1 : 0;
}

}  // namespace vqr
