/*
 * Keeps a settings file in memory as a preamble and a list of sections, each a list of lines.
 * SetContent detects the encoding, converts UTF-16 to UTF-8 and splits the text; the Read and
 * Write methods then work on those lists alone. Writes reach the disk only through UpdateFile,
 * which joins the lines with Text and restores the encoding found on loading. Comments and other
 * lines without a key are carried along as entries with an empty Key, so they survive a rewrite in
 * their place.
 */
#include "platform/ini_file.h"

#include <cstdint>

#include "image/byte_order.h"
#include "image/file_names.h"
#include "image/stream.h"

namespace sw {

namespace {

// Strips spaces and tabs only; a string of nothing else comes back empty.
std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

// Each branch puts the high bits into a lead byte and six bits into every following one: 0x20AC
// becomes E2 82 AC.
void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string Utf16ToUtf8(const std::string& bytes, size_t start, bool bigEndian) {
    std::string out;
    auto unit = [&](size_t i) -> uint32_t {
        const auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + i);
        return bigEndian ? LoadBe16(p) : LoadLe16(p);
    };
    // Works in two-byte units from `start`, which skips the byte order mark; an odd byte at the
    // end is dropped.
    for (size_t i = start; i + 1 < bytes.size(); i += 2) {
        uint32_t u = unit(i);
        if (u >= 0xD800 && u < 0xDC00 && i + 3 < bytes.size()) {
            uint32_t low = unit(i + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                // A surrogate pair makes one code point: D83D DE00 gives 0x10000 + (0x3D << 10) +
                // 0x200 = 0x1F600. The extra step of 2 passes over the low half.
                AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        // A surrogate without its partner has no valid UTF-8 form and becomes the replacement
        // character.
        AppendUtf8(out, (u >= 0xD800 && u < 0xE000) ? 0xFFFD : u);
    }
    return out;
}

std::string Utf8ToUtf16(const std::string& text, bool bigEndian) {
    std::string out;
    auto put = [&](uint32_t u) {
        char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        if (bigEndian) {
            out += hi;
            out += lo;
        } else {
            out += lo;
            out += hi;
        }
    };
    for (size_t i = 0; i < text.size();) {
        auto c = static_cast<uint8_t>(text[i]);
        // These defaults stand for a byte that cannot start a sequence: one replacement character,
        // one byte consumed.
        uint32_t cp = 0xFFFD;
        size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
        }
        if (len > 1) {
            if (i + len <= text.size()) {
                // The shift leaves the payload bits of the lead byte: 0x1F for two bytes, 0x0F for
                // three, 0x07 for four.
                cp = c & (0x7F >> len);
                for (size_t k = 1; k < len; ++k) {
                    auto cc = static_cast<uint8_t>(text[i + k]);
                    if ((cc & 0xC0) != 0x80) {
                        cp = 0xFFFD;
                        // Consumes only the bytes before the one that broke the sequence, so that
                        // one is decoded afresh: E2 41 42 yields U+FFFD, then A and B.
                        len = k;
                        break;
                    }
                    cp = cp << 6 | (cc & 0x3F);
                }
            } else {
                // A sequence cut off by the end of the text becomes a single replacement
                // character, and the loop ends.
                len = text.size() - i;
            }
        }
        i += len;
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
            // Splits into a surrogate pair: 0x1F600 leaves 0xF600, whose upper bits 0x3D give D83D
            // and lower bits 0x200 give DE00.
            cp -= 0x10000;
            put(0xD800 + (cp >> 10));
            put(0xDC00 + (cp & 0x3FF));
        } else {
            put(cp > 0x10FFFF ? 0xFFFD : cp);
        }
    }
    return out;
}

}  // namespace

TIniFile::TIniFile(std::string fileName) : fileName_(std::move(fileName)) {
    if (!FileExists(fileName_)) return;
    try {
        TMemoryStream data;
        data.LoadFromFile(fileName_);
        SetContent(std::string(data.Data().begin(), data.Data().end()));
    } catch (const std::exception&) {
        // An unreadable settings file behaves like a missing one.
    }
}

