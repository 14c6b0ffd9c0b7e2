/*
 * Turns the arguments into one TCommandLine, or throws ECommandLineError with a message for the
 * user. The parser walks the arguments once: each option name is looked up in a single table, its
 * value is fetched, and the result is stored in the line under construction; whatever is not an
 * option becomes a file name. Rules that involve several options are checked only after the walk,
 * so the order in which options are given does not matter to them. A request for help or the
 * version ends the walk at once and skips those checks.
 */
#include "app/command_line.h"

#include <charconv>
#include <climits>
#include <cstring>

namespace sw {

namespace {

// The parser only tells None from the other two: None refuses a value, Text and Number both take
// one. That a Number holds digits is checked later, when Apply calls NumberOf.
enum class TValue { None, Text, Number };

// One row per option. Long is written without its dashes, and Apply compares against the same
// text.
struct TOption {
    const char* Long;
    char Short;  // 0: none
    TValue Value;
};

// A new row also needs a branch in Apply, or the option is accepted and does nothing. It can also
// make an abbreviation ambiguous that worked before, since FindLong accepts unique beginnings of
// these names.
const TOption kOptions[] = {
    {"help", 'h', TValue::None},
    {"version", 0, TValue::None},
    {"settings", 0, TValue::Text},
    {"signature", 0, TValue::Text},
    {"width-percent", 0, TValue::Number},
    {"margin", 0, TValue::Number},
    {"position", 0, TValue::Text},
    {"watermark", 0, TValue::Text},
    {"opacity", 0, TValue::Number},
    {"suffix", 0, TValue::Text},
    {"output-dir", 'o', TValue::Text},
    {"keep-tree", 0, TValue::Text},
    {"in-place", 0, TValue::None},
    {"format", 0, TValue::Text},
    {"quality", 'q', TValue::Number},
    {"keep-quality", 0, TValue::None},
    {"files-from", 0, TValue::Text},
    {"null", '0', TValue::None},
    {"jobs", 'j', TValue::Number},
    {"skip-existing", 0, TValue::None},
    {"dry-run", 'n', TValue::None},
    {"progress", 0, TValue::None},
    {"json", 0, TValue::None},
};

// Being noreturn lets FindLong and FindShort end in a call to it without a return statement.
[[noreturn]] void Fail(const std::string& message) { throw ECommandLineError(message); }

std::string Quoted(const TOption& option) { return "'--" + std::string(option.Long) + "'"; }

// Accepts a full name or a beginning that fits one row: "--wi" is width-percent, while "--w" fits
// watermark too and is refused with both names listed.
const TOption& FindLong(const std::string& name) {
    // An exact name wins over the names it begins.
    const TOption* found = nullptr;
    std::string candidates;
    for (const TOption& option : kOptions) {
        if (name == option.Long) return option;
        if (std::strncmp(option.Long, name.c_str(), name.size()) == 0) {
            // A second match clears the pointer but a third sets it again, so a set pointer alone
            // does not prove a single match.
            found = found ? nullptr : &option;
            candidates += std::string(candidates.empty() ? "" : ", ") + "--" + option.Long;
        }
    }
    // A comma in the list means two or more matches. "--=x" shows the need: its empty name begins
    // all 23 rows, an odd number, so the pointer ends up set.
    if (found && candidates.find(',') == std::string::npos) return *found;
    if (!candidates.empty()) Fail("option '--" + name + "' is ambiguous; it may be " + candidates);
    Fail("unknown option '--" + name + "'");
}

// Rows whose Short is 0 can be reached by their long name only.
const TOption& FindShort(char letter) {
    for (const TOption& option : kOptions)
        if (option.Short == letter) return option;
    Fail(std::string("unknown option '-") + letter + "'");
}

// Reads the whole text as a decimal number within low and high, both included. A high of INT_MAX
// stands for no upper limit and changes the wording of the message.
int NumberOf(const TOption& option, const std::string& text, int low, int high) {
    int value = 0;
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value);
    // from_chars skips no blanks and takes no plus sign, so " 5" and "+5" fail. "12x" stops before
    // the end, and a number too large for int comes back as an error.
    if (text.empty() || error != std::errc() || stop != end || value < low || value > high) {
        std::string range = high == INT_MAX ? std::to_string(low) + " or more"
                                            : "from " + std::to_string(low) + " to " + std::to_string(high);
        Fail("option " + Quoted(option) + " needs a whole number " + range + ", not \"" + text + "\"");
    }
    return value;
}

// Stores one option that was already found in the table. Values are overwritten, so of two
// --quality options the later one counts.
void Apply(TCommandLine& line, const TOption& option, const std::string& value) {
    const std::string name = option.Long;
    if (name == "help")
        line.Action = TCommandAction::Help;
    else if (name == "version")
        line.Action = TCommandAction::Version;
    else if (name == "settings")
        line.SettingsFile = value;
    else if (name == "signature")
        line.Signature = value;
    else if (name == "width-percent")
        line.WidthPercent = NumberOf(option, value, 0, 1000);
    else if (name == "margin")
        line.Margin = NumberOf(option, value, 0, INT_MAX);
    else if (name == "position") {
        for (int i = 0; i < 4; ++i)
            if (value == kPositionNames[i]) line.Position = i;
        if (!line.Position)
            Fail("option '--position' takes bottom-right, bottom-left, top-right or top-left, not \"" + value + "\"");
    } else if (name == "watermark")
        line.Watermark = value;
    else if (name == "opacity")
        line.Opacity = NumberOf(option, value, 0, 100);
    else if (name == "suffix") {
        // The suffix becomes part of a file name, and a slash would turn it into a path.
        if (value.find('/') != std::string::npos) Fail("option '--suffix' cannot hold a \"/\"");
        line.Suffix = value;
    } else if (name == "output-dir")
        line.OutputDir = value;
    else if (name == "keep-tree")
        line.KeepTreeBase = value;
    else if (name == "in-place")
        line.InPlace = true;
    else if (name == "format") {
        // One leading dot is dropped, so ".png" and "png" both give "png". ".", "..png" and
        // "tar.gz" are refused by the next test.
        std::string ext = !value.empty() && value[0] == '.' ? value.substr(1) : value;
        if (ext.empty() || ext.find_first_of("./") != std::string::npos)
            Fail("option '--format' needs an extension such as png or jpg, not \"" + value + "\"");
        line.Format = ext;
    } else if (name == "quality")
        line.Quality = NumberOf(option, value, 1, 100);
    else if (name == "keep-quality")
        line.KeepQuality = true;
    else if (name == "files-from")
        line.FilesFrom = value;
    else if (name == "null")
        line.NulSeparated = true;
    else if (name == "jobs")
        line.Jobs = NumberOf(option, value, 1, 256);
    else if (name == "skip-existing")
        line.SkipExisting = true;
    else if (name == "dry-run")
        line.DryRun = true;
    else if (name == "progress")
        line.Progress = true;
    else if (name == "json")
        line.Json = true;
}

// Options that cannot go together or need another, once all are read.
void CheckCombinations(const TCommandLine& line) {
    // An empty text counts as not given here, so "--output-dir=" does not satisfy --keep-tree.
    if (!line.KeepTreeBase.empty() && line.OutputDir.empty()) Fail("option '--keep-tree' needs '--output-dir'");
    if (line.NulSeparated && !line.FilesFrom) Fail("option '--null' (-0) needs '--files-from'");
    if (line.InPlace) {
        if (!line.OutputDir.empty()) Fail("option '--in-place' cannot be used with '--output-dir'");
        if (!line.Format.empty()) Fail("option '--in-place' cannot be used with '--format'");
        // The test compares text with the default, so "--suffix _new" passes beside --in-place. If
        // the default changes, this literal must change with it, or a plain --in-place is refused.
        if (line.Suffix != "_new") Fail("option '--in-place' cannot be used with '--suffix'");
        // Every input is its own output, which is never older than itself.
        if (line.SkipExisting) Fail("option '--in-place' cannot be used with '--skip-existing'");
    } else if (line.Suffix.empty() && line.OutputDir.empty() && line.Format.empty()) {
        // With no suffix, folder or format, nothing would set the output's name apart from its
        // input's.
        Fail("option '--suffix' may be empty only with '--output-dir' or '--format' (or use '--in-place')");
    }
    // The list named by --files-from is not read here, so an empty list passes this check.
    if (line.Files.empty() && !line.FilesFrom) Fail("no files given: name them or use '--files-from'");
}

}  // namespace

