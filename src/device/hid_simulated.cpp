/*
 * Simulates the HID backend in memory. A vector of SimInterface records, guarded by m_mutex,
 * answers enumeration, probes, identity, claims and opens, and each transfer is forwarded to the
 * SimBootloader attached to its interface. Claims and open handles are kept in separate maps but
 * take their numbers from one counter, so a handle value is never reused for both. Flags on each
 * record make a chosen step fail. Removal notices reach a listener guarded by its own mutex, and
 * are raised only after m_mutex has been released.
 */
#include "device/hid_simulated.h"

#include <cstdio>

#include "device/hid_identity.h"

namespace vqr::hid {

namespace {

// Holds a copy of the list made when it was created, so later SetInterfaces, Plug or Unplug calls
// do not change it. allocFails is checked before fetchFails.
class SimList final : public InterfaceList {
 public:
  explicit SimList(std::vector<SimInterface> interfaces) : m_interfaces(std::move(interfaces)) {}
  PathResult Path(std::uint32_t index, std::u16string* path) override {
    if (index >= m_interfaces.size()) return PathResult::kNoMore;
    const SimInterface& found = m_interfaces[index];
    if (found.allocFails) return PathResult::kAllocFailed;
    if (found.fetchFails) return PathResult::kFetchFailed;
    *path = found.path;
    return PathResult::kOk;
  }

