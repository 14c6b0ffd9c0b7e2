// PNG files through libpng. A PNG holds one picture; transparency is
// flattened against a background colour while loading, so every file fits
// one of the image model's six pixel formats.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "image/dib_graphic.h"

namespace sw {

SW_DECLARE_EXCEPTION(EPNGError, Exception);

enum TPngCompressionLevel : uint8_t { pcLow = 0, pcMedium = 1, pcHigh = 2 };

// Process-wide switches of the PNG reader and writer.
// When true, the class's own checks and libpng's errors do not raise
// EPNGError: a library error then ends the call with Exception
// "Error: C RTL longjmp called", and damaged image data loads as far as it
// decodes.
extern bool PngIgnoreErrors;
// When false, every libpng warning goes to the warning handler.
extern bool PngHideWarnings;
// Display gamma handed to libpng when loading.
extern double DisplayGamma;

// Shows the libpng warnings of the calling thread. The default writes them to
// standard error; the window installs a message box. An empty function
// restores the default. Returns the handler it replaces.
std::function<void(const std::string& message)> SetPngWarningHandler(
    std::function<void(const std::string& message)> handler);

class TPngGraphic : public TDibGraphic {
public:
    TPngGraphic();

    const char* ClassName() const override { return "TPngGraphic"; }
    std::unique_ptr<TDibGraphic> CreateNew() const override { return std::make_unique<TPngGraphic>(); }

    void Assign(const TDibGraphic* source) override;
    bool HasFormatSignature(TStream& stream) override;
    void SingleLoadFromStream(TStream& stream, int imageToLoad) override;
    void SaveToStream(TStream& stream) override;

    // File gamma: written as gAMA. A load that corrects gamma sets it to the
    // gamma its pixels then have, 1 / DisplayGamma.
    double ImageGamma = 0.5;
    // What transparent pixels are blended into on load; written as bKGD.
    TRgb BackgroundColor = MakeRgb(0, 0, 0);
    // Written as the transparent colour (tRNS). Unlike the base class's
    // drawing colour of the same name, this one starts black.
    TRgb TransparentColor = MakeRgb(0, 0, 0);
    // Blend into BackgroundColor even when the file names its own background.
    bool OverwriteFileBackground = false;
    TPngCompressionLevel CompressionLevel = pcMedium;
    bool SaveProgressive = true;
    bool SaveWithBackground = false;
    bool SaveTransparent = false;
    // The level a grey file's tRNS made transparent, in the picture's grey
    // levels; -1 when it had none. A grey picture saved transparent writes
    // this back and nothing else, whatever TransparentColor says.
    int TransparentGrey = -1;
    // A palette file's tRNS as loaded: the alpha of each palette entry from
    // the first (entries past its end are opaque); empty when it had none.
    // A palette picture is saved with it, whatever SaveTransparent says,
    // so that its transparency survives a load and a save.
    std::vector<uint8_t> PaletteAlpha;
};

void RegisterPngFormat();

}  // namespace sw
