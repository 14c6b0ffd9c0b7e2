// One-shot mode: stamp one file with the saved settings, save it beside the
// input under its _new name, keep the settings, and end.
#pragma once

#include <string>
#include <vector>

namespace sw {

class TAppCore;
class TFormStorage;

// Restore, load the signature, load the file, refresh the pristine copy,
// stamp, save under the _new name (PNG when the file's own format cannot be
// written), save the settings. Errors up to the save propagate; the
// settings are then not written, so a failed run leaves the file as it was.
// A signature that is not chosen, missing or unreadable does not stop the
// job: the copy is written unstamped. Once the stamped picture is written
// the job is done; what did not go as asked comes back as warnings, each a
// line naming its file: the signature not stamped, what the save did not
// keep (TAppCore::OnWarning), a settings file that cannot be written. Empty
// when all went as asked.
std::vector<std::string> StampOneFile(TAppCore& core, TFormStorage& storage, const std::string& fileName);

// The command line's file name as a full path, so that the settings name
// the stamped file wherever the program is started next.
std::string CommandLineFileName(const std::string& argument);

}  // namespace sw
