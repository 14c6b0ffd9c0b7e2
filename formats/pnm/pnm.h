// The portable bitmap family: PBM (P1, P4), PGM (P2, P5) and PPM (P3, P6),
// read and written without any library.
#pragma once

#include <memory>

#include "image/dib_graphic.h"

namespace sw {

enum TPpmMode : uint8_t {
    pmAscii = 0,   // P1, P2, P3: decimal numbers as text
    pmBinary = 1,  // P4, P5, P6: raw bytes
};

class TPpmGraphic : public TDibGraphic {
public:
    TPpmGraphic() = default;

    const char* ClassName() const override { return "TPpmGraphic"; }
    std::unique_ptr<TDibGraphic> CreateNew() const override { return std::make_unique<TPpmGraphic>(); }

    // "P" and a digit 1 to 6; the stream is put back where it was.
    bool HasFormatSignature(TStream& stream) override;
    // Reads the picture at the stream's position and leaves the stream just
    // after it; imageToLoad is ignored (one picture per file).
    void SingleLoadFromStream(TStream& stream, int imageToLoad) override;
    // P1/P4 for black-and-white, P2/P5 for grey, P3/P6 for colour, as Mode says.
    void SaveToStream(TStream& stream) override;

    // The variant SaveToStream writes; loading sets it to the file's variant.
    TPpmMode Mode = pmAscii;
};

// Enters PPM, PGM and PBM into the format table.
void RegisterPnmFormats();

}  // namespace sw
