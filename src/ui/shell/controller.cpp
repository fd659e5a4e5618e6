/*
 * Runs one window's device search and its reaction to unplugging, without a toolkit. Each tick
 * probes for the device. On success it stops the search timer, marks the device present and starts
 * the identification worker. On failure it counts the tick in the device label and passes an
 * open-failure notice to the handler once per failing arrival. Removal of the device's vendor
 * returns the controls to searching and restarts the timer.
 */
#include "ui/shell/controller.h"

#include "device/chidcmd.h"
#include "port/window_port.h"
#include "text/string_table.h"
#include "text/text_format.h"
#include "ui/shell/device_notice.h"

namespace vqr::ui {

WindowController::WindowController(WindowPort& port, SearchTimer& timer, WorkerContext context,
                                   WorkerEntries entries)
    : m_port(port), m_timer(timer), m_workers(std::move(context)), m_entries(entries) {
  // Every worker started from this context reaches the same window through this port.
  m_workers.Context().port = &port;
}

WindowController::~WindowController() {
  Shutdown();
}

bool WindowController::Probe() {
  if (FindAndOpenDevice() == 0) {
    NoteOpenFailure();
    return false;
  }
  // Clearing the told-of arrival means a later failure of the same interface is reported again.
  m_toldOf.reset();
  if (m_noticeShown) {
    m_noticeShown = false;
    if (m_notice) m_notice({});
  }
  m_timer.StopSearchTimer();
  m_devicePresent = true;
  // A failed start is not reported: the window stays in the device-present state until the
  // device is unplugged.
  StartWorker(m_entries.identify);
  return true;
}

void WindowController::NoteOpenFailure() {
  const hid::OpenFailure& failure = g_hidCmd.IO().LastOpenFailure();
  if (failure.kind == hid::OpenError::kNone) {
    m_toldOf.reset();  // no device of the family: whatever comes next is a new arrival
    return;
  }
  // Keyed on path and failure kind: the same interface failing the same way gives no new notice,
  // but a different path or kind does.
  auto key = std::make_pair(failure.path, failure.kind);
  if (m_toldOf == key) return;
  m_toldOf = std::move(key);
  if (!m_notice) return;
  m_notice(DeviceNoticeText(failure, kThisPlatform, text::CurrentLanguage(), m_foreign));
  m_noticeShown = true;
}

void WindowController::Tick() {
  if (Probe()) return;
  ++m_searchCount;
  m_port.SetText(kDeviceLabel,
                 text::FormatText(m_port.LoadString(text::kStrSearching), {m_searchCount}));
}

void WindowController::OnInterfaceRemoved(std::uint16_t vendor) {
  // Reset even while searching, so plugging back a device that cannot be opened brings a fresh
  // notice.
  if (vendor == kDeviceVendor) m_toldOf.reset();
  if (!m_devicePresent || vendor != kDeviceVendor) return;
  m_workers.NoteDeviceRemoved();
  m_port.Enable(kStartButton, false);
  m_port.SetText(kStartButton, m_port.LoadString(text::kStrStart));
  m_port.ClearList();
  m_port.Enable(kImageList, false);
  // The count restarts, so the first failed tick after an unplug shows 1.
  m_searchCount = 0;
  m_timer.StartSearchTimer();
  m_devicePresent = false;
}

void WindowController::OnStart() {
  StartWorker(m_entries.update);
}

void WindowController::StartWorker(WorkerEntry entry) {
  if (m_start)
    m_start(entry);
  else
    m_workers.Start(entry);
}

void WindowController::Shutdown(const std::function<void()>& whileWaiting) {
  m_workers.Stop(whileWaiting);
}

}  // namespace vqr::ui
