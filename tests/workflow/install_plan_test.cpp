// The rows an update installs and their letters, from small catalog tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "workflow/install_plan.h"

namespace vqr {
namespace {

// One catalog table and the plan expected from it. Judging by the expected strings, rows 0 and 1
// are fixed as T and V, and C is row 2 plus the selection, when that row exists within the count
// and its size is nonzero.
struct PlanCase {
  const char* name;
  std::vector<std::uint32_t> sizes;  // one catalog row each; 0: not to be installed
  // The row count the catalog declares, which may be larger or smaller than the table. The cases
  // expect only rows below both the count and the table's length to be planned, and nothing at all
  // for a negative count.
  std::int64_t rowCount;
  // Index among the optional rows, from row 2 on. Any negative value, or an index whose row falls
  // past the count, plans no C. For example, selection 2 with count 4 names row 4, which is
  // absent.
  std::int64_t selection;
  const char* expected;  // letter and row of each planned image, in order
};

// Joins each planned image as its letter followed by its row, separated by single spaces. For
// example, T at row 0 and V at row 1 give "T0 V1", and an empty plan gives "", matching the empty
// expectations.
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
  // Only the size of each entry is set. Every other catalog field keeps its default, so the plan
  // here can depend only on sizes, count and selection.
  std::vector<CatalogEntry> table(c.sizes.size());
  for (std::size_t i = 0; i < table.size(); ++i) table[i].size = c.sizes[i];
  // The count and selection are passed as given, unclamped, so the plan itself must reject
  // out-of-range values.
  EXPECT_EQ(Describe(InstallPlan(table, c.rowCount, c.selection)), c.expected);
}

// The largest int64 value as a selection: adding 2 to reach its row cannot be represented, yet the
// case still expects C to be left out.
constexpr std::int64_t kHuge = std::numeric_limits<std::int64_t>::max();

// The last argument names each instantiated test after its case's name field. Googletest requires
// these names to be unique and made only of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Tables, InstallPlanTest,
    ::testing::Values(
        PlanCase{.name = "FixedAndFirstItem",
                 .sizes = {10, 20, 30, 40},
                 .rowCount = 4,
                 .selection = 0,
                 .expected = "T0 V1 C2"},
        PlanCase{.name = "FixedAndSecondItem",
                 .sizes = {10, 20, 30, 40},
                 .rowCount = 4,
                 .selection = 1,
                 .expected = "T0 V1 C3"},
        PlanCase{.name = "Row0Held",
                 .sizes = {0, 20, 30, 40},
                 .rowCount = 4,
                 .selection = 1,
                 .expected = "V1 C3"},
        PlanCase{.name = "Row1Held",
                 .sizes = {10, 0, 30, 40},
                 .rowCount = 4,
                 .selection = 0,
                 .expected = "T0 C2"},
        PlanCase{.name = "BothFixedHeld",
                 .sizes = {0, 0, 30, 40},
                 .rowCount = 4,
                 .selection = 1,
                 .expected = "C3"},
        PlanCase{.name = "SelectedRowEmpty",
                 .sizes = {10, 20, 0, 40},
                 .rowCount = 4,
                 .selection = 0,
                 .expected = "T0 V1"},
        PlanCase{.name = "NothingToInstall",
                 .sizes = {0, 0, 0},
                 .rowCount = 3,
                 .selection = 0,
                 .expected = ""},
        PlanCase{.name = "NoSelection",
                 .sizes = {10, 20, 30, 40},
                 .rowCount = 4,
                 .selection = -1,
                 .expected = "T0 V1"},
        PlanCase{.name = "NegativeSelection",
                 .sizes = {10, 20, 30, 40},
                 .rowCount = 4,
                 .selection = -2,
                 .expected = "T0 V1"},
        PlanCase{.name = "SelectionBeyondCatalog",
                 .sizes = {10, 20, 30, 40},
                 .rowCount = 4,
                 .selection = 2,
                 .expected = "T0 V1"},
        PlanCase{.name = "HugeSelection",
                 .sizes = {10, 20, 30, 40},
                 .rowCount = 4,
                 .selection = kHuge,
                 .expected = "T0 V1"},
        PlanCase{.name = "TwoRowsWithSelection",
                 .sizes = {10, 20},
                 .rowCount = 2,
                 .selection = 0,
                 .expected = "T0 V1"},
        PlanCase{.name = "TwoRowsNoSelection",
                 .sizes = {10, 20},
                 .rowCount = 2,
                 .selection = -1,
                 .expected = "T0 V1"},
        PlanCase{.name = "OneRow", .sizes = {10}, .rowCount = 1, .selection = 0, .expected = "T0"},
        PlanCase{
            .name = "EmptyCatalog", .sizes = {}, .rowCount = 0, .selection = 0, .expected = ""},
        // Rows past the count are left over from nothing the catalog lists.
        PlanCase{.name = "RowsPastTheCountIgnored",
                 .sizes = {10, 20, 30, 40, 50},
                 .rowCount = 3,
                 .selection = 1,
                 .expected = "T0 V1"},
        PlanCase{.name = "CountBeyondTheTable",
                 .sizes = {10, 20, 30},
                 .rowCount = 100,
                 .selection = 0,
                 .expected = "T0 V1 C2"},
        PlanCase{.name = "CountBeyondTheTableItemBeyond",
                 .sizes = {10, 20, 30},
                 .rowCount = 100,
                 .selection = 1,
                 .expected = "T0 V1"},
        PlanCase{.name = "NegativeCount",
                 .sizes = {10, 20, 30},
                 .rowCount = -1,
                 .selection = 0,
                 .expected = ""}),
    [](const ::testing::TestParamInfo<PlanCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vqr
