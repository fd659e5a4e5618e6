// Which catalog rows an update run installs, in the order it programs them, and the letter
// each image is programmed under. The update run and the command line's listing both ask here,
// so that what the listing says will be installed is what the run installs.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "formats/catalog.h"

namespace vqr {

struct PlannedImage {
  std::int32_t row;  // the catalog row
  char letter;       // ImageLetter(row)
};

// 'T' for row 0, 'V' for row 1, 'C' for every optional row.
char ImageLetter(std::size_t row);

// The rows among the first `rowCount` of `table` (no more than it holds) that an update with
// the image-list item `selection` selected installs, in row order: rows 0 and 1 unless their
// size is 0 (the identification clears the sizes of the fixed images the device holds), and
// the optional row `selection` stands for (row selection + 2) unless its size is 0. A
// selection of -1 (none) or of an item beyond the catalog installs no optional row.
std::vector<PlannedImage> InstallPlan(std::span<const CatalogEntry> table, std::int64_t rowCount,
                                      std::int64_t selection);

}  // namespace vqr
