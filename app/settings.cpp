#include "app/settings.h"

#include <sstream>

#include "app/app_core.h"
#include "image/exceptions.h"
#include "platform/shell_verb.h"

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
    {"accTranspareancyColor_ItemIndex", "-1",
     Field([](TAppCore& c) { return &c.accTranspareancyColor.ItemIndex; }),
     [](TAppCore& c, const std::string& v) {
         return AcceptComboIndex(v, kColorBoxCount, c.accTranspareancyColor);
     }},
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
};

// Sets a stored value from its text; false when the text does not convert.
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

std::string StoredValueText(TAppCore& core, const TStoredValue& entry) {
    return std::visit(
        [&](auto field) -> std::string {
            auto* target = field(core);
            using T = std::remove_pointer_t<decltype(target)>;
            if constexpr (std::is_same_v<T, std::string>)
                return *target;
            else if constexpr (std::is_same_v<T, bool>)
                return *target ? "TRUE" : "FALSE";
            else
                return std::to_string(*target);
        },
        entry.Field);
}

// Four numbers split at commas and blanks; a missing or non-numeric one
// takes its default.
void ParseFour(const std::string& text, int (&values)[4]) {
    std::vector<std::string> parts;
    std::string current;
    for (char ch : text) {
        if (ch == ',' || ch == ' ') {
            if (!current.empty()) parts.push_back(current);
            current.clear();
        } else {
            current += ch;
        }
    }
    if (!current.empty()) parts.push_back(current);
    for (size_t i = 0; i < 4 && i < parts.size(); ++i)
        if (auto n = TIniFile::ParseInteger(parts[i])) values[i] = *n;
}

std::string FourText(int a, int b, int c, int d) { return Format("%d,%d,%d,%d", a, b, c, d); }

}  // namespace

const std::vector<TStoredValue>& StoredValues() { return kStoredValues; }

void ResetStoredValues(TAppCore& core) {
    for (const auto& entry : kStoredValues) SetStoredValue(core, entry, entry.Default);
    core.edtSaveInPath.Text = DefaultSaveInPath();
}

bool PlacementApplies(const TFormPlacement& p, int screenPixelsPerInch, const std::vector<TRect>& monitors) {
    const TRect& r = p.NormalPosition;
    if (p.PixelsPerInch != screenPixelsPerInch || r.Left >= r.Right) return false;
    auto onMonitor = [&](int x, int y) {
        for (const auto& m : monitors)
            if (x >= m.Left && x < m.Right && y >= m.Top && y < m.Bottom) return true;
        return false;
    };
    return onMonitor(r.Left, r.Top) && onMonitor(r.Right - 1, r.Bottom - 1);
}

TFormStorage::TFormStorage() : TFormStorage(DefaultFileName()) {}

TFormStorage::TFormStorage(const std::string& iniFileName) : ini_(iniFileName) {}

std::string TFormStorage::DefaultFileName() { return ExecutableFolder() + "/" + kSettingsFileName; }

std::string TFormStorage::DesktopSuffix() const {
    if (DesktopWidth <= 0 || DesktopHeight <= 0) return {};
    return Format("(%dx%d)", DesktopWidth, DesktopHeight);
}

void TFormStorage::Restore(TAppCore& core, TRestorePictures pictures) {
    restored_ = true;
    const char* s = kSettingsSection;
    if (ini_.ReadInteger(s, "FormVersion", 0) < 0) return;

    // Placement. Missing numbers fall back to the window's current rectangle
    // (left, top, width, height, as the placement store has always done).
    TFormPlacement current = OnGetPlacement ? OnGetPlacement() : TFormPlacement{};
    TFormPlacement p = current;
    p.ShowCmd = ini_.ReadInteger(s, "ShowCmd", current.ShowCmd);
    p.Flags = ini_.ReadInteger(s, "Flags", current.Flags);
    p.PixelsPerInch = ini_.ReadInteger(s, "PixelsPerInch", current.PixelsPerInch);
    std::string suffix = DesktopSuffix();
    auto readFour = [&](const std::string& key, int (&values)[4]) {
        if (!suffix.empty())
            if (auto v = ini_.Read(s, key + suffix)) return ParseFour(*v, values);
        if (auto v = ini_.Read(s, key)) ParseFour(*v, values);
    };
    int minMax[4] = {0, 0, 0, 0};
    readFour("MinMaxPos", minMax);
    p.MinPosition = {minMax[0], minMax[1]};
    p.MaxPosition = {minMax[2], minMax[3]};
    const TRect& cr = current.NormalPosition;
    int norm[4] = {cr.Left, cr.Top, static_cast<int>(cr.Width()), static_cast<int>(cr.Height())};
    if (ini_.ValueExists(s, "NormPos") || (!suffix.empty() && ini_.ValueExists(s, "NormPos" + suffix))) {
        readFour("NormPos", norm);
        p.NormalPosition = {norm[0], norm[1], norm[2], norm[3]};
    }
    placement_ = p;
    if (OnApplyPlacement) OnApplyPlacement(placement_);

    for (const auto& entry : kStoredValues)
        if (auto v = ini_.Read(s, entry.Key)) SetStoredValue(core, entry, *v);
    // The index decides where the stamp goes; a hand-edited text that names
    // another corner must not show one corner while stamping another.
    if (core.ComboBox1.ItemIndex >= 0 && core.ComboBox1.ItemIndex < kPositionCount)
        core.ComboBox1.Text = kPositionItems[core.ComboBox1.ItemIndex];

    core.AfterRestorePlacement(pictures);
}

void TFormStorage::Save(TAppCore& core) {
    if (!restored_) return;
    const char* s = kSettingsSection;
    // Without a window the placement read goes back as it was.
    TFormPlacement p = OnGetPlacement ? OnGetPlacement() : placement_;
    std::string suffix = DesktopSuffix();
    std::string minMax = FourText(p.MinPosition.X, p.MinPosition.Y, p.MaxPosition.X, p.MaxPosition.Y);
    const TRect& r = p.NormalPosition;
    std::string norm = FourText(r.Left, r.Top, r.Right, r.Bottom);

    ini_.WriteInteger(s, "FormVersion", 0);
    ini_.WriteInteger(s, "ShowCmd", p.ShowCmd);
    ini_.WriteInteger(s, "Flags", p.Flags);
    ini_.WriteInteger(s, "PixelsPerInch", p.PixelsPerInch);
    if (!suffix.empty()) ini_.WriteString(s, "MinMaxPos" + suffix, minMax);
    ini_.WriteString(s, "MinMaxPos", minMax);
    if (!suffix.empty()) ini_.WriteString(s, "NormPos" + suffix, norm);
    ini_.WriteString(s, "NormPos", norm);
    for (const auto& entry : kStoredValues) ini_.WriteString(s, entry.Key, StoredValueText(core, entry));
    ini_.UpdateFile();
}

}  // namespace sw
