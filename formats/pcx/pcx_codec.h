// A ZSoft PCX codec over the program's streams: run-length coded pictures
// read straight into, and written straight from, the bottom-up pixel memory
// of TDibGraphic. It raises nothing of its own; every step says whether it
// worked and the format class turns a failure into its message.
//
// Reads versions 0 to 5 in the layouts real files use: 1 bit in 1 plane,
// 1 bit in 2, 3 or 4 planes, 2 or 4 bits in 1 plane (all held as 4 bits per
// pixel), 8 bits in 1 plane with the 256-colour palette after the data,
// 8 bits in 3 planes (true colour) and in 4 planes (the fourth scales the
// other three: an intensity, or an alpha that lays the picture over black).
// Writes version 5: 1, 4 or 8 bits in one plane or three 8-bit planes for
// true colour.
#pragma once

#include <cstdint>
#include <functional>

namespace sw {

class TStream;

struct TPcxHeader {
    int Version = 0;
    int BitsPerPlane = 0;
    int Planes = 0;
    int BytesPerLine = 0;
    int Width = 0;
    int Height = 0;
    // Bits per pixel of the picture in memory: 1, 4, 8 or 24, or 0 when no
    // pixel format holds the file's layout.
    int BitCount = 0;
    uint16_t XResolution = 0;
    uint16_t YResolution = 0;
    uint8_t Colormap[48] = {};
    // Where the file starts and ends in the stream.
    int64_t Start = 0;
    int64_t End = 0;
};

// Called with whole percentages 0 to 100, once per change.
using TPcxProgress = std::function<void(uint8_t percent)>;

// Reads the 128-byte header of the PCX that starts at the stream's position
// and checks that the file can hold the picture it announces.
bool PcxReadHeader(TStream& stream, TPcxHeader& header);

// The palette as red, green, blue triples: 2 entries (black, white, whatever
// the header says) for 1 bit, 16 from the header for 4 bits, 256 from the
// end of the file for 8 bits.
bool PcxReadPalette(TStream& stream, const TPcxHeader& header, uint8_t rgb[256 * 3]);

// Decodes the picture into `bits`: Height rows of scanLineSize bytes, the
// bottom row first, as TDibGraphic holds them.
bool PcxReadData(TStream& stream, const TPcxHeader& header, uint8_t* bits, int scanLineSize,
                 const TPcxProgress& progress);

// Writes a complete PCX at the stream's position. bitCount 1, 4 or 8 takes
// its colours from `rgb` (256 red, green, blue triples); 24 is true colour
// in blue, green, red order.
bool PcxWrite(TStream& stream, int width, int height, int bitCount, const uint8_t rgb[256 * 3], const uint8_t* bits,
              int scanLineSize, const TPcxProgress& progress);

}  // namespace sw
