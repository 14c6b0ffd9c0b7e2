// The settings file "Stampwright.ini" beside the executable: the window
// placement and the sixteen stored control values in section "Form1".
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/app_core.h"
#include "image/canvas.h"
#include "platform/ini_file.h"

namespace sw {

inline constexpr const char* kSettingsFileName = "Stampwright.ini";
inline constexpr const char* kSettingsSection = "Form1";

// The window placement as the file keeps it.
struct TPoint {
    int X = 0, Y = 0;
    friend bool operator==(const TPoint&, const TPoint&) = default;
};
struct TFormPlacement {
    int ShowCmd = 1;  // 1 normal, 2 minimised, 3 maximised
    int Flags = 0;
    int PixelsPerInch = 96;
    TPoint MinPosition;
    TPoint MaxPosition;
    TRect NormalPosition{0, 0, 635, 451};  // left, top, right, bottom
    friend bool operator==(const TFormPlacement&, const TFormPlacement&) = default;
};

// Whether a placement read from the file may be applied: same screen
// resolution, a proper rectangle, and its top-left corner and the pixel just
// inside its bottom-right corner both on a monitor.
bool PlacementApplies(const TFormPlacement& placement, int screenPixelsPerInch, const std::vector<TRect>& monitors);

// Restores and saves the settings of a core (and of the window around it).
class TFormStorage {
public:
    // The settings file beside the executable.
    TFormStorage();
    explicit TFormStorage(const std::string& iniFileName);

    static std::string DefaultFileName();

    // Set by the window. Without a window the desktop is unknown, nothing is
    // applied and the placement read is written back as it was.
    int DesktopWidth = 0;
    int DesktopHeight = 0;
    // The window's current placement, used for the defaults of a missing
    // NormPos and for saving.
    std::function<TFormPlacement()> OnGetPlacement;
    // Called with the placement read; the window applies it when
    // PlacementApplies says so.
    std::function<void(const TFormPlacement&)> OnApplyPlacement;

    // FormVersion, placement, the stored values (the position's text
    // follows its index), then the core's after-restore step loading the
    // stored `pictures` (whose load errors propagate).
    void Restore(TAppCore& core, TRestorePictures pictures = TRestorePictures::All);
    // Writes every key from the current state and the file to disk; does
    // nothing unless Restore ran before.
    void Save(TAppCore& core);

    bool Restored() const { return restored_; }
    const TFormPlacement& Placement() const { return placement_; }
    TIniFile& Ini() { return ini_; }

private:
    std::string DesktopSuffix() const;

    TIniFile ini_;
    TFormPlacement placement_;
    bool restored_ = false;
};

}  // namespace sw
