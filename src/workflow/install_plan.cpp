/*
 * Picks the catalog rows an update installs, in row order with each row's letter: rows 0 and 1
 * plus at most one optional row, each skipped when its size is 0.
 */
#include "workflow/install_plan.h"

#include <algorithm>

namespace vqr {

char ImageLetter(std::size_t row) {
  return row == 0 ? 'T' : row == 1 ? 'V' : 'C';
}

std::vector<PlannedImage> InstallPlan(std::span<const CatalogEntry> table, std::int64_t rowCount,
                                      std::int64_t selection) {
  // A negative count yields no rows, and a count above the table's length is cut to it.
  const std::int64_t rows = std::clamp<std::int64_t>(rowCount, 0, std::ssize(table));
  // The optional row chosen; -1 for none. Bounded first, so that no selection wraps around.
  const std::int64_t chosen = selection >= 0 && selection < rows ? selection + 2 : -1;
  std::vector<PlannedImage> plan;
  for (std::int64_t row = 0; row < rows; ++row) {
    if (table[static_cast<std::size_t>(row)].size == 0) continue;
    // Optional rows pass only when chosen: selection 1 gives chosen 3, so only row 3 of rows 2 and
    // up is kept.
    if (row >= 2 && row != chosen) continue;
    plan.push_back({static_cast<std::int32_t>(row), ImageLetter(static_cast<std::size_t>(row))});
  }
  return plan;
}

}  // namespace vqr
