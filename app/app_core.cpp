#include "app/app_core.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <utility>

#include "app/keep_jpeg_quality.h"
#include "formats/png/png.h"
#include "image/exceptions.h"
#include "image/stream.h"
#include "platform/ini_file.h"

namespace sw {

namespace {

template <typename F>
constexpr auto Field(F f) {
    return +f;  // a captureless lambda as a plain function pointer
}

// Item indexes as the controls take them.
bool AcceptComboIndex(const std::string& value, int count, TItemValue& target) {
    auto n = TIniFile::ParseInteger(value);
    if (!n) return false;
    // A drop-down list selects nothing for an index it does not have.
    target.ItemIndex = (*n >= 0 && *n < count) ? *n : -1;
    return true;
}

const std::vector<TStoredValue> kStoredValues = {
    {"accTranspareancyBackground_ItemIndex", "-1",
     Field([](TAppCore& c) { return &c.accTranspareancyBackground.ItemIndex; }),
     [](TAppCore& c, const std::string& v) {
         return AcceptComboIndex(v, kColorBoxCount, c.accTranspareancyBackground);
     }},
    {"accTranspareancyColor_ItemIndex", "-1", Field([](TAppCore& c) { return &c.accTranspareancyColor.ItemIndex; }),
     [](TAppCore& c, const std::string& v) { return AcceptComboIndex(v, kColorBoxCount, c.accTranspareancyColor); }},
    {"cbIsTranspareancy_Checked", "FALSE", Field([](TAppCore& c) { return &c.cbIsTranspareancy.Checked; })},
    {"Edit1_Text", "Image File name", Field([](TAppCore& c) { return &c.Edit1.Text; })},
    {"Edit2_Text", kNoSignatureName, Field([](TAppCore& c) { return &c.Edit2.Text; })},
    {"edtPadding_Text", "5", Field([](TAppCore& c) { return &c.edtPadding.Text; })},
    {"edtWidthPercent_Text", "8", Field([](TAppCore& c) { return &c.edtWidthPercent.Text; })},
    {"PageControl1_TabIndex", "1", Field([](TAppCore& c) { return &c.PageControl1.TabIndex; }),
     [](TAppCore& c, const std::string& v) {
         auto n = TIniFile::ParseInteger(v);
         if (!n || *n < 0 || *n >= kPageCount) return false;
         c.SelectPage(*n);
         return true;
     }},
    {"Panel1_Width", "206", Field([](TAppCore& c) { return &c.Panel1.Width; })},
    {"ComboBox1_ItemIndex", "0", Field([](TAppCore& c) { return &c.ComboBox1.ItemIndex; }),
     [](TAppCore& c, const std::string& v) {
         auto n = TIniFile::ParseInteger(v);
         if (!n) return false;
         // A box showing a corner while nothing is stamped would lie: an
         // index with no corner (an edited text, an older or hand-edited
         // file) comes back as the box's default.
         c.ComboBox1.ItemIndex = (*n >= 0 && *n < kPositionCount) ? *n : 0;
         return true;
     }},
    {"ComboBox1_Text", "Bottom Right", Field([](TAppCore& c) { return &c.ComboBox1.Text; })},
    {"PageControl1_ActivePage", "TabSheet2", Field([](TAppCore& c) { return &c.PageControl1.ActivePage; }),
     [](TAppCore& c, const std::string& v) {
         // The page is found by its component name.
         for (int i = 0; i < kPageCount; ++i) {
             if (v == kPageNames[i]) {
                 c.SelectPage(i);
                 return true;
             }
         }
         return false;
     }},
    {"cbSaveInPath_Checked", "FALSE", Field([](TAppCore& c) { return &c.cbSaveInPath.Checked; })},
    // The default is the user's pictures folder, found at run time
    // (ResetStoredValues): the old default, the first drive's root, would
    // send every output into "/".
    {"edtSaveInPath_Text", "", Field([](TAppCore& c) { return &c.edtSaveInPath.Text; })},
    {"PageControl1_Width", "206", Field([](TAppCore& c) { return &c.PageControl1.Width; })},
    {"rgResizeSaveTypes_ItemIndex", "-1", Field([](TAppCore& c) { return &c.rgResizeSaveTypes.ItemIndex; }),
     [](TAppCore& c, const std::string& v) {
         auto n = TIniFile::ParseInteger(v);
         if (!n) return false;
         // A radio group clamps to the items it has.
         c.rgResizeSaveTypes.ItemIndex = *n < -1 ? -1 : *n >= kSaveNameOptionCount ? kSaveNameOptionCount - 1 : *n;
         return true;
     }},
    {"cbKeepJpegQuality_Checked", "FALSE", Field([](TAppCore& c) { return &c.cbKeepJpegQuality.Checked; })},
};

// Size and modification time of a file, or size -1.
std::pair<int64_t, int64_t> FileStamp(const std::string& name) {
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) return {-1, 0};
    return {static_cast<int64_t>(st.st_size),
            static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

}  // namespace

bool SetStoredValue(TAppCore& core, const TStoredValue& entry, const std::string& value) {
    if (entry.Accept) return entry.Accept(core, value);
    return std::visit(
        [&](auto field) -> bool {
            auto* target = field(core);
            using T = std::remove_pointer_t<decltype(target)>;
            if constexpr (std::is_same_v<T, std::string>) {
                *target = value;
                return true;
            } else if constexpr (std::is_same_v<T, bool>) {
                auto b = TIniFile::ParseBool(value);
                if (b) *target = *b;
                return b.has_value();
            } else {
                auto n = TIniFile::ParseInteger(value);
                if (n) *target = *n;
                return n.has_value();
            }
        },
        entry.Field);
}

const std::vector<TStoredValue>& StoredValues() { return kStoredValues; }

void ResetStoredValues(TAppCore& core) {
    for (const auto& entry : kStoredValues) SetStoredValue(core, entry, entry.Default);
    core.edtSaveInPath.Text = DefaultSaveInPath();
}

TAppCore::TAppCore() { ResetStoredValues(*this); }

void TAppCore::SelectPage(int index) {
    if (index < 0 || index >= kPageCount) return;
    PageControl1.TabIndex = index;
    PageControl1.ActivePage = kPageNames[index];
}

namespace {

// A palette PNG keeps the alpha of its palette for the save, and a fully
// transparent entry shows its background colour, which ink of that colour
// (black on tbbn3p08) maps to as readily as to an opaque entry: the ink
// would be a hole in the saved file. The pixels the signature covers are
// found by drawing it twice more onto blank pictures, white and black, and
// those that went to a see-through entry take the nearest opaque one.
void KeepInkOpaque(TDibGraphic& main, TDibGraphic& signature, const TRect& rect) {
    const auto* png = dynamic_cast<const TPngGraphic*>(&main);
    if (!png || png->PaletteAlpha.empty()) return;
    if (main.ImageFormat() != ifColor16 && main.ImageFormat() != ifColor256) return;
    const std::vector<uint8_t>& alpha = png->PaletteAlpha;
    auto opaque = [&](int i) { return i >= static_cast<int>(alpha.size()) || alpha[size_t(i)] == 255; };

    TDibGraphic drawn[2];
    for (int pass = 0; pass < 2; ++pass) {
        drawn[pass].NewImage(main.Width(), main.Height(), ifTrueColor, nullptr, 0, 0);
        std::memset(drawn[pass].Bits(), pass ? 0x00 : 0xFF, size_t(drawn[pass].ScanLineSize()) * size_t(main.Height()));
        drawn[pass].Canvas().StretchDraw(rect, signature);
    }
    const TRgb white = MakeRgb(255, 255, 255), black = MakeRgb(0, 0, 0);

    int replacement[256];
    std::fill(std::begin(replacement), std::end(replacement), -1);
    auto opaqueFor = [&](int index) {
        if (replacement[index] < 0) {
            const TRgb c = main.PaletteColor(index);
            int best = index, bestDistance = INT_MAX;
            for (int i = 0; i < main.Palette().palNumEntries; ++i) {
                if (!opaque(i)) continue;
                const TRgb o = main.PaletteColor(i);
                const int d = (o.Red - c.Red) * (o.Red - c.Red) + (o.Green - c.Green) * (o.Green - c.Green) +
                              (o.Blue - c.Blue) * (o.Blue - c.Blue);
                if (d < bestDistance) best = i, bestDistance = d;
            }
            replacement[index] = best;
        }
        return replacement[index];
    };
    const int top = std::max(rect.Top, 0), bottom = std::min(rect.Bottom, main.Height());
    const int left = std::max(rect.Left, 0), right = std::min(rect.Right, main.Width());
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) {
            const int index = main.GetPaletteIndex(x, y);
            if (!opaque(index) && (drawn[0].GetRGB(x, y) != white || drawn[1].GetRGB(x, y) != black))
                main.SetPaletteIndex(x, y, static_cast<uint8_t>(opaqueFor(index)));
        }
}

}  // namespace

TStampSettings StampSettingsOf(const TAppCore& core) {
    return TStampSettings{core.edtWidthPercent.Text, core.edtPadding.Text, core.ComboBox1.ItemIndex};
}

TStampResult TAppCore::DrawSignature() {
    const TStampSettings settings = StampSettingsOf(*this);
    TStampResult result = TStampResult::Skipped;
    try {
        result = sw::DrawSignature(ImageScrollBox.Graphic(), ImageScrollBox2.Graphic(), ImageScrollBox1.Graphic(),
                                   FUndoGraphic, settings);
    } catch (...) {
        // A bad margin or width fails after the picture was restored: the
        // view must show the unstamped picture that Save would write.
        ImageScrollBox.Redraw();
        throw;
    }
    if (result == TStampResult::Stamped) {
        TDibGraphic& main = ImageScrollBox.Graphic();
        if (auto rect =
                StampRect(main.Width(), main.Height(), ImageScrollBox1.Graphic(), settings, main.Orientation())) {
            auto turned = SignatureForOrientation(ImageScrollBox1.Graphic(), main.Orientation());
            KeepInkOpaque(main, turned ? *turned : ImageScrollBox1.Graphic(), *rect);
        }
    }
    if (result != TStampResult::Skipped) ImageScrollBox.Redraw();
    return result;
}

void TAppCore::RefreshPristine() { ImageScrollBox2.Graphic().Assign(&ImageScrollBox.Graphic()); }

void TAppCore::EnterSelectionMode(TImageScrollBox& view) {
    view.MouseMode = mmSelect;
    if (OnSelectionModeSet) OnSelectionModeSet(view);
}

// The name follows the picture: a file that fails to load must not lend its
// name to the picture still shown, to the next save or to the settings.
void TAppCore::LoadMainPicture(const std::string& fileName, int page) {
    // Only the page shown is decoded; the others travel as the file holds
    // them (TSourceDocument) and are written again by the save.
    const auto stamp = FileStamp(fileName);
    ImageScrollBox.LoadFromFile(fileName, page);
    Edit1.Text = fileName;
    loadedSize_ = stamp.first;
    loadedTime_ = stamp.second;
    TDibGraphic& g = ImageScrollBox.Graphic();
    g.TransparentPixel = tpTopLeft;
    g.SetTransparent(true);
}

void TAppCore::LoadImageFN(const std::string& fileName, int page) {
    LoadMainPicture(fileName, page);
    EnterSelectionMode(ImageScrollBox);
}

void TAppCore::PasteImage(std::unique_ptr<TDibGraphic> picture) {
    ImageScrollBox.SetGraphic(std::move(picture));
    loadedSize_ = -1;  // no longer the photo in Edit1's file
    TDibGraphic& g = ImageScrollBox.Graphic();
    g.TransparentPixel = tpTopLeft;
    g.SetTransparent(true);
    EnterSelectionMode(ImageScrollBox);
    RefreshPristine();
}

void TAppCore::SaveImageFN(const std::string& fileName) {
    const std::string name = fileName.empty() ? WritableNewFormName(Edit1.Text) : fileName;
    LastJpegCoding.clear();
    if (!SaveKeepingJpegQuality(name)) {
        ImageScrollBox.SaveToFile(name);
        if (IsJpegFileName(name)) LastJpegCoding = JpegPatchPathText(TJpegPatchPath::None);
    }
    if (fileName.empty() && name != NewFormName(Edit1.Text)) {
        // Nobody chose this name: say where the picture went and why.
        Warn(name + ": " + SavedAsReason(Edit1.Text, name));
    }
    if (!ImageScrollBox.LastSaveWarning.empty()) Warn(name + ": " + ImageScrollBox.LastSaveWarning);
}

void TAppCore::WriteJpegPatch(const std::string& name, const TJpegPatchResult& result) {
    WriteFileSafely(name, result.Write);
    LastJpegCoding = JpegPatchPathText(result.Path);
    // Every block was read and written again: said, as the file may grow.
    if (result.Path == TJpegPatchPath::Coefficients) Warn(name + ": " + LastJpegCoding + ": " + result.Reason);
}

bool TAppCore::SaveKeepingJpegQuality(const std::string& name) {
    // A pasted picture is not the photo Edit1 names: nothing of that file
    // may go into its save.
    if (!cbKeepJpegQuality.Checked || !IsJpegFileName(name) || !IsJpegFileName(Edit1.Text) || loadedSize_ < 0)
        return false;
    const TDibGraphic& loaded = ImageScrollBox2.Graphic();
    const TDibGraphic& changed = ImageScrollBox.Graphic();
    const TDibGraphic& signature = ImageScrollBox1.Graphic();
    std::optional<TRect> allowed;
    try {
        if (!signature.IsEmpty())
            allowed =
                StampRect(changed.Width(), changed.Height(), signature, StampSettingsOf(*this), changed.Orientation());
    } catch (const EConvertError&) {
    }
    if (changed.FrameCount() > 1 || FileStamp(Edit1.Text) != std::make_pair(loadedSize_, loadedTime_)) {
        Warn(name + ": coded again as a whole: the photo's file changed since it was loaded");
        return false;
    }
    const TFileMapping photo(Edit1.Text);
    TJpegPatchResult result = SaveJpegChanges(photo.Data(), photo.Size(), loaded, changed, allowed.value_or(TRect{}));
    if (result.Path == TJpegPatchPath::None) {
        Warn(name + ": coded again as a whole: " + result.Reason);
        return false;
    }
    WriteJpegPatch(name, result);
    return true;
}

bool TAppCore::StampKeepingJpegQuality(const std::string& fileName, const std::string& outputName) {
    LastJpegCoding.clear();
    TDibGraphic& signature = ImageScrollBox1.Graphic();
    if (!cbKeepJpegQuality.Checked || !IsJpegFileName(outputName) || signature.IsEmpty() ||
        edtWidthPercent.Text.empty() || edtPadding.Text.empty())
        return false;
    const TFileMapping photo(fileName);
    if (photo.Size() < 3 || photo.Data()[0] != 0xFF || photo.Data()[1] != 0xD8) return false;
    TJpegPatchResult result = StampJpegBytes(photo.Data(), photo.Size(), signature, StampSettingsOf(*this));
    // The caller stamps it as usual, and the save says why.
    if (result.Path == TJpegPatchPath::None) return false;
    WriteJpegPatch(outputName, result);
    Edit1.Text = fileName;
    return true;
}

void TAppCore::Warn(const std::string& message) const {
    if (OnWarning) OnWarning(message);
}

void TAppCore::LoadSignatureFN() { LoadSignatureFN(Edit2.Text); }

void TAppCore::LoadSignatureFN(const std::string& fileName) {
    ImageScrollBox1.LoadFromFile(fileName, 1);
    Edit2.Text = fileName;
    EnterSelectionMode(ImageScrollBox1);
    TDibGraphic& g = ImageScrollBox1.Graphic();
    g.TransparentPixel = tpTopLeft;
    g.SetTransparent(true);
}

TOutputNaming TAppCore::OutputNaming() const {
    TOutputNaming n;
    n.ImageName = Edit1.Text;
    n.SignatureName = Edit2.Text;
    n.Option = rgResizeSaveTypes.ItemIndex;
    n.Width = nWidth;
    n.Height = nHeight;
    n.SaveInPath = cbSaveInPath.Checked;
    n.SavePath = edtSaveInPath.Text;
    return n;
}

std::string TAppCore::GetOutputFileName() {
    std::string name = OutputFileName(OutputNaming());
    std::string folder = ExtractFilePath(name);
    // A name without any folder cannot be placed anywhere sensible.
    if (folder.empty()) throw Exception("Unable to create directory");
    EnsureOutputFolder(folder);
    return name;
}

void EnsureOutputFolder(const std::string& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec || !std::filesystem::is_directory(folder, ec))
        throw EFCreateError(Format("Cannot create folder \"%s\". %s", folder.c_str(),
                                   (ec ? ec : std::make_error_code(std::errc::not_a_directory)).message().c_str()));
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        throw EFCreateError(Format("Cannot write to folder \"%s\". %s", folder.c_str(), std::strerror(errno)));
}

void TAppCore::AfterRestorePlacement(TRestorePictures pictures) {
    // A stored picture that can no longer be read is reported, but it does
    // not keep the signature stored beside it from loading. The main view
    // keeps its mouse mode here: only a load by the user turns on its
    // selection.
    std::exception_ptr mainError;
    if (pictures == TRestorePictures::All && FileExists(Edit1.Text)) {
        try {
            LoadMainPicture(Edit1.Text);
            RefreshPristine();
        } catch (...) {
            mainError = std::current_exception();
        }
    }
    if (pictures != TRestorePictures::None && FileExists(Edit2.Text)) {
        try {
            LoadSignatureFN();
        } catch (...) {
            if (!mainError) throw;
        }
    }
    ImageScrollBox1.Redraw();
    if (mainError) std::rethrow_exception(mainError);
}

}  // namespace sw
