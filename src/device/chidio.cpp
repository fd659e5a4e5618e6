/*
 * Finds the matching HID interface through a backend, holds it open and moves single reports on a
 * worker thread. OpenDevice walks a snapshot of the interfaces, probes and matches each one, and
 * keeps the first that ClaimAndOpen takes. The read and write handles sit in atomics that Transfer
 * loads. A new search does not close old handles directly: it retires them under m_retiredMutex,
 * and CloseRetiredIfIdle closes them at once or when Transfer's in-flight count falls to zero. The
 * events are made on construction or UseBackend, and ReleaseAll frees them with everything else.
 */
#include "device/chidio.h"

#include "device/hid_none.h"
#include "text/text_format.h"

namespace vqr {

using hid::Direction;
using hid::kInvalidHandle;
using hid::NativeHandle;

// Delegates to the backend constructor, so even the default object creates its three events; it
// just finds no device.
CHidIO::CHidIO() : CHidIO(hid::NoDeviceHidBackend()) {}

CHidIO::CHidIO(hid::HidBackend& backend) : m_backend(&backend) {
  CreateEvents();
}

CHidIO::~CHidIO() {
  ReleaseAll();
}

void CHidIO::CreateEvents() {
  // Any event may come back as kNoEvent; a WaitAny on it then fails instead of blocking, and
  // ReleaseAll skips closing it.
  m_hReadEvent = m_backend->CreateEvent();
  m_hWriteEvent = m_backend->CreateEvent();
  m_hCancelEvent = m_backend->CreateEvent();
}

// Releases in this order: cancel the transfers on both handles, close both and mark them invalid,
// give back the claim, close the retired handles, and close the events last.
void CHidIO::ReleaseAll() {
  const NativeHandle read = m_hRead.load();
  const NativeHandle write = m_hWrite.load();
  if (read != kInvalidHandle) m_backend->CancelIo(read);
  if (write != kInvalidHandle) m_backend->CancelIo(write);
  if (read != kInvalidHandle) m_backend->Close(read);
  m_hRead.store(kInvalidHandle);
  if (write != kInvalidHandle) m_backend->Close(write);
  m_hWrite.store(kInvalidHandle);
  if (m_claim != kInvalidHandle) m_backend->ReleaseClaim(m_claim);
  m_claim = kInvalidHandle;
  {
    std::lock_guard lock(m_retiredMutex);
    for (NativeHandle handle : m_retired) m_backend->Close(handle);
    m_retired.clear();
  }
  if (m_hWriteEvent != hid::kNoEvent) m_backend->CloseEvent(m_hWriteEvent);
  if (m_hReadEvent != hid::kNoEvent) m_backend->CloseEvent(m_hReadEvent);
  if (m_hCancelEvent != hid::kNoEvent) m_backend->CloseEvent(m_hCancelEvent);
  m_hWriteEvent = m_hReadEvent = m_hCancelEvent = hid::kNoEvent;
}

void CHidIO::UseBackend(hid::HidBackend& backend) {
  ReleaseAll();
  // The old failure describes the old backend's interfaces, so it is dropped.
  m_lastFailure = {};
  m_backend = &backend;
  CreateEvents();
}

// Locked because a worker's Transfer may close and clear the retired handles at the same time.
std::size_t CHidIO::RetiredHandleCount() {
  std::lock_guard lock(m_retiredMutex);
  return m_retired.size();
}

// Closes the handles that a search dropped, once no transfer can still be using them. A
// transfer counts itself in flight before it reads a handle member, and a search swaps the
// members before it retires the old values, so a retired handle can only be in use by a
// transfer that is counted.
void CHidIO::CloseRetiredIfIdle() {
  std::lock_guard lock(m_retiredMutex);
  // While a transfer is counted, its own end in Transfer calls this again once the count reaches
  // zero.
  if (m_inFlight.load() != 0) return;
  for (NativeHandle handle : m_retired) m_backend->Close(handle);
  m_retired.clear();
}

std::uint32_t CHidIO::OpenDevice() {
  // A transfer that starts after this exchange loads kInvalidHandle and returns 0 without issuing
  // anything.
  const NativeHandle oldRead = m_hRead.exchange(kInvalidHandle);
  const NativeHandle oldWrite = m_hWrite.exchange(kInvalidHandle);
  if (oldRead != kInvalidHandle || oldWrite != kInvalidHandle) {
    {
      std::lock_guard lock(m_retiredMutex);
      if (oldRead != kInvalidHandle) m_retired.push_back(oldRead);
      if (oldWrite != kInvalidHandle) m_retired.push_back(oldWrite);
    }
    CloseRetiredIfIdle();
  }
  // The claim guards the device against other programs only; no transfer uses it, so it goes
  // at once.
  if (m_claim != kInvalidHandle) m_backend->ReleaseClaim(m_claim);
  m_claim = kInvalidHandle;
  m_lastFailure = {};
  m_openedPath.clear();
  m_openedIdentity = {};
  m_openNotes.clear();

  std::unique_ptr<hid::InterfaceList> list = m_backend->ListInterfaces();
  if (!list) return 0;

  std::uint32_t product = 0;
  std::u16string path;
  // The index runs until kNoMore. A failed fetch skips one entry, and a failed allocation ends the
  // search with 0.
  for (std::uint32_t index = 0;; ++index) {
    const hid::PathResult found = list->Path(index, &path);
    if (found == hid::PathResult::kNoMore) break;
    if (found == hid::PathResult::kAllocFailed) return 0;  // the list is destroyed on return
    if (found == hid::PathResult::kFetchFailed) continue;
    if (m_pathFilter && !m_pathFilter(path)) continue;

    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    if (!m_backend->Probe(path, &vendorId, &productId)) continue;
    // Example: product 0xF36A & 0xFFF0 gives 0xF360 and matches; 0xF370 stays 0xF370 and is
    // skipped.
    if (!MatchesDevice(vendorId, productId)) continue;

    hid::OpenFailure failure;
    if (!TakeInterface(path, &failure)) {
      // The backend may fail without setting a kind; kOther keeps such a failure from reading as
      // kNone.
      if (failure.kind == hid::OpenError::kNone) failure.kind = hid::OpenError::kOther;
      // Not found; the first reason is the one the user hears of.
      if (m_lastFailure.kind == hid::OpenError::kNone) {
        m_lastFailure = std::move(failure);
        m_lastFailure.path = path;
      }
      continue;
    }
    // A later success wipes an earlier interface's failure, so LastOpenFailure reads kNone
    // whenever a device was opened.
    m_lastFailure = {};
    m_openedPath = path;
    m_openedIdentity = m_backend->Identity(path);
    // The read handle goes first, so OpenNotes lists its note before the write handle's.
    for (const NativeHandle handle : {m_hRead.load(), m_hWrite.load()}) {
      std::u16string note = m_backend->OpenNote(handle);
      if (!note.empty()) m_openNotes.push_back(std::move(note));
    }
    TraceOpenNotes();
    product = productId;
    break;
  }
  return product;
}

// Runs the same loop as OpenDevice but keeps nothing open. On kAllocFailed it stops and returns
// what it has collected.
std::vector<CHidIO::FoundInterface> CHidIO::MatchingInterfaces(bool tryOpen) {
  std::vector<FoundInterface> found;
  std::unique_ptr<hid::InterfaceList> list = m_backend->ListInterfaces();
  if (!list) return found;
  std::u16string path;
  for (std::uint32_t index = 0;; ++index) {
    const hid::PathResult result = list->Path(index, &path);
    if (result == hid::PathResult::kNoMore || result == hid::PathResult::kAllocFailed) break;
    if (result == hid::PathResult::kFetchFailed) continue;
    if (m_pathFilter && !m_pathFilter(path)) continue;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    if (!m_backend->Probe(path, &vendorId, &productId)) continue;
    if (!MatchesDevice(vendorId, productId)) continue;
    FoundInterface entry;
    entry.path = path;
    entry.product = productId;
    entry.identity = m_backend->Identity(path);
    NativeHandle claim = kInvalidHandle;
    NativeHandle read = kInvalidHandle;
    NativeHandle write = kInvalidHandle;
    if (tryOpen) {
      // These are separate handles; the interface this object holds fails here because its claim
      // is still held.
      if (ClaimAndOpen(path, &entry.failure, &claim, &read, &write)) {
        m_backend->Close(write);
        m_backend->Close(read);
        m_backend->ReleaseClaim(claim);
        entry.failure = {};
      } else {
        if (entry.failure.kind == hid::OpenError::kNone)
          entry.failure.kind = hid::OpenError::kOther;
        entry.failure.path = path;
      }
    }
    found.push_back(std::move(entry));
  }
  return found;
}

// The claim comes first, so a busy device is refused before any open. The write is opened only
// after the read succeeds, so a failed read's *failure is not overwritten.
bool CHidIO::ClaimAndOpen(const std::u16string& path, hid::OpenFailure* failure,
                          NativeHandle* claim, NativeHandle* read, NativeHandle* write) {
  *claim = m_backend->Claim(path, failure);
  if (*claim == kInvalidHandle) return false;
  *read = m_backend->Open(path, Direction::kRead, failure);
  *write =
      *read == kInvalidHandle ? kInvalidHandle : m_backend->Open(path, Direction::kWrite, failure);
  if (*read == kInvalidHandle || *write == kInvalidHandle) {
    // Only read can be open here: if the read failed, the write was never opened.
    if (*read != kInvalidHandle) m_backend->Close(*read);
    m_backend->ReleaseClaim(*claim);
    *claim = *read = *write = kInvalidHandle;
    return false;
  }
  return true;
}

bool CHidIO::TakeInterface(const std::u16string& path, hid::OpenFailure* failure) {
  NativeHandle claim = kInvalidHandle;
  NativeHandle read = kInvalidHandle;
  NativeHandle write = kInvalidHandle;
  if (!ClaimAndOpen(path, failure, &claim, &read, &write)) return false;
  // The members are set only after all three steps succeed, so the object never holds part of an
  // interface.
  m_claim = claim;
  m_hRead.store(read);
  m_hWrite.store(write);
  return true;
}

bool CHidIO::StartTrace(const std::string& path, std::string* error) {
  if (!m_trace.Start(path, error)) return false;
  // A device that is open already gets its notes written at the start of the trace.
  TraceOpenNotes();
  return true;
}

void CHidIO::TraceOpenNotes() {
  for (const std::u16string& note : m_openNotes)
    m_trace.Note(text::Utf16ToUtf8(m_openedPath) + ": " + text::Utf16ToUtf8(note));
}

int CHidIO::ReadReport(std::uint8_t* report, std::uint32_t* bytesTransferred) {
  return Transfer(Direction::kRead, report, bytesTransferred);
}

int CHidIO::WriteReport(const std::uint8_t* report, std::uint32_t* bytesTransferred) {
  // A write only reads the report; the backend's issue takes one pointer for both directions.
  return Transfer(Direction::kWrite, const_cast<std::uint8_t*>(report), bytesTransferred);
}

int CHidIO::Transfer(Direction direction, std::uint8_t* report, std::uint32_t* bytesTransferred) {
  // The count stays 0 on every path that does not reach a whole report.
  if (bytesTransferred != nullptr) *bytesTransferred = 0;

  // Counted before the handle is loaded, so a handle retired meanwhile stays open until this
  // transfer ends.
  m_inFlight.fetch_add(1);
  const bool read = direction == Direction::kRead;
  const NativeHandle device = read ? m_hRead.load() : m_hWrite.load();
  const NativeHandle event = read ? m_hReadEvent : m_hWriteEvent;

  int result = 0;
  if (device != kInvalidHandle && m_backend->Issue(direction, device, report, event)) {
    // The cancel event is index 0 and wins when both are signalled. It is reset so it does not
    // also end the next transfer; the result stays 0.
    switch (m_backend->WaitAny(m_hCancelEvent, event, hid::kCompletionWaitMs)) {
      case hid::WaitResult::kIndex0:
        m_backend->ResetEvent(m_hCancelEvent);
        break;
      case hid::WaitResult::kIndex1: {
        m_backend->ResetEvent(event);
        // Only a whole report counts: a piece of one (or more than one) is not a report the
        // device sent or received, whatever the backend made of it.
        if (m_backend->BytesMoved(direction, device) != hid::kReportSize) break;
        if (bytesTransferred != nullptr) *bytesTransferred = hid::kReportSize;
        m_trace.Record(!read, report);
        result = 1;
        break;
      }
      case hid::WaitResult::kTimeout:
      case hid::WaitResult::kFailed:
        break;
    }
  }

  // fetch_sub returns the old value, so 1 means this was the last transfer in flight. If a search
  // retired handles while it ran, they are closed here on the worker.
  if (m_inFlight.fetch_sub(1) == 1) {
    bool anyRetired;
    {
      std::lock_guard lock(m_retiredMutex);
      anyRetired = !m_retired.empty();
    }
    if (anyRetired) CloseRetiredIfIdle();
  }
  return result;
}

}  // namespace vqr