// Replaces everything held before, including the encoding that UpdateFile will write.
void TIniFile::SetContent(const std::string& bytes) {
    preamble_.clear();
    sections_.clear();
    std::string text;
    if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFF && static_cast<uint8_t>(bytes[1]) == 0xFE) {
        encoding_ = TIniEncoding::Utf16LE;
        text = Utf16ToUtf8(bytes, 2, false);
    } else if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFE && static_cast<uint8_t>(bytes[1]) == 0xFF) {
        encoding_ = TIniEncoding::Utf16BE;
        text = Utf16ToUtf8(bytes, 2, true);
    } else if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        encoding_ = TIniEncoding::Utf8Bom;
        text = bytes.substr(3);
    } else {
        // Without a mark the bytes are taken as they are and not checked for valid UTF-8;
        // UpdateFile writes them back unconverted too.
        encoding_ = TIniEncoding::Utf8;
        text = bytes;
    }

    Section* current = nullptr;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        std::string raw = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? text.size() : end + 1;
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        std::string line = Trim(raw);
        // Blank lines are layout only: the writer puts one after each section.
        if (line.empty()) continue;
        if (line.front() == '[' && line.back() == ']') {
            std::string name = Trim(line.substr(1, line.size() - 2));
            // A section that appears twice is merged into its first occurrence, so names stay
            // unique under SameText and lookups can stop at the first match.
            current = FindSection(name);
            if (!current) {
                sections_.push_back({name, {}});
                // Adding a section can move the others in memory, so the pointer is taken again
                // from the vector after the insertion.
                current = &sections_.back();
            }
            continue;
        }
        auto eq = line.find('=');
        bool comment = line.front() == ';' || line.front() == '#';
        if (!current) {
            // Lines before the first section are kept for rewriting, but Read does not look at
            // them, even when they have the form key=value.
            preamble_.push_back(line);
        } else if (comment || eq == std::string::npos || eq == 0) {
            current->Lines.push_back({"", line});
        } else {
            // Splits at the first equals sign, so a=b=c has the key a and the value b=c.
            current->Lines.push_back({Trim(line.substr(0, eq)), Trim(line.substr(eq + 1))});
        }
    }
}

const TIniFile::Section* TIniFile::FindSection(const std::string& name) const {
    for (const auto& s : sections_)
        if (SameText(s.Name, name)) return &s;
    return nullptr;
}

TIniFile::Section* TIniFile::FindSection(const std::string& name) {
    for (auto& s : sections_)
        if (SameText(s.Name, name)) return &s;
    return nullptr;
}

bool TIniFile::SectionExists(const std::string& section) const { return FindSection(section) != nullptr; }

bool TIniFile::ValueExists(const std::string& section, const std::string& key) const {
    return Read(section, key).has_value();
}

// The first line with the key wins when there are duplicates, and WriteString changes that same
// line. A key with nothing after the equals sign counts as present and yields an empty string, not
// nullopt.
std::optional<std::string> TIniFile::Read(const std::string& section, const std::string& key) const {
    const Section* s = FindSection(section);
    if (!s) return std::nullopt;
    for (const auto& line : s->Lines)
        if (!line.Key.empty() && SameText(line.Key, key)) return line.Value;
    return std::nullopt;
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& fallback) const {
    auto v = Read(section, key);
    return v ? *v : fallback;
}

