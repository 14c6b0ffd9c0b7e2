// The desktop's own picture loader, for the picture files the format table
// does not know: bitmaps, icons and metafiles. A bitmap comes over pixel for pixel
// with its own bit depth and colour table; any other picture is drawn onto a
// black true-colour image of its size.
//
// Works in a plain process: it never needs a QGuiApplication or a window
// system, so the one-shot mode can use it headless. The image views know it
// only as their fallback loader, which the program's entry point sets to
// LoadPictureFile.
#pragma once

#include <memory>
#include <string>

#include "image/dib_graphic.h"

namespace sw {

// True when the loader reads files with the name's extension (any case).
bool PictureLoaderKnows(const std::string& fileName);

// Reads the file by its extension. An extension the loader does not know
// raises EInvalidGraphic "Unknown picture file extension (.%s)" before the
// file is opened; damaged content raises EInvalidGraphic as well.
std::unique_ptr<TDibGraphic> LoadPictureFile(const std::string& fileName);

}  // namespace sw
