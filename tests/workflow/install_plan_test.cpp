// The rows an update installs and their letters, from small catalog tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "workflow/install_plan.h"

namespace vqr {
namespace {

struct PlanCase {
  const char* name;
  std::vector<std::uint32_t> sizes;  // one catalog row each; 0: not to be installed
  std::int64_t rowCount;
  std::int64_t selection;
  const char* expected;  // letter and row of each planned image, in order
};

std::string Describe(const std::vector<PlannedImage>& plan) {
  std::string text;
  for (const PlannedImage& image : plan) {
    if (!text.empty()) text += ' ';
    text += image.letter + std::to_string(image.row);
  }
  return text;
}

class InstallPlanTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(InstallPlanTest, InstallsTheRowsThatApplyUnderTheirLetters) {
  const PlanCase& c = GetParam();
  std::vector<CatalogEntry> table(c.sizes.size());
  for (std::size_t i = 0; i < table.size(); ++i) table[i].size = c.sizes[i];
  EXPECT_EQ(Describe(InstallPlan(table, c.rowCount, c.selection)), c.expected);
}

constexpr std::int64_t kHuge = std::numeric_limits<std::int64_t>::max();

INSTANTIATE_TEST_SUITE_P(
    Tables, InstallPlanTest,
    ::testing::Values(PlanCase{"FixedAndFirstItem", {10, 20, 30, 40}, 4, 0, "T0 V1 C2"},
                      PlanCase{"FixedAndSecondItem", {10, 20, 30, 40}, 4, 1, "T0 V1 C3"},
                      PlanCase{"Row0Held", {0, 20, 30, 40}, 4, 1, "V1 C3"},
                      PlanCase{"Row1Held", {10, 0, 30, 40}, 4, 0, "T0 C2"},
                      PlanCase{"BothFixedHeld", {0, 0, 30, 40}, 4, 1, "C3"},
                      PlanCase{"SelectedRowEmpty", {10, 20, 0, 40}, 4, 0, "T0 V1"},
                      PlanCase{"NothingToInstall", {0, 0, 0}, 3, 0, ""},
                      PlanCase{"NoSelection", {10, 20, 30, 40}, 4, -1, "T0 V1"},
                      PlanCase{"NegativeSelection", {10, 20, 30, 40}, 4, -2, "T0 V1"},
                      PlanCase{"SelectionBeyondCatalog", {10, 20, 30, 40}, 4, 2, "T0 V1"},
                      PlanCase{"HugeSelection", {10, 20, 30, 40}, 4, kHuge, "T0 V1"},
                      PlanCase{"TwoRowsWithSelection", {10, 20}, 2, 0, "T0 V1"},
                      PlanCase{"TwoRowsNoSelection", {10, 20}, 2, -1, "T0 V1"},
                      PlanCase{"OneRow", {10}, 1, 0, "T0"}, PlanCase{"EmptyCatalog", {}, 0, 0, ""},
                      // Rows past the count are left over from nothing the catalog lists.
                      PlanCase{"RowsPastTheCountIgnored", {10, 20, 30, 40, 50}, 3, 1, "T0 V1"},
                      PlanCase{"CountBeyondTheTable", {10, 20, 30}, 100, 0, "T0 V1 C2"},
                      PlanCase{"CountBeyondTheTableItemBeyond", {10, 20, 30}, 100, 1, "T0 V1"},
                      PlanCase{"NegativeCount", {10, 20, 30}, -1, 0, ""}),
    [](const ::testing::TestParamInfo<PlanCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vqr
