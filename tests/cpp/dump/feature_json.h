// JSON shapes of the drawing, chart, image and pivot records, shared by the
// dump commands that print them.
#pragma once

#include "dump/json.h"
#include "turbo/structural/charts.h"
#include "turbo/loadslots.h"
#include "turbo/structural/pivots.h"

namespace dump {

void write_chart(Json& j, const movir::turbo::ChartInfo& c);
// The bytes are printed as lower-case hex.
void write_image(Json& j, const movir::turbo::SheetImage& img);
void write_pivot(Json& j, const movir::turbo::PivotTableInfo& p);

}  // namespace dump
