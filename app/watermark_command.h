// The watermark command: blends a whole picture, centred and with the
// opacity of the edtOpacity field, into the current main picture.
#pragma once

#include <memory>
#include <string>

#include "app/app_core.h"

namespace sw {

// Loads `fileName` through the format table (an unregistered extension
// raises the table's error), snapshots the main picture into FUndoGraphic,
// blends the watermark in at the centre, leaving out the watermark's
// transparent colour (that of its top-left pixel), and redraws the main
// view. Only the
// low 8 bits of the opacity number count ("300" acts as 44); a text that is
// not an integer raises EConvertError and nothing is applied. The next
// stamping starts again from the pristine copy, which drops the watermark.
void AddWatermark(TAppCore& core, const std::string& fileName);

// The watermark as AddWatermark reads it, its top-left colour transparent,
// for a caller that blends one watermark into many pictures.
std::unique_ptr<TDibGraphic> LoadWatermark(const std::string& fileName);
// AddWatermark with a watermark LoadWatermark read.
void AddWatermark(TAppCore& core, const TDibGraphic& watermark);

}  // namespace sw
