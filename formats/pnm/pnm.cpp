// Netpbm's PBM, PGM and PPM formats (P1 to P6). Files are written with
// maxval 255 and plain-text lines of at most 69 characters. Reading accepts
// comments wherever a blank may stand, reads P1 pixels digit by digit (netpbm
// packs them without blanks), scales samples from any maxval up to 65535 to
// 0..255 (two bytes per binary sample above 255) and does not know PAM (P7).
#include "formats/pnm/pnm.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "image/byte_order.h"
#include "image/format_table.h"
#include "image/stream.h"

namespace sw {

namespace {

constexpr int kBufferSize = 4096;
constexpr int kMaxLineLength = 69;
constexpr uint32_t kMaxMaxval = 65535;

[[noreturn]] void RaiseInvalid() { throw EOrmelinError("Not a valid PPM file"); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

struct TPnmNumber {
    uint32_t Value;  // modulo 2^32 when Overflow is set
    bool Overflow;
};

// Reads a PNM stream through a 4096-byte buffer. The first read past the end
// of the stream gives one line feed, so that a number ending the file is
// still terminated; the next one means the file is cut short.
class TPnmReader {
public:
    explicit TPnmReader(TStream& stream) : stream_(stream) {}

    uint8_t ReadByte() {
        if (pos_ == len_) Fill();
        return buffer_[pos_++];
    }

    // Raw raster bytes, no comment handling.
    void ReadRaw(uint8_t* dest, size_t count) {
        while (count > 0) {
            if (pos_ == len_) Fill();
            size_t n = std::min<size_t>(count, size_t(len_ - pos_));
            std::memcpy(dest, buffer_.data() + pos_, n);
            pos_ += static_cast<int>(n);
            dest += n;
            count -= n;
        }
    }

    // A comment ("#" to the end of its line) and a line end each read as
    // one blank.
    char ReadChar() {
        uint8_t c = ReadByte();
        if (c == '#') {
            do c = ReadByte();
            while (c != '\n' && c != '\r');
            return ' ';
        }
        if (c == '\n' || c == '\r') return ' ';
        return static_cast<char>(c);
    }

    // Skips everything that is not a digit, reads the digits and consumes
    // the character after them.
    TPnmNumber ReadNumber() {
        char c;
        do c = ReadChar();
        while (!IsDigit(c));
        TPnmNumber number{0, false};
        do {
            uint32_t digit = static_cast<uint32_t>(c - '0');
            if (number.Value > (UINT32_MAX - digit) / 10) number.Overflow = true;
            number.Value = number.Value * 10 + digit;
            c = ReadChar();
        } while (IsDigit(c));
        return number;
    }

    // One plain PBM pixel: a single digit, blanks between pixels optional.
    int ReadDigit() {
        char c;
        do c = ReadChar();
        while (!IsDigit(c));
        return c - '0';
    }

    // Bytes not read yet, buffered or still in the stream.
    int64_t BytesLeft() {
        if (atEnd_) return len_ - pos_;
        return std::max<int64_t>(0, stream_.Size() - stream_.Position()) + (len_ - pos_);
    }

    // Moves the stream back to just after the last byte used, so that
    // whatever follows the picture can be read from there.
    void GiveBackUnread() {
        if (!atEnd_ && pos_ < len_) stream_.Seek(pos_ - len_, SeekOrigin::Current);
        pos_ = len_;
    }

private:
    void Fill() {
        int64_t n = stream_.Read(buffer_.data(), kBufferSize);
        if (n <= 0) {
            if (atEnd_) RaiseInvalid();
            atEnd_ = true;
            buffer_[0] = '\n';
            n = 1;
        }
        pos_ = 0;
        len_ = static_cast<int>(n);
    }

    TStream& stream_;
    std::array<uint8_t, kBufferSize> buffer_{};
    int pos_ = 0;
    int len_ = 0;
    bool atEnd_ = false;
};

// Collects output in a 4096-byte buffer and keeps plain-text lines short.
class TPnmWriter {
public:
    explicit TPnmWriter(TStream& stream) : stream_(stream) {}

    void Put(uint8_t c) {
        if (len_ == kBufferSize) Flush();
        buffer_[len_++] = c;
    }
    void PutText(const std::string& text) {
        for (char c : text) Put(static_cast<uint8_t>(c));
    }
    void PutBytes(const uint8_t* data, size_t count) {
        while (count > 0) {
            if (len_ == kBufferSize) Flush();
            size_t n = std::min<size_t>(count, size_t(kBufferSize - len_));
            std::memcpy(buffer_.data() + len_, data, n);
            len_ += static_cast<int>(n);
            data += n;
            count -= n;
        }
    }

    // Numbers of a plain raster: one blank apart, a line feed instead of the
    // blank where the line would grow past 69 characters.
    void PutNumber(unsigned value) {
        char digits[16];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        if (lineLength_ > 0) {
            if (lineLength_ + 1 + n > kMaxLineLength) {
                Put('\n');
                lineLength_ = 0;
            } else {
                Put(' ');
                ++lineLength_;
            }
        }
        lineLength_ += n;
        while (n > 0) Put(static_cast<uint8_t>(digits[--n]));
    }
    void EndNumbers() {
        if (lineLength_ > 0) Put('\n');
        lineLength_ = 0;
    }

    void Flush() {
        if (len_ > 0) stream_.WriteBuffer(buffer_.data(), len_);
        len_ = 0;
    }

private:
    TStream& stream_;
    std::array<uint8_t, kBufferSize> buffer_{};
    int len_ = 0;
    int lineLength_ = 0;
};

// Width or height from the header: 1 .. 2^31 - 1.
int ReadDimension(TPnmReader& in) {
    TPnmNumber n = in.ReadNumber();
    if (n.Overflow || n.Value == 0 || n.Value > uint32_t(INT32_MAX)) RaiseInvalid();
    return static_cast<int>(n.Value);
}

// Maps file samples to 0..255. Samples under maxval 255 are taken as they
// stand (their low 8 bits); any other maxval is scaled, samples above it
// count as maxval.
class TSampleScale {
public:
    explicit TSampleScale(uint32_t maxval) : maxval_(maxval) {
        if (maxval_ < 256)
            for (uint32_t v = 0; v < 256; ++v) table_[v] = Scale(v, false);
    }
    bool Identity() const { return maxval_ == 255; }
    uint8_t operator()(uint32_t value, bool overflow = false) const {
        if (maxval_ == 255) return static_cast<uint8_t>(value);
        if (!overflow && maxval_ < 256 && value < 256) return table_[value];
        return Scale(value, overflow);
    }

private:
    uint8_t Scale(uint32_t value, bool overflow) const {
        uint64_t v = (overflow || value > maxval_) ? maxval_ : value;
        return static_cast<uint8_t>((v * 255 + maxval_ / 2) / maxval_);
    }
    uint32_t maxval_;
    std::array<uint8_t, 256> table_{};
};

// Binary samples of one row, one or two bytes each (big-endian), scaled.
void ReadBinarySamples(TPnmReader& in, uint8_t* dest, size_t count, const TSampleScale& scale, bool wide,
                       std::vector<uint8_t>& scratch) {
    if (!wide) {
        in.ReadRaw(dest, count);
        if (!scale.Identity())
            for (size_t i = 0; i < count; ++i) dest[i] = scale(dest[i]);
        return;
    }
    scratch.resize(count * 2);
    in.ReadRaw(scratch.data(), scratch.size());
    for (size_t i = 0; i < count; ++i) dest[i] = scale(LoadBe16(&scratch[2 * i]));
}

}  // namespace

bool TPpmGraphic::HasFormatSignature(TStream& stream) {
    uint8_t magic[2] = {0, 0};
    const int64_t n = stream.Peek(magic, 2);
    return n == 2 && magic[0] == 'P' && magic[1] >= '1' && magic[1] <= '6';
}

void TPpmGraphic::SingleLoadFromStream(TStream& stream, int /*imageToLoad*/) {
    TPnmReader in(stream);
    if (in.ReadChar() != 'P') RaiseInvalid();
    char kindChar = in.ReadChar();
    if (kindChar < '1' || kindChar > '6') RaiseInvalid();
    const int kind = kindChar - '0';
    Mode = kind <= 3 ? pmAscii : pmBinary;
    const bool bitmap = kind == 1 || kind == 4;
    const bool colour = kind == 3 || kind == 6;

    const int width = ReadDimension(in);
    const int height = ReadDimension(in);
    uint32_t maxval = 255;
    if (!bitmap) {
        TPnmNumber m = in.ReadNumber();
        if (m.Overflow || m.Value == 0 || m.Value > kMaxMaxval) RaiseInvalid();
        maxval = m.Value;
    }
    const bool wide = maxval > 255;

    // Refuse a header that promises more than the file holds before
    // allocating for it: every plain sample takes at least one digit, every
    // binary row its bytes (the last byte may be missing, see TPnmReader).
    const uint64_t samplesPerRow = uint64_t(width) * (colour ? 3 : 1);
    const uint64_t rowBytes = kind == 4 ? (uint64_t(width) + 7) / 8 : samplesPerRow * (wide ? 2 : 1);
    const uint64_t left = static_cast<uint64_t>(in.BytesLeft());
    if (Mode == pmBinary ? uint64_t(height) > (left + 1) / rowBytes : uint64_t(height) > left / samplesPerRow)
        RaiseInvalid();

    const TImageFormat format = bitmap ? ifBlackWhite : colour ? ifTrueColor : ifGray256;
    NewImage(width, height, format, nullptr, 0, 0);

    const TSampleScale scale(maxval);
    std::vector<uint8_t> scratch;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = GetScanLine(y);
        switch (kind) {
            case 1:
                // Palette index 0 is black, the file's 1.
                for (int x = 0; x < width; ++x) {
                    if (!(in.ReadDigit() & 1)) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
                }
                break;
            case 4: {
                const size_t n = static_cast<size_t>(rowBytes);
                in.ReadRaw(row, n);
                for (size_t i = 0; i < n; ++i) row[i] = static_cast<uint8_t>(~row[i]);
                if (width & 7) row[n - 1] &= static_cast<uint8_t>(0xFF << (8 - (width & 7)));
                break;
            }
            case 2:
                for (int x = 0; x < width; ++x) {
                    TPnmNumber v = in.ReadNumber();
                    row[x] = scale(v.Value, v.Overflow);
                }
                break;
            case 5: ReadBinarySamples(in, row, size_t(width), scale, wide, scratch); break;
            case 3:
                for (int x = 0; x < width; ++x) {
                    uint8_t* p = row + 3 * x;
                    for (int c = 2; c >= 0; --c) {  // red, green, blue into B, G, R order
                        TPnmNumber v = in.ReadNumber();
                        p[c] = scale(v.Value, v.Overflow);
                    }
                }
                break;
            case 6:
                ReadBinarySamples(in, row, size_t(samplesPerRow), scale, wide, scratch);
                SwapRedBlue(row, size_t(samplesPerRow));
                break;
        }
    }
    in.GiveBackUnread();
}

void TPpmGraphic::SaveToStream(TStream& stream) {
    const TImageFormat format = ImageFormat();
    const bool binary = Mode == pmBinary;
    int kind;
    switch (format) {
        case ifBlackWhite: kind = binary ? 4 : 1; break;
        case ifGray16:
        case ifGray256: kind = binary ? 5 : 2; break;
        default: kind = binary ? 6 : 3; break;
    }

    TPnmWriter out(stream);
    out.PutText(Format("P%d\n# Created By Ormelin Image Library\n%d %d\n", kind, Width(), Height()));
    if (kind != 1 && kind != 4) out.PutText("255\n");

    const int width = Width();
    const TGetPixelFunc getPixel = GetPixelFunc();
    // File samples of each palette index: the grey level of its colour (a
    // 16-grey image gets its levels, not its indexes, so it does not come out
    // dark), its colour, and for PBM whether black is nearer to it than
    // white, so that a white-then-black palette is not written inverted.
    std::array<uint8_t, 256> grey{};
    std::array<TRgb, 256> colours{};
    for (int i = 0; i < 256; ++i) {
        colours[i] = PaletteColor(i);
        grey[i] = GreyLevel(colours[i]);
    }
    auto nearerBlack = [&](int index) { return colours[index].Red + colours[index].Green + colours[index].Blue < 383; };
    // PBM bits: 1 is black. Each index's whole byte of bits, to pick from.
    const uint8_t bitsOfIndex0 = nearerBlack(0) ? 0xFF : 0x00;
    const uint8_t bitsOfIndex1 = nearerBlack(1) ? 0xFF : 0x00;
    std::vector<uint8_t> line;

    for (int y = 0; y < Height(); ++y) {
        const uint8_t* row = ConstScanLine(y);
        switch (kind) {
            case 1:
                for (int x = 0; x < width; ++x) out.PutNumber(nearerBlack(getPixel(row, x)) ? 1u : 0u);
                break;
            case 4: {
                const size_t n = (size_t(width) + 7) / 8;
                line.resize(n);
                for (size_t i = 0; i < n; ++i)
                    line[i] = static_cast<uint8_t>((row[i] & bitsOfIndex1) | (~row[i] & bitsOfIndex0));
                if (width & 7) line[n - 1] &= static_cast<uint8_t>(0xFF << (8 - (width & 7)));
                out.PutBytes(line.data(), n);
                break;
            }
            case 2:
                for (int x = 0; x < width; ++x) out.PutNumber(grey[getPixel(row, x)]);
                break;
            case 5:
                line.resize(size_t(width));
                for (int x = 0; x < width; ++x) line[x] = grey[getPixel(row, x)];
                out.PutBytes(line.data(), line.size());
                break;
            case 3:
                for (int x = 0; x < width; ++x) {
                    TRgb c =
                        format == ifTrueColor ? TRgb::FromValue(uint32_t(getPixel(row, x))) : colours[getPixel(row, x)];
                    out.PutNumber(c.Red);
                    out.PutNumber(c.Green);
                    out.PutNumber(c.Blue);
                }
                break;
            case 6:
                line.resize(size_t(width) * 3);
                if (format == ifTrueColor) {
                    std::memcpy(line.data(), row, line.size());
                } else {
                    for (int x = 0; x < width; ++x) {
                        TRgb c = colours[getPixel(row, x)];
                        line[3 * x] = c.Blue;
                        line[3 * x + 1] = c.Green;
                        line[3 * x + 2] = c.Red;
                    }
                }
                SwapRedBlue(line.data(), line.size());
                out.PutBytes(line.data(), line.size());
                break;
        }
    }
    if (kind <= 3) out.EndNumbers();
    out.Flush();
}

void RegisterPnmFormats() {
    const TGraphicClass* cls = GraphicClassOf<TPpmGraphic>();
    RegisterGraphicFormat("PPM", "Portable Pixelmap", cls);
    RegisterGraphicFormat("PGM", "Portable Greymap", cls);
    RegisterGraphicFormat("PBM", "Portable Bitmap", cls);
}

}  // namespace sw
