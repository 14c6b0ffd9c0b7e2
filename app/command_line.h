// The command line for stamping many files: `stampwright [OPTIONS] [--] FILE...`
// with GNU-style options. Parsing only; batch_stamping runs what it asks.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sw {

// A command line that cannot be run as given. The message names the option
// (or the argument) at fault; the program prints it and ends with code 2.
class ECommandLineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class TCommandAction { Stamp, Help, Version };

struct TCommandLine {
    TCommandAction Action = TCommandAction::Stamp;

    // What is stamped: the settings file (read, never written) and what
    // overrides its values.
    std::optional<std::string> SettingsFile;
    std::optional<std::string> Signature;
    std::optional<int> WidthPercent;
    std::optional<int> Margin;
    std::optional<int> Position;  // TSignaturePosition
    std::optional<std::string> Watermark;
    std::optional<int> Opacity;

    // Where the output goes.
    std::string Suffix = "_new";
    std::string OutputDir;     // empty: beside the input
    std::string KeepTreeBase;  // only with OutputDir
    bool InPlace = false;
    std::string Format;  // an extension without its dot; empty: the input's
    std::optional<int> Quality;
    // A JPEG written as JPEG keeps its coding outside the signature.
    bool KeepQuality = false;

    // Which files, how many at once.
    std::vector<std::string> Files;
    std::optional<std::string> FilesFrom;  // "-" is standard input
    bool NulSeparated = false;
    std::optional<int> Jobs;  // none: one per core

    bool SkipExisting = false;
    bool DryRun = false;
    bool Progress = false;
    bool Json = false;
};

// Parses the arguments after the program name. Options may come before or
// after the files; "--" ends them. Long options take "--name=value" or
// "--name value" and may be shortened to any unambiguous beginning; short
// ones take "-j4" or "-j 4" and may be bundled ("-0n"). Raises
// ECommandLineError for anything that cannot be run as given. --help and
// --version are answered where they stand: what follows is not read.
TCommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// The usage text for --help.
std::string CommandLineHelp();

// The names of --position in TSignaturePosition order.
inline constexpr const char* kPositionNames[] = {"bottom-right", "bottom-left", "top-right", "top-left"};

}  // namespace sw
