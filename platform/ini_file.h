// A small INI file kept in memory: sections and keys stay in the order they
// were read, entries the program does not know survive a rewrite in place,
// and the file is written back in the encoding its byte-order mark chose.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace sw {

enum class TIniEncoding {
    Utf8,     // no byte-order mark: this platform's 8-bit code page
    Utf8Bom,  // EF BB BF
    Utf16LE,  // FF FE
    Utf16BE,  // FE FF
};

class TIniFile {
public:
    // Reads the file when it exists; a missing or unreadable file is an empty one.
    explicit TIniFile(std::string fileName);

    const std::string& FileName() const { return fileName_; }
    TIniEncoding Encoding() const { return encoding_; }

    // Section and key names compare without regard to ASCII letter case.
    bool SectionExists(const std::string& section) const;
    bool ValueExists(const std::string& section, const std::string& key) const;
    std::optional<std::string> Read(const std::string& section, const std::string& key) const;
    std::string ReadString(const std::string& section, const std::string& key, const std::string& fallback) const;
    // Decimal integer; an empty value reads as 0; a value that is not an
    // integer gives the fallback.
    int ReadInteger(const std::string& section, const std::string& key, int fallback) const;
    // "TRUE", "YES", "Y" / "FALSE", "NO", "N" in any case, otherwise an
    // integer (non-zero is true); anything else gives the fallback.
    bool ReadBool(const std::string& section, const std::string& key, bool fallback) const;

    // Replaces the value in place, or appends the key to its section (and
    // the section to the file) when it is new. A value holding a line break
    // or a NUL is not stored: the key keeps its value.
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    void WriteInteger(const std::string& section, const std::string& key, int value);
    void WriteBool(const std::string& section, const std::string& key, bool value);
    void EraseSection(const std::string& section);

    // The file's text: each section's header, its lines, an empty line.
    std::string Text() const;
    // Writes the file in its encoding without ever leaving a half-written
    // one; raises the stream errors of image/stream.h.
    void UpdateFile() const;

    // Parses `bytes` as file content (byte-order mark included).
    void SetContent(const std::string& bytes);

    // Boolean text as the readers above understand it; nullopt when it is
    // neither a boolean word nor an integer.
    static std::optional<bool> ParseBool(const std::string& text);
    static std::optional<int> ParseInteger(const std::string& text);

private:
    struct Line {
        std::string Key;    // empty for a line that is not key=value (comments)
        std::string Value;  // or the whole line when Key is empty
    };
    struct Section {
        std::string Name;
        std::vector<Line> Lines;
    };

    const Section* FindSection(const std::string& name) const;
    Section* FindSection(const std::string& name);

    std::string fileName_;
    TIniEncoding encoding_ = TIniEncoding::Utf8;
    // Lines before the first section header, kept as they were.
    std::vector<std::string> preamble_;
    std::vector<Section> sections_;
};

}  // namespace sw