// Stops at the first help or version option: "--help --bogus" shows the help, while "--bogus
// --help" fails on the unknown name.
TCommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
    TCommandLine line;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size() && line.Action == TCommandAction::Stamp; ++i) {
        const std::string& argument = arguments[i];
        // An empty argument is too short to be an option and is kept as a file name.
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            if (argument == "-" && !optionsEnded)
                Fail(
                    "'-' is not a picture: pictures are read from files; '--files-from -' reads a list of them "
                    "from standard input");
            line.Files.push_back(argument);
            continue;
        }
        // Only the first "--" is consumed; a second one is a file name.
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        // The value of an option that takes one: after "=", the rest of a
        // short bundle, or the next argument.
        auto valueFor = [&](const TOption& option, std::string attached, bool hasAttached) {
            // An attached value may be empty: "--suffix=" sets an empty suffix instead of taking
            // the next argument.
            if (hasAttached) return attached;
            if (i + 1 >= arguments.size()) Fail("option " + Quoted(option) + " needs a value");
            // Advancing the outer loop's index keeps the value from being read again as a file or
            // option. The argument is taken even when it begins with a dash, which "--files-from
            // -" relies on.
            return arguments[++i];
        };
        if (argument[1] == '-') {
            std::string name = argument.substr(2);
            std::string value;
            // The first "=" divides name and value, so "--suffix=a=b" gives the value "a=b".
            std::size_t equals = name.find('=');
            bool hasInline = equals != std::string::npos;
            if (hasInline) {
                value = name.substr(equals + 1);
                name.resize(equals);
            }
            const TOption& option = FindLong(name);
            if (option.Value == TValue::None) {
                if (hasInline) Fail("option " + Quoted(option) + " takes no value");
                Apply(line, option, {});
            } else {
                Apply(line, option, valueFor(option, value, hasInline));
            }
            continue;
        }
        // Letters are applied in turn until one takes a value: "-nq90" is a dry run with quality
        // 90. In "-qn" the "n" is the value of q, and NumberOf refuses it.
        for (std::size_t k = 1; k < argument.size() && line.Action == TCommandAction::Stamp; ++k) {
            const TOption& option = FindShort(argument[k]);
            if (option.Value == TValue::None) {
                Apply(line, option, {});
                continue;
            }
            // For the last letter substr starts at the very end, which is valid and gives an empty
            // text; the flag then sends valueFor to the next argument.
            Apply(line, option, valueFor(option, argument.substr(k + 1), k + 1 < argument.size()));
            break;
        }
    }
    if (line.Action == TCommandAction::Stamp) CheckCombinations(line);
    return line;
}

