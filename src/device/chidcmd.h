// The bootloader's command set over the transport: CHidCmd with its four commands (the packet and
// the codes are protocol/command.h), the one global g_hidCmd, and FindAndOpenDevice.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>

#include "device/chidio.h"
#include "protocol/command.h"
#include "protocol/flash_geometry.h"

namespace vqr {

class CHidCmd {
 public:
  CHidCmd() = default;  // over the backend that finds no device until one is installed
  explicit CHidCmd(hid::HidBackend& backend) : m_io(backend) {}
  virtual ~CHidCmd() = default;
  CHidCmd(const CHidCmd&) = delete;
  CHidCmd& operator=(const CHidCmd&) = delete;

  void SendTest(std::uint32_t arg1, std::uint32_t arg2);
  int EraseSector(std::uint32_t sector);
  // data holds pageCount x 256 bytes; returns the data bytes sent.
  std::uint32_t WritePages(const std::uint8_t* data, std::uint32_t firstPage,
                           std::uint32_t pageCount);
  // dest has room for pageCount x 256 bytes; returns the data bytes received into it.
  std::uint32_t ReadPages(std::uint8_t* dest, std::uint32_t firstPage, std::uint32_t pageCount);

  // The transport, for the search, the choice of backend and the wire trace.
  CHidIO& IO() { return m_io; }

 private:
  std::uint8_t m_report[hid::kReportSize] = {};
  CHidIO m_io;

  bool SendCommand(std::uint16_t code, std::uint32_t arg1, std::uint32_t arg2);
};

// The one command object of the process, built during static initialisation. It finds no
// device until the program installs its backend with g_hidCmd.IO().UseBackend().
extern CHidCmd g_hidCmd;

// Where the commands' diagnostic lines ("ERROR: Send erase command error!", "ERROR: Read
// fail!", ...) go. The sink gets each line without its line feed, on the thread of the
// command that failed, one line at a time (calls never overlap), and must not block for
// long or call back into the device link. The window programs keep the default, standard
// output; vqr03-cli chooses standard error, or a JSON event under --json. An empty sink
// restores standard output. Any thread may call it; a line being written finishes first.
using DiagnosticSink = std::function<void(std::string_view line)>;
void SetDiagnosticSink(DiagnosticSink sink);

// Searches for the device through g_hidCmd; 1 when one was opened, else 0.
int FindAndOpenDevice();

}  // namespace vqr
