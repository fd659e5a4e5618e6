// What the identification of a device leaves for the update run: the values taken from the
// device's information page, the catalog table, its row count and the image pool suffix.
// The updater generation (kUpdaterGeneration) is the catalog format's, in formats/catalog.h.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>

#include "formats/catalog.h"
#include "formats/result.h"

namespace vqr {

inline constexpr std::size_t kCatalogBufferSize = 0x4000;
inline constexpr std::size_t kUrlBufferSize = 100;  // 99 characters and the terminator
inline constexpr std::size_t kListLineUnits = 48;   // an image-list line with its terminator

// The values the identification takes from the information page.
struct DeviceInfo {
  char DeviceVersionText[5] = {};
  std::uint32_t Row0Version = 0;
  char ModelCode[5] = {};
  char Row1VersionText[4] = {};
};

// The process-wide results of the last identification. The identification worker writes
// them and the update worker reads them later, on other threads: every access goes through
// the lock.
struct WorkflowState {
  std::mutex lock;
  DeviceInfo device;
  std::array<CatalogEntry, kCatalogRows> CatalogTable{};
  std::int32_t CatalogRowCount = 0;
  char ImagePoolSuffix[3] = {'A', 'x', 0};
  // The release the catalog's signature names, when signatures are required: every image of
  // the run must be signed for the same one.
  std::optional<std::uint64_t> CatalogRelease;
};
WorkflowState& State();

}  // namespace vqr
