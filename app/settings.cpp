/*
 * Moves the window placement and the stored control values between the settings file and a running
 * core. Restore reads the placement, hands it to the window's callback, sets the controls and last
 * lets the core load its pictures; Save writes the same keys back and then updates the file.
 * Restore has to run first, because Save does nothing until it has. Placement rectangles are
 * stored once under a plain key and, when the desktop size is known, once more under a key that
 * carries that size.
 */
#include "app/settings.h"

#include <sstream>

#include "app/app_core.h"
#include "image/exceptions.h"
#include "platform/shell_verb.h"

namespace sw {

namespace {

// Each entry's Field is a callable that returns a pointer to the member it stands for in `core`;
// the type of that pointer picks the text form. Strings go out as they are, booleans as TRUE or
// FALSE, and other types must be accepted by std::to_string.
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
    // Empty pieces are dropped, so "10, 20" gives two numbers, not three. With "10,,20 x" the
    // first two values become 10 and 20, the third keeps its default because "x" is no number, and
    // the fourth keeps its default because nothing is left. Pieces after the fourth are ignored.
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

// Writes the form that ParseFour reads back.
std::string FourText(int a, int b, int c, int d) { return Format("%d,%d,%d,%d", a, b, c, d); }

}  // namespace

bool PlacementApplies(const TFormPlacement& p, int screenPixelsPerInch, const std::vector<TRect>& monitors) {
    const TRect& r = p.NormalPosition;
    if (p.PixelsPerInch != screenPixelsPerInch || r.Left >= r.Right) return false;
    // Right and bottom edges are exclusive, for monitors and window alike. A window with Right
    // 1920 on a monitor spanning 0 to 1920 is tested at 1919 and passes; testing 1920 itself would
    // refuse it. The two corners may lie on different monitors.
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

// A 1920 by 1080 desktop gives "(1920x1080)". An unknown size gives an empty text, which callers
// take as a sign to use the plain keys alone.
std::string TFormStorage::DesktopSuffix() const {
    if (DesktopWidth <= 0 || DesktopHeight <= 0) return {};
    return Format("(%dx%d)", DesktopWidth, DesktopHeight);
}

void TFormStorage::Restore(TAppCore& core, TRestorePictures pictures) {
    // Set before anything can return early or throw, so a later Save still works after a refused
    // FormVersion or a picture that failed to load.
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
    // The key for this desktop size wins, and the plain key is read only when that one is absent.
    // The two are not mixed: numbers missing from the first keep the defaults passed in `values`.
    auto readFour = [&](const std::string& key, int(&values)[4]) {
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
    // With neither key in the file, the current rectangle stays in `p` untouched.
    if (ini_.ValueExists(s, "NormPos") || (!suffix.empty() && ini_.ValueExists(s, "NormPos" + suffix))) {
        readFour("NormPos", norm);
        p.NormalPosition = {norm[0], norm[1], norm[2], norm[3]};
    }
    // Kept even when no window is attached, since Save writes this copy back when it has no
    // placement to ask for.
    placement_ = p;
    if (OnApplyPlacement) OnApplyPlacement(placement_);

    // A key absent from the file leaves its control at the value it already has.
    for (const auto& entry : StoredValues())
        if (auto v = ini_.Read(s, entry.Key)) SetStoredValue(core, entry, *v);
    // The index decides where the stamp goes; a hand-edited text that names
    // another corner must not show one corner while stamping another.
    if (core.ComboBox1.ItemIndex >= 0 && core.ComboBox1.ItemIndex < kPositionCount)
        core.ComboBox1.Text = kPositionItems[core.ComboBox1.ItemIndex];

    // Comes last because it loads the pictures named by the values just restored, and an error
    // thrown there then finds placement and controls already set.
    core.AfterRestorePlacement(pictures);
}

void TFormStorage::Save(TAppCore& core) {
    if (!restored_) return;
    // Both keys are written each time, so a desktop size not seen before can fall back on the
    // latest placement.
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
    for (const auto& entry : StoredValues()) ini_.WriteString(s, entry.Key, StoredValueText(core, entry));
    // The writes above reach the disk with this call, so it must follow all of them.
    ini_.UpdateFile();
}

}  // namespace sw
