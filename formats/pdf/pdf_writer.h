// PDF documents, writing side: every picture becomes one page of a PDF 1.3
// document whose size is the picture's physical size. Grey and colour
// pictures are embedded as JPEG data, black-and-white ones as the CCITT
// Group 4 strip of a TIFF file; a source document's other pages keep their
// data as stored. The class itself is declared with its reading side in
// pdf_reader.h.
#pragma once

#include <cstdint>
#include <vector>

#include "formats/pdf/pdf_reader.h"

namespace sw {

struct TTIFFHeader {
    uint16_t Signature = 0;
    uint16_t Version = 0;
    uint32_t IFD = 0;
};

// Just enough of a TIFF reader to find the strip of a file held in memory.
// Its errors are plain exceptions: "Invalid TIFF Page Number" and
// "TIFF Tag Not Found: %d".
class TTiffDecoder {
public:
    // Reads the header at the stream's current position.
    explicit TTiffDecoder(TStream& sourceStream);
    // Loads the entries of the directory with that 0-based index.
    void SelectPage(int pageIndex);
    // The value field of that tag's entry in the selected directory.
    uint32_t GetTagPosition(uint16_t tagId) const;

    const TTIFFHeader& Header() const { return FHeader; }
    bool NeedToSwap() const { return FNeedToSwap; }

private:
    TTIFFHeader FHeader;
    TStream& FStream;
    int64_t FStartPosition;
    bool FNeedToSwap = false;
    std::vector<TTIFFTag> FCurrentIFD;
    int FCurrentTagCounter = 0;
};

void RegisterPdfFormat();

}  // namespace sw
