// Metafiles opened by the user: the desktop's picture loader draws them,
// like every picture that is not a bitmap, onto a black true-colour image
// of their size. Needs no Qt, so the one-shot program reads them itself.
#pragma once

#include <memory>
#include <string>

#include "image/dib_graphic.h"

namespace sw {

// True for the extensions .wmf and .emf (any case).
bool IsMetafileName(const std::string& fileName);

// Raises EInvalidGraphic "Metafile is not valid" for damaged content and
// the stream's errors for an unreadable file.
std::unique_ptr<TDibGraphic> LoadMetafilePicture(const std::string& fileName);

}  // namespace sw