 private:
  std::vector<SimInterface> m_interfaces;
};

}  // namespace

// Vendor and product are printed as four lowercase hex digits. The instance is added to a fixed
// base and printed as eight hex digits, so each instance gives a different path.
std::u16string SimInterfacePath(std::uint16_t vendor, std::uint16_t product, int instance) {
  char text[128];
  std::snprintf(text, sizeof text,
                "\\\\?\\hid#vid_%04x&pid_%04x#7&%08x&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}",
                vendor, product, 0x2a5c0000u + static_cast<unsigned>(instance));
  return std::u16string(text, text + std::char_traits<char>::length(text));
}

SimulatedHidBackend::SimulatedHidBackend() {
  // These records have no device, so every transfer on them fails in Issue.
  m_interfaces = {
      {SimInterfacePath(0x046D, 0xC52B, 0), 0x046D, 0xC52B},
      {SimInterfacePath(0x0416, 0xF35F, 1), 0x0416, 0xF35F},
      {SimInterfacePath(0x0416, 0xF370, 2), 0x0416, 0xF370},
      {SimInterfacePath(0x0417, 0xF360, 3), 0x0417, 0xF360},
  };
}

SimulatedHidBackend::~SimulatedHidBackend() = default;

// Replaces every interface, plugged ones included, without any removal notice. Handles already
// open keep their device, but Issue fails once their path is no longer listed.
void SimulatedHidBackend::SetInterfaces(std::vector<SimInterface> interfaces) {
  std::lock_guard lock(m_mutex);
  m_interfaces = std::move(interfaces);
}

std::vector<SimInterface> SimulatedHidBackend::Interfaces() const {
  std::lock_guard lock(m_mutex);
  return m_interfaces;
}

std::u16string SimulatedHidBackend::Plug(sim::SimBootloader* device, std::uint16_t product) {
  std::lock_guard lock(m_mutex);
  SimInterface added;
  // The instance is the list size plus 16: with the four initial interfaces, the first Plug uses
  // instance 20.
  added.path = SimInterfacePath(0x0416, product, static_cast<int>(m_interfaces.size()) + 16);
  added.vendor = 0x0416;
  added.product = product;
  added.device = device;
  char identity[32];
  // m_plugged is incremented before use, so the first device is 1, and the port below reuses the
  // same N.
  std::snprintf(identity, sizeof identity, "SIM%04d", ++m_plugged);
  added.serial.assign(identity, identity + std::char_traits<char>::length(identity));
  std::snprintf(identity, sizeof identity, "sim-%d", m_plugged);
  added.port.assign(identity, identity + std::char_traits<char>::length(identity));
  m_interfaces.push_back(added);
  return added.path;
}

void SimulatedHidBackend::Unplug(const std::u16string& path) {
  std::uint16_t vendor = 0;
  bool found = false;
  {
    std::lock_guard lock(m_mutex);
    for (auto it = m_interfaces.begin(); it != m_interfaces.end(); ++it) {
      if (it->path != path) continue;
      vendor = it->vendor;
      m_interfaces.erase(it);
      found = true;
      break;
    }
  }
  // Called only after m_mutex is released, so a listener can call back into methods that lock it.
  if (found) NotifyRemoval(path, vendor);
}

void SimulatedHidBackend::SetListFails(bool fails) {
  std::lock_guard lock(m_mutex);
  m_listFails = fails;
}

void SimulatedHidBackend::SetTransferBound(std::chrono::milliseconds bound) {
  std::lock_guard lock(m_mutex);
  m_bound = bound;
}

int SimulatedHidBackend::ProbeCount(const std::u16string& path) const {
  std::lock_guard lock(m_mutex);
  const auto it = m_probes.find(path);
  // An unknown path counts as never probed.
  return it == m_probes.end() ? 0 : it->second;
}

int SimulatedHidBackend::OpenHandleCount() const {
  std::lock_guard lock(m_mutex);
  return static_cast<int>(m_open.size());
}

// The caller must hold m_mutex. The pointer stays valid only while the lock is held and
// m_interfaces is not changed.
const SimInterface* SimulatedHidBackend::FindLocked(const std::u16string& path) const {
  for (const SimInterface& candidate : m_interfaces)
    if (candidate.path == path) return &candidate;
  return nullptr;
}

std::unique_ptr<InterfaceList> SimulatedHidBackend::ListInterfaces() {
  std::lock_guard lock(m_mutex);
  if (m_listFails) return nullptr;
  return std::make_unique<SimList>(m_interfaces);
}

bool SimulatedHidBackend::Probe(const std::u16string& path, std::uint16_t* vendor,
                                std::uint16_t* product) {
  std::lock_guard lock(m_mutex);
  // Counted before the lookup, so probes of unknown or failing paths are counted too.
  ++m_probes[path];
  const SimInterface* found = FindLocked(path);
  if (found == nullptr || found->probeFails) return false;
  *vendor = found->vendor;
  *product = found->product;
  return true;
}

InterfaceIdentity SimulatedHidBackend::Identity(const std::u16string& path) {
  std::lock_guard lock(m_mutex);
  const SimInterface* found = FindLocked(path);
  if (found == nullptr) return {};
  // The serial is checked as a platform backend would check it; the port is returned as
  // configured.
  return {CheckedSerial(found->serial), found->port};
}

bool SimulatedHidBackend::Claimed(const std::u16string& path) const {
  std::lock_guard lock(m_mutex);
  for (const auto& [claim, claimed] : m_claims)
    if (claimed == path) return true;
  return false;
}

namespace {

NativeHandle Fail(OpenFailure* failure, OpenError kind) {
  if (failure != nullptr) *failure = OpenFailure{kind, 0, {}, {}};
  return kInvalidHandle;
}

}  // namespace

NativeHandle SimulatedHidBackend::Claim(const std::u16string& path, OpenFailure* failure) {
  std::lock_guard lock(m_mutex);
  const SimInterface* found = FindLocked(path);
  if (found == nullptr) return Fail(failure, OpenError::kGone);
  if (found->claimFails != OpenError::kNone) {
    // Fail empties the detail, so the configured text is copied in afterwards.
    Fail(failure, found->claimFails);
    if (failure != nullptr) failure->detail = found->claimDetail;
    return kInvalidHandle;
  }
  // Only one claim per path: a second one, from any caller, gets kBusy until ReleaseClaim.
  for (const auto& [claim, claimed] : m_claims)
    if (claimed == path) return Fail(failure, OpenError::kBusy);
  // Open draws from the same counter, so a claim number never equals a device handle.
  const NativeHandle claim = m_nextHandle++;
  m_claims[claim] = path;
  return claim;
}

void SimulatedHidBackend::ReleaseClaim(NativeHandle claim) {
  std::lock_guard lock(m_mutex);
  m_claims.erase(claim);
}

NativeHandle SimulatedHidBackend::Open(const std::u16string& path, Direction direction,
                                       OpenFailure* failure) {
  std::lock_guard lock(m_mutex);
  const SimInterface* found = FindLocked(path);
  if (found == nullptr) return Fail(failure, OpenError::kGone);
  // The direction picks which failure flag applies. A read handle only serves reads, because Issue
  // checks the direction.
  if (direction == Direction::kRead ? found->openReadFails : found->openWriteFails)
    return Fail(failure, OpenError::kOther);
  const NativeHandle handle = m_nextHandle++;
  // The device is captured at open time; a later SetInterfaces does not retarget this handle.
  m_open[handle] = OpenHandle{path, found->device, direction};
  return handle;
}

void SimulatedHidBackend::Close(NativeHandle device) {
  std::lock_guard lock(m_mutex);
  // Does not wait for a transfer in progress; Issue looks the handle up again after the transfer
  // and skips the update if it is gone.
  m_open.erase(device);
}

bool SimulatedHidBackend::Issue(Direction direction, NativeHandle device, std::uint8_t* report,
                                NativeHandle event) {
  // The needed values are copied under the lock and the lock is released, so the bootloader call,
  // which for a read may wait up to the bound, does not hold m_mutex.
  sim::SimBootloader* target = nullptr;
  std::chrono::milliseconds bound;
  std::u16string path;
  {
    std::lock_guard lock(m_mutex);
    const auto it = m_open.find(device);
    if (it == m_open.end() || it->second.direction != direction) return false;
    it->second.lastCount = 0;  // until this transfer has moved its report
    // A handle to an interface that was unplugged fails like a handle to a vanished device.
    if (FindLocked(it->second.path) == nullptr) return false;
    target = it->second.device;
    bound = m_bound;
    path = it->second.path;
  }
  // An interface with no device attached never moves a report.
  if (target == nullptr) return false;

  const bool moved = direction == Direction::kWrite
                         ? target->ReceiveOut(report)
                         : target->SendIn(report, bound) == sim::ReadOutcome::kReport;
  if (!moved) {
    // Unplug takes m_mutex itself and raises the removal notice, which is why this runs outside
    // the lock.
    if (target->Vanished()) Unplug(path);
    return false;
  }
  {
    std::lock_guard lock(m_mutex);
    // Looked up again because Close may have erased the handle during the transfer.
    const auto it = m_open.find(device);
    if (it != m_open.end()) it->second.lastCount = kReportSize;
  }
  SetEvent(event);
  return true;
}

std::uint32_t SimulatedHidBackend::BytesMoved(Direction direction, NativeHandle device) {
  (void)direction;
  std::lock_guard lock(m_mutex);
  const auto it = m_open.find(device);
  // An unknown or closed handle reports 0 bytes.
  return it == m_open.end() ? 0 : it->second.lastCount;
}

void SimulatedHidBackend::SetRemovalListener(RemovalListener listener, void* context) {
  // Taken while a call of the listener runs: once it is ours, no call of the old one is under
  // way, and none can start.
  std::lock_guard calling(m_listenerCall);
  m_listener = listener;
  m_listenerContext = context;
}

void SimulatedHidBackend::NotifyRemoval(const std::u16string& path, std::uint16_t vendor) {
  // The lock is held across the call, so SetRemovalListener waits for it to finish.
  std::lock_guard calling(m_listenerCall);
  if (m_listener != nullptr) m_listener(m_listenerContext, path, vendor);
}

}  // namespace vqr::hid
