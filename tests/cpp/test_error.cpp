/*
 * Pins the exact text that error values render to, for the module-level error and for the
 * package-level one whose text it can carry.
 */
#include <gtest/gtest.h>

#include "error/error.h"
#include "ooxml/error.h"

using movir::IdxOrName;
using movir::ModuleError;

TEST(ModuleError, TextWithoutContextHasNoTrailingNewline) {
  EXPECT_EQ(ModuleError::sheet_not_found(IdxOrName::index(-9)).text(), "sheet at index -9 not found");
  EXPECT_EQ(ModuleError::column_not_found(IdxOrName::name("Data")).text(), "column with name \"Data\" not found");
  EXPECT_EQ(ModuleError::cannot_retrieve_cell_data(3, 7).text(), "cannot retrieve cell data at (3, 7)");
}

TEST(ModuleError, ContextLinesAreNumberedFromZero) {
  ModuleError e = ModuleError::tabulo("boom").with_context("reading sheet").with_context("building arrow");
  EXPECT_EQ(e.text(), "tabulo error: boom\nContext:\n    0: reading sheet\n    1: building arrow\n");
}

TEST(TurboError, KindsRenderTheirPrefix) {
  using movir::ooxml::TurboError;
  EXPECT_EQ(TurboError::missing_part("xl/workbook.xml").text(), "missing part: xl/workbook.xml");
  EXPECT_EQ(TurboError::refused("no").text(), "refused: no");
  // The inner error goes in as rendered text, so both prefixes show, outer first.
  EXPECT_EQ(ModuleError::movir(TurboError::io("gone").text()).text(), "movir error: io error: gone");
}