// Plain text, not built from kOptions: names, defaults and ranges have to be kept in step with the
// table and Apply by hand.
std::string CommandLineHelp() {
    return "Usage: stampwright [OPTIONS] [--] FILE...\n"
           "       stampwright PICTURE      (one picture with the saved settings)\n"
           "Stamps the signature onto every FILE and writes each result beside it as\n"
           "NAME_new.EXT, on all cores. A name beginning with \"-\" is written ./-NAME.\n"
           "\n"
           "What is stamped (the settings file is only read):\n"
           "      --settings FILE      settings of the window (default: Stampwright.ini\n"
           "                           beside the program)\n"
           "      --signature FILE     the signature picture\n"
           "      --width-percent N    signature width in percent of the picture's (0: its own size)\n"
           "      --margin N           pixels between the signature and the edges\n"
           "      --position WHERE     bottom-right, bottom-left, top-right or top-left\n"
           "      --watermark FILE     blend this picture in at the centre as well\n"
           "      --opacity N          the watermark's opacity in percent (0-100)\n"
           "Where the output goes:\n"
           "      --suffix TEXT        added to the name before its extension (default _new)\n"
           "  -o, --output-dir DIR     write into DIR (created when missing)\n"
           "      --keep-tree BASE     with --output-dir: keep the folders below BASE\n"
           "      --in-place           replace each input, once its new version is complete\n"
           "      --format EXT         write this format (jpg, png, tif, pcx, pdf, ppm, ...)\n"
           "  -q, --quality N          JPEG quality 1-100 (default 80)\n"
           "      --keep-quality       a JPEG written as JPEG keeps its coding: only the\n"
           "                           blocks under the signature are coded again\n"
           "Which files and how:\n"
           "      --files-from FILE    read names from FILE, one a line ('-': standard input)\n"
           "  -0, --null               names in that list end with NUL (find -print0)\n"
           "  -j, --jobs N             pictures stamped at once (default: one per core)\n"
           "      --skip-existing      leave an output alone that is not older than its input\n"
           "  -n, --dry-run            print what would be written, write nothing\n"
           "      --progress           a progress bar on standard error when it is a terminal\n"
           "      --json               one JSON object a line on standard output for every file\n"
           "  -h, --help               this text\n"
           "      --version            the versions of the program and of its libraries\n"
           "\n"
           "Exit status: 0 when every file was stamped (or skipped), 1 when any failed (the\n"
           "others are still done), 2 for a command line that cannot be run. Ctrl+C finishes\n"
           "the pictures in progress and reports how many were done.\n";
}

}  // namespace sw