// Takes decimal digits with an optional sign and nothing else. Empty text is 0, so a key with an
// empty value reads as 0 and not as the fallback; a lone sign is nullopt.
std::optional<int> TIniFile::ParseInteger(const std::string& text) {
    if (text.empty()) return 0;
    size_t i = 0;
    bool negative = false;
    if (text[0] == '-' || text[0] == '+') {
        negative = text[0] == '-';
        i = 1;
    }
    if (i >= text.size()) return std::nullopt;
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
        // Stopping at the first excess keeps the 64-bit value from overflowing on long digit
        // strings. The limit is one above INT32_MAX so that -2147483648 gets through; its positive
        // twin is refused after the sign is applied.
        if (value > int64_t{INT32_MAX} + 1) return std::nullopt;
    }
    if (negative) value = -value;
    if (value > INT32_MAX || value < INT32_MIN) return std::nullopt;
    return static_cast<int>(value);
}

int TIniFile::ReadInteger(const std::string& section, const std::string& key, int fallback) const {
    auto v = Read(section, key);
    if (!v) return fallback;
    auto n = ParseInteger(*v);
    return n ? *n : fallback;
}

std::optional<bool> TIniFile::ParseBool(const std::string& text) {
    for (const char* word : {"TRUE", "YES", "Y"})
        if (SameText(text, word)) return true;
    for (const char* word : {"FALSE", "NO", "N"})
        if (SameText(text, word)) return false;
    // Other text counts as a number: 0 and empty text are false, 2 or -1 true. What is no number
    // either gives nullopt, and ReadBool falls back.
    if (auto n = ParseInteger(text)) return *n != 0;
    return std::nullopt;
}

bool TIniFile::ReadBool(const std::string& section, const std::string& key, bool fallback) const {
    auto v = Read(section, key);
    if (!v) return fallback;
    auto b = ParseBool(*v);
    return b ? *b : fallback;
}

void TIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
    // A line break would end the value early and let the rest of it stand
    // as lines of its own, and a NUL ends it for many readers. Such a value
    // (a file name can hold both) is not stored: the key keeps what it had.
    if (value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) return;
    Section* s = FindSection(section);
    if (!s) {
        sections_.push_back({section, {}});
        s = &sections_.back();
    }
    // Changing the value in place keeps the order of lines and the comments around them; a new key
    // goes to the end of its section.
    for (auto& line : s->Lines) {
        if (!line.Key.empty() && SameText(line.Key, key)) {
            line.Value = value;
            return;
        }
    }
    s->Lines.push_back({key, value});
}

void TIniFile::WriteInteger(const std::string& section, const std::string& key, int value) {
    WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
    WriteString(section, key, value ? "TRUE" : "FALSE");
}

void TIniFile::EraseSection(const std::string& section) {
    for (auto it = sections_.begin(); it != sections_.end(); ++it) {
        if (SameText(it->Name, section)) {
            // Erasing invalidates the iterator, so the loop must end here. The section's comment
            // lines go with it.
            sections_.erase(it);
            return;
        }
    }
}

// Lines end in a bare line feed whatever the loaded file used. The blank line after each section
// is skipped on loading, so repeated saves do not pile them up.
std::string TIniFile::Text() const {
    std::string out;
    for (const auto& line : preamble_) out += line + "\n";
    if (!preamble_.empty()) out += "\n";
    for (const auto& s : sections_) {
        out += "[" + s.Name + "]\n";
        for (const auto& line : s.Lines)
            out += line.Key.empty() ? line.Value + "\n" : line.Key + "=" + line.Value + "\n";
        out += "\n";
    }
    return out;
}

void TIniFile::UpdateFile() const {
    std::string text = Text();
    std::string bytes;
    switch (encoding_) {
        case TIniEncoding::Utf8: bytes = text; break;
        case TIniEncoding::Utf8Bom: bytes = "\xEF\xBB\xBF" + text; break;
        case TIniEncoding::Utf16LE: bytes = "\xFF\xFE" + Utf8ToUtf16(text, false); break;
        case TIniEncoding::Utf16BE: bytes = "\xFE\xFF" + Utf8ToUtf16(text, true); break;
    }
    // Unlike the constructor, nothing is caught here: an exception from a failed write reaches the
    // caller.
    WriteFileSafely(fileName_,
                    [&](TStream& stream) { stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size())); });
}

}  // namespace sw
