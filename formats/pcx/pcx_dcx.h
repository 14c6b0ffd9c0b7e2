// ZSoft PCX pictures and DCX files, which hold several PCX pictures behind a
// table of page offsets. The PCX coding itself is formats/pcx/pcx_codec.h; these
// classes add the resolution, the palette rules and the whole DCX container.
#pragma once

#include <memory>

#include "image/dib_graphic.h"
#include "image/exceptions.h"

namespace sw {

// Failures of the PCX codec, in its own words ("gbm_read_data failed.").
SW_DECLARE_EXCEPTION(EGbmError, Exception);
// A DCX page table that is damaged or has no room for another page.
SW_DECLARE_EXCEPTION(EDcxError, Exception);

class TPcxGraphic : public TDibGraphic {
public:
    TPcxGraphic() = default;

    const char* ClassName() const override { return "TPcxGraphic"; }
    std::unique_ptr<TDibGraphic> CreateNew() const override { return std::make_unique<TPcxGraphic>(); }

    // Reads the next 128 bytes and puts the stream back: the ZSoft byte, a
    // known version, run-length coding and 1, 2, 4 or 8 bits per plane.
    bool HasFormatSignature(TStream& stream) override;
    // Loads the PCX that starts at the stream's position; imageToLoad is
    // ignored. The resolution is the header's, as it stands (0 stays 0).
    void SingleLoadFromStream(TStream& stream, int imageToLoad) override;
    // Writes a version 5 PCX at the stream's position: 1, 4 or 8 bits in one
    // plane (grey pictures as palette pictures) or true colour in three
    // planes. The stream is left just after the header's resolution words,
    // 16 bytes from where the file starts.
    void SaveToStream(TStream& stream) override;
};

class TDcxGraphic : public TPcxGraphic {
public:
    TDcxGraphic() = default;

    const char* ClassName() const override { return "TDcxGraphic"; }
    std::unique_ptr<TDibGraphic> CreateNew() const override { return std::make_unique<TDcxGraphic>(); }

    // The four-byte magic number; the stream is put back.
    bool HasFormatSignature(TStream& stream) override;
    // The number of pages in the table; a table of more pages than the
    // format's 1023 is not valid, one of none says the file holds no page.
    int GetImageCount(TStream& stream) override;
    // Loads page imageToLoad, counted from 1. A page runs to the next page
    // in the file (whatever the table's order) or to the file's end.
    void SingleLoadFromStream(TStream& stream, int imageToLoad) override;
    // Writes a one-page DCX with a table of 1024 entries (the page at 4100).
    void SaveToStream(TStream& stream) override;
    // Adds the picture as the last page of the DCX in the stream (the same
    // as SaveToStream when the stream is empty). A failure leaves the
    // stream's file as it was.
    void AppendToStream(TStream& stream) override;
    bool HoldsSeveralImages() const override { return true; }
    // From a DCX source: this picture as page document.PageNo and every
    // other page's PCX bytes copied as stored, in the table's order. Other
    // sources are decoded and appended page by page.
    void SaveDocumentToStream(TStream& stream, const TSourceDocument& document) override;
};

// Enters PCX, PCC and DCX into the format table.
void RegisterPcxDcxFormats();

}  // namespace sw
