// The command line for many files: what each argument list asks for, and the
// lists that cannot be run, each refused with a message naming the option.
#include "app/command_line.h"

#include <gtest/gtest.h>

#include "app/batch_stamping.h"
#include "app/output_naming.h"

namespace sw {
namespace {

// Cuts at spaces only, with no quoting, so a table row cannot hold an argument that has a space in
// it. Several spaces in a row give no empty words, because an empty word is not pushed. "--suffix=
// -o out x" becomes "--suffix=", "-o", "out" and "x"; the option with an empty value stays one
// word.
std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (c == ' ') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    // The last word has no space after it to push it, so it is added here; after a trailing space
    // the word is empty and nothing is added.
    if (!word.empty()) words.push_back(word);
    return words;
}

// A summary of what matters in a parsed line, so the table can state it.
std::string Describe(const TCommandLine& l) {
    std::string d;
    // Puts one space between parts and none before the first, so the text can be compared as a
    // whole with the table.
    auto add = [&](const std::string& part) { d += (d.empty() ? "" : " ") + part; };
    // Parts come in the fixed order of these lines, not in the order of the arguments: "-0n
    // --files-from -" is described as "from=- nul dry". A new field needs its line here, or no row
    // can see it, and its place decides how the expected texts read.
    if (l.Action == TCommandAction::Help) add("help");
    if (l.Action == TCommandAction::Version) add("version");
    if (l.SettingsFile) add("settings=" + *l.SettingsFile);
    if (l.Signature) add("signature=" + *l.Signature);
    // Optional numbers are tested for being present, not for being non-zero, so "--width-percent
    // 0" shows as "width=0" and differs from a line without the option.
    if (l.WidthPercent) add("width=" + std::to_string(*l.WidthPercent));
    if (l.Margin) add("margin=" + std::to_string(*l.Margin));
    if (l.Position) add(std::string("position=") + kPositionNames[*l.Position]);
    if (l.Watermark) add("watermark=" + *l.Watermark);
    if (l.Opacity) add("opacity=" + std::to_string(*l.Opacity));
    // Left out when it is "_new", so the rows need not repeat it; a row that passed "_new" itself
    // would look the same as one without the option. An empty suffix does differ from "_new" and
    // shows as "suffix=".
    if (l.Suffix != "_new") add("suffix=" + l.Suffix);
    if (!l.OutputDir.empty()) add("dir=" + l.OutputDir);
    if (!l.KeepTreeBase.empty()) add("tree=" + l.KeepTreeBase);
    if (l.InPlace) add("in-place");
    if (!l.Format.empty()) add("format=" + l.Format);
    if (l.Quality) add("quality=" + std::to_string(*l.Quality));
    if (l.FilesFrom) add("from=" + *l.FilesFrom);
    if (l.NulSeparated) add("nul");
    if (l.Jobs) add("jobs=" + std::to_string(*l.Jobs));
    if (l.SkipExisting) add("skip");
    if (l.DryRun) add("dry");
    if (l.Progress) add("progress");
    if (l.Json) add("json");
    // The brackets tell a file from an option: after "--" the word "--json" must appear as
    // "[--json]", while the option itself appears as "json".
    for (const std::string& f : l.Files) add("[" + f + "]");
    return d;
}

// Each row is parsed from scratch and its whole description compared, so an option that was set by
// mistake fails the row just as a missing one does. In "-nh" the n is read before the h ends the
// reading, which gives "help dry"; in "--version -h" the reading has ended before the h, which
// gives "version" alone.
TEST(CommandLine, WhatEachArgumentListAsksFor) {
    struct Case {
        const char* arguments;
        const char* expected;
    } cases[] = {
        {"-j 4 a.jpg", "jobs=4 [a.jpg]"},
        {"-j4 a.jpg", "jobs=4 [a.jpg]"},
        {"--jobs=4 a.jpg", "jobs=4 [a.jpg]"},
        {"--jobs 4 a.jpg", "jobs=4 [a.jpg]"},
        {"--job 3 a.jpg", "jobs=3 [a.jpg]"},             // an unambiguous beginning
        {"a.jpg --json b.jpg", "json [a.jpg] [b.jpg]"},  // options after files
        {"--json -- -x.jpg --json", "json [-x.jpg] [--json]"},
        {"-0n --files-from -", "from=- nul dry"},
        {"--files-from=list.txt a.jpg", "from=list.txt [a.jpg]"},
        {"--settings s.ini --signature s.png --width-percent 0 --margin 7 --position top-left x",
         "settings=s.ini signature=s.png width=0 margin=7 position=top-left [x]"},
        {"--watermark w.png --opacity=100 x", "watermark=w.png opacity=100 [x]"},
        {"--suffix=-signed -o out --keep-tree . x", "suffix=-signed dir=out tree=. [x]"},
        {"--suffix= -o out x", "suffix= dir=out [x]"},
        {"--in-place x", "in-place [x]"},
        {"--format .PNG -q 90 x", "format=PNG quality=90 [x]"},
        {"--skip-existing --progress --json x", "skip progress json [x]"},
        {"--suffix -x- x", "suffix=-x- [x]"},  // a value may begin with "-"
        // Answered where they stand, as GNU tools do: nothing after is read.
        {"--help --bogus -j 0", "help"},
        {"--version -h", "version"},
        {"-nh", "help dry"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        // ParseCommandLine refuses a list by throwing. Catching it here reports the message under
        // this row's trace and lets the remaining rows run.
        try {
            EXPECT_EQ(Describe(ParseCommandLine(Split(c.arguments))), c.expected);
        } catch (const ECommandLineError& e) {
            ADD_FAILURE() << e.what();
        }
    }
}

// Errors are found in the order of the arguments, so "-j 0 --help" is refused for the 0 before
// help is reached, the reverse of "--help --bogus -j 0" in the table above. The message gives the
// long name even where the short one was typed: "x -j" complains of '--jobs'.
TEST(CommandLine, UsageErrorsNameTheOption) {
    struct Case {
        const char* arguments;
        const char* message;  // a part of the message
    } cases[] = {
        {"--bogus x", "unknown option '--bogus'"},
        {"-x a", "unknown option '-x'"},
        {"--s x", "option '--s' is ambiguous; it may be --settings, --signature, --suffix, --skip-existing"},
        {"x -j", "option '--jobs' needs a value"},
        {"-j 0 x", "option '--jobs' needs a whole number from 1 to 256, not \"0\""},
        {"-j two x", "option '--jobs' needs a whole number"},
        {"--quality 101 x", "option '--quality' needs a whole number from 1 to 100, not \"101\""},
        {"--width-percent -5 x", "option '--width-percent' needs a whole number"},
        {"--margin 5px x", "option '--margin' needs a whole number 0 or more, not \"5px\""},
        {"--opacity 150 x", "option '--opacity' needs a whole number from 0 to 100"},
        {"--position middle x", "option '--position' takes bottom-right, bottom-left, top-right or top-left"},
        {"--json=yes x", "option '--json' takes no value"},
        {"--format png/x x", "option '--format' needs an extension"},
        {"--suffix a/b x", "option '--suffix' cannot hold a \"/\""},
        {"--keep-tree . x", "option '--keep-tree' needs '--output-dir'"},
        {"-0 x", "option '--null' (-0) needs '--files-from'"},
        {"--in-place -o out x", "option '--in-place' cannot be used with '--output-dir'"},
        {"--in-place --format png x", "option '--in-place' cannot be used with '--format'"},
        {"--in-place --suffix=_s x", "option '--in-place' cannot be used with '--suffix'"},
        {"--in-place --skip-existing x", "option '--in-place' cannot be used with '--skip-existing'"},
        {"--suffix= x", "option '--suffix' may be empty only with '--output-dir' or '--format'"},
        {"--json", "no files given"},
        {"-j 0 --help", "option '--jobs' needs a whole number"},
        {"- x", "'-' is not a picture"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        try {
            ParseCommandLine(Split(c.arguments));
            // Reached only when the parser returned without throwing, which is a failure for each
            // row of this table.
            ADD_FAILURE() << "accepted";
        } catch (const ECommandLineError& e) {
            // Looks for the expected text anywhere in the message, so a row may state just the
            // part it cares about: "-j two x" leaves the range out, "-j 0 x" spells it out.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(CommandLine, OutputNames) {
    struct Case {
        const char* what;
        const char* input;
        const char* expected;
        // Rows stop after the last field they need and the others keep these defaults. Fields are
        // filled by position, so a row that sets the format must also write out the suffix, folder
        // and base before it.
        const char* suffix = "_new";
        const char* dir = "";
        const char* base = "";
        const char* format = "";
        bool inPlace = false;
    } cases[] = {
        {"beside the input", "/p/a.jpg", "/p/a_new.jpg"},
        {"relative input", "a.jpg", "a_new.jpg"},
        {"own suffix", "/p/a.jpg", "/p/a-signed.jpg", "-signed"},
        {"a read-only format becomes PNG", "/p/scan.eps", "/p/scan_new.png"},
        {"format", "/p/a.JPG", "/p/a_new.tif", "_new", "", "", "tif"},
        {"output folder", "/p/q/a.jpg", "/out/a_new.jpg", "_new", "/out"},
        {"empty suffix into a folder", "/p/q/a.jpg", "/out/a.jpg", "", "/out/"},
        {"tree kept below the base", "/p/q/r/a.jpg", "/out/q/r/a_new.jpg", "_new", "/out", "/p"},
        {"the base's own files", "/p/a.jpg", "/out/a_new.jpg", "_new", "/out", "/p/"},
        {"relative base and input", "p/q/a.jpg", "out/q/a_new.jpg", "_new", "out", "./p/../p"},
        {"in place", "/p/a.eps", "/p/a.eps", "_new", "", "", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new naming for each row, so no setting carries over from the row before. Dots in the
        // base are resolved before it is compared: "./p/../p" counts as "p", and "p/q/a.jpg" keeps
        // only "q" below "out". In place, the name comes back unchanged, even the .eps that
        // otherwise becomes .png.
        TBatchNaming naming;
        naming.Suffix = c.suffix;
        naming.OutputDir = c.dir;
        naming.KeepTreeBase = c.base;
        naming.Format = c.format;
        naming.InPlace = c.inPlace;
        EXPECT_EQ(BatchOutputFileName(c.input, naming), c.expected);
    }
    // With a tree to keep, an input that does not lie below the base has no place in the output
    // folder, so it must be refused. "/p/a.jpg" is in the base's parent folder, the other two are
    // in unrelated ones.
    TBatchNaming tree;
    tree.OutputDir = "/out";
    tree.KeepTreeBase = "/p/q";
    for (const char* outside : {"/p/a.jpg", "/pq/a.jpg", "/elsewhere/a.jpg"}) {
        SCOPED_TRACE(outside);
        EXPECT_THROW(BatchOutputFileName(outside, tree), std::exception);
    }
}

TEST(CommandLine, JsonLinesEscapeNamesAndKeepNonUtf8Bytes) {
    TBatchOutcome outcome;
    outcome.Input = "d\xC3\xA9j\xC3\xA0 \"vu\"\\\n\x01\xFF.jpg";
    outcome.Output = "out.jpg";
    outcome.Ok = false;
    outcome.Error = "Cannot open \"x\"";
    // 12.25 is exact in binary, so rounding it to one decimal is a true tie; the expected 12.2 has
    // the tie go to the even digit.
    outcome.Milliseconds = 12.25;
    outcome.Warnings = {"w1"};
    EXPECT_EQ(BatchJsonLine(outcome, "failed"),
              "{\"input\":\"d\xC3\xA9j\xC3\xA0 \\\"vu\\\"\\\\\\n\\u0001\\udcff.jpg\",\"output\":\"out.jpg\","
              "\"status\":\"failed\",\"error\":\"Cannot open \\\"x\\\"\",\"milliseconds\":12.2,\"warnings\":[\"w1\"]}");
    // Error still holds its text from above, yet the line must say null: Ok decides whether the
    // error is written. The emptied warnings must still give an array, [].
    outcome.Ok = true;
    outcome.Warnings.clear();
    // An overlong encoding and a surrogate are no UTF-8 either.
    outcome.Input = "\xC0\xAF\xED\xA0\x80";
    EXPECT_EQ(BatchJsonLine(outcome, "stamped"),
              "{\"input\":\"\\udcc0\\udcaf\\udced\\udca0\\udc80\",\"output\":\"out.jpg\",\"status\":\"stamped\","
              "\"error\":null,\"milliseconds\":12.2,\"warnings\":[]}");
}

}  // namespace
}  // namespace sw
