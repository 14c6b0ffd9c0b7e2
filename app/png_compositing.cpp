#include "app/png_compositing.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "app/blend_row.h"
#include "image/format_table.h"
#include "image/orientation.h"
#include "image/stream.h"

namespace sw {

namespace {

// The offset source index i of `count` lands on in an extent of `extent`
// pixels: i * extent / (count - 1) rounded half to even. With one pixel
// the quotient would be 0 / 0; that pixel takes offset 0, where the first
// pixel of any longer source goes.
int64_t MapOffset(int i, int extent, int count) {
    if (count <= 1) return 0;
    long double q = static_cast<long double>(i) * extent / (count - 1);
    return static_cast<int64_t>(std::nearbyint(q));
}

// The source index nearest to offset t of an extent of `extent` pixels
// that `count` source pixels are enlarged to: the inverse of MapOffset,
// t * (count - 1) / extent rounded half to even, so each source pixel keeps
// the target pixel it maps to and fills the gaps around it.
int NearestSource(int64_t t, int extent, int count) {
    long double q = static_cast<long double>(t) * (count - 1) / extent;
    return static_cast<int>(std::nearbyint(q));
}

// Destination columns first, first + 1, ... and where their source
// columns start in the list of landings.
struct Run {
    int first;
    size_t start;
    size_t count;
};

}  // namespace

void BlendPng(TPngImage& dest, const TPngImage& source, int X, int Y, int W, int H) {
    if (!dest.AlphaScanline(0) || !source.AlphaScanline(0)) {
        auto clampInt = [](int64_t v) {
            return static_cast<int>(
                std::clamp<int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
        };
        dest.Canvas().StretchDraw(TRect{X, Y, clampInt(int64_t{X} + W), clampInt(int64_t{Y} + H)}, source);
        return;
    }
    if (&dest == &source) {
        // The source must read as it was while the destination changes.
        TPngImage copy;
        copy.Assign(source);
        BlendPng(dest, copy, X, Y, W, H);
        return;
    }

    // Within a source row every blend reads the destination as it was before
    // that row, and of the columns landing on one pixel the last one wins.
    // So only the last column per destination pixel needs blending, and it
    // can be blended in place: no other blend of the row reads that pixel.
    // Only the row a source row lands on ever changes.
    //
    // Mapping each source pixel to one target pixel leaves gaps where the
    // rectangle is larger than the source; in such a direction every target
    // pixel of the rectangle instead takes the source pixel nearest to it.
    const int dw = dest.Width(), dh = dest.Height();
    const int sw = source.Width(), sh = source.Height();
    std::vector<int> lastColumn(static_cast<size_t>(dw), -1);
    if (W > sw) {
        const int64_t from = std::max<int64_t>(X, 0), to = std::min<int64_t>(int64_t{X} + W, dw);
        for (int64_t tx = from; tx < to; ++tx) lastColumn[static_cast<size_t>(tx)] = NearestSource(tx - X, W, sw);
    } else {
        for (int c = 0; c < sw; ++c) {
            int64_t tx = X + MapOffset(c, W, sw);
            if (tx >= 0 && tx < dw) lastColumn[static_cast<size_t>(tx)] = c;
        }
    }
    // The landings grouped into runs of consecutive destination columns;
    // a shrinking blend is one run, an enlarging one a run per column.
    std::vector<int> sources;
    std::vector<Run> runs;
    for (int tx = 0; tx < dw; ++tx) {
        int c = lastColumn[static_cast<size_t>(tx)];
        if (c < 0) continue;
        if (runs.empty() || runs.back().first + static_cast<int>(runs.back().count) != tx)
            runs.push_back({tx, sources.size(), 0});
        ++runs.back().count;
        sources.push_back(c);
    }
    if (runs.empty()) return;

    auto blendRow = [&](int r, int ty) {
        TBlendRows rows{source.Scanline(r), source.AlphaScanline(r), sw, dest.Scanline(ty), dest.AlphaScanline(ty)};
        for (const Run& run : runs) BlendRun(rows, run.first, sources.data() + run.start, run.count);
    };
    if (H > sh) {
        const int64_t from = std::max<int64_t>(Y, 0), to = std::min<int64_t>(int64_t{Y} + H, dh);
        for (int64_t ty = from; ty < to; ++ty) blendRow(NearestSource(ty - Y, H, sh), static_cast<int>(ty));
    } else {
        for (int r = 0; r < sh; ++r) {
            int64_t ty = Y + MapOffset(r, H, sh) - 1;
            if (ty >= 0 && ty < dh) blendRow(r, static_cast<int>(ty));
        }
    }
}

namespace {

// `picture` as stored so that it shows upright once a viewer applies
// `orientation`, with its alpha and its transparent colour.
void TurnForDisplay(const TPngImage& picture, int orientation, TPngImage& turned) {
    int width, height;
    DisplayedSize(orientation, picture.Width(), picture.Height(), width, height);
    turned.CreateBlank(width, height, picture.HasAlpha());
    for (int y = 0; y < height; ++y) {
        uint8_t* colour = turned.Scanline(y);
        uint8_t* alpha = turned.AlphaScanline(y);
        for (int x = 0; x < width; ++x) {
            int dx, dy;
            StoredToDisplayed(orientation, width, height, x, y, dx, dy);
            std::memcpy(colour + 3 * x, picture.Scanline(dy) + 3 * dx, 3);
            if (alpha) alpha[x] = picture.AlphaScanline(dy)[dx];
        }
    }
    turned.SetTransparentColor(picture.TransparentColor());
    turned.SetTransparent(picture.Transparent());
}

}  // namespace

bool DrawSignaturePng(TPngImage& main, const TPngImage& signature, const TStampSettings& settings) {
    if (settings.WidthPercent.empty() || settings.Margin.empty()) return false;
    if (main.Width() == 0 || signature.Width() == 0) return false;
    int m = StrToInt(settings.Margin);
    // The corner, margin and width mean the photo as a viewer shows it.
    const int orientation = main.Metadata && IsOrientation(main.Metadata->Orientation) ? main.Metadata->Orientation : 1;
    int shownWidth, shownHeight;
    DisplayedSize(orientation, main.Width(), main.Height(), shownWidth, shownHeight);
    int w, h;
    SignatureSize(shownWidth, StrToInt(settings.WidthPercent), signature.Width(), signature.Height(), w, h);
    auto rect = SignatureRect(shownWidth, shownHeight, w, h, m, settings.Position);
    if (!rect) return true;
    const TRect shown{std::min(rect->Left, rect->Right), std::min(rect->Top, rect->Bottom),
                      std::max(rect->Left, rect->Right), std::max(rect->Top, rect->Bottom)};
    const TRect stored = DisplayedRectToStored(orientation, main.Width(), main.Height(), shown);
    auto extent = [](int from, int to) {
        return static_cast<int>(std::min<int64_t>(int64_t{to} - from, std::numeric_limits<int>::max()));
    };
    TPngImage turned;
    if (orientation != 1) TurnForDisplay(signature, orientation, turned);
    BlendPng(main, orientation != 1 ? turned : signature, stored.Left, stored.Top, extent(stored.Left, stored.Right),
             extent(stored.Top, stored.Bottom));
    return true;
}

void ClearPngAlpha(TPngImage& picture) {
    for (int y = 0; y < picture.Height(); ++y)
        if (uint8_t* alpha = picture.AlphaScanline(y)) std::memset(alpha, 0, static_cast<size_t>(picture.Width()));
}

void ShowPng(const TPngImage& picture, TDibGraphic& view) {
    view.ClearFrames();
    if (picture.Empty()) {
        view.Clear();
        return;
    }
    view.NewImage(picture.Width(), picture.Height(), ifTrueColor, nullptr, 0, 0);  // black
    picture.Draw(view.Canvas(), TRect{0, 0, picture.Width(), picture.Height()});
}

void MakeTransparentPng(const TDibGraphic& picture, TColor transparentColor, TPngImage& target) {
    // The PNG goes through memory, not a file: a fixed name beside the
    // executable collides between two windows and cannot be written in an
    // installed program's folder.
    auto graphic = CreateGraphicForFile("png");
    graphic->Assign(&picture);
    TMemoryStream png;
    graphic->SaveToStream(png);
    png.SetPosition(0);
    target.LoadFromStream(png);
    target.SetTransparent(true);
    target.SetTransparentColor(transparentColor);
}

}  // namespace sw
