// Reading PDF documents. The parser finds keys by plain text search inside
// each object's text, so it handles documents laid out like the ones our
// writer makes and most simple producers' output; anything it cannot decode
// faithfully (several filters in a row, indexed or CMYK samples) ends in an
// error rather than a picture of noise.
#include "formats/pdf/pdf_reader.h"

#include <dlfcn.h>
#include <qpdf/qpdf-c.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "formats/jpeg/jpeg.h"
#include "formats/tiff/tiff.h"
#include "image/byte_order.h"
#include "image/format_table.h"
#include "image/limits.h"
#include "image/stream.h"

namespace sw {

namespace {

// ReadByte refills its buffer with this much at a time, so a Seek that lands inside the last 64
// KiB read costs no stream access.
constexpr size_t kReadChunk = 64 * 1024;

// Shared by the exception's constructor, by Explaining, which puts the details in brackets after
// it, and by LoadPage, which words the missing /XObject case itself.
const char* const kParameterNotFound = "Parameter not found !";

// A key that a lookup needed and did not find. Its message is the system's
// own; the reading steps add which object lacked which key.
class EPdfMissingKey : public EPdfError {
public:
    // RequireKey passes the key with its blanks trimmed. ValueOfObject passes "obj", the sign that
    // an object's text was empty or had no header; Explaining words that case as an object that is
    // not in the document.
    explicit EPdfMissingKey(std::string key) : EPdfError(kParameterNotFound), Key(std::move(key)) {}
    std::string Key;
    // Steps nest, so one exception can pass through several Explaining calls. The innermost one
    // knows the object best; it sets this flag, and the outer ones then leave the message alone.
    bool Explained = false;
};

// Runs one reading step, adding to a missing key or a damaged number what it
// means for the file; `what` names the object, as in "the image object 7".
template <typename F>
auto Explaining(const std::string& what, F&& step) -> decltype(step()) {
    // Returns what the step returns. The exceptions are caught by reference and sent on with a
    // bare throw, so the caller gets the same object with its changed message and can still catch
    // it by its own type.
    try {
        return step();
    } catch (EPdfMissingKey& e) {
        if (!e.Explained)
            e.SetMessage(
                std::string(kParameterNotFound) + " (" + what +
                (e.Key == "obj" ? ": an object it names is not in the document)" : ": no " + e.Key + " entry)"));
        e.Explained = true;
        throw;
    } catch (EConvertError& e) {
        const std::string m = e.Message();
        // A conversion error has no flag like Explained, so a closing bracket at the end of the
        // message marks one that an inner call has already explained.
        if (m.empty() || m.back() != ')') e.SetMessage(m + " (" + what + " is missing or damaged)");
        throw;
    }
}

bool IsWhite(char c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t' || c == '\f' || c == '\0'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsDelimiter(char c) { return c == '/' || c == '[' || c == ']' || c == '<' || c == '>' || c == '(' || c == ')'; }

// Strips every character up to the blank, control characters included. The cast matters: where
// char is signed, bytes from 0x80 up would be negative and would be cut off as well.
std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return s.substr(b, e - b);
}

// Takes off only CR and LF. Blanks stay, which the fixed columns of a cross-reference entry depend
// on.
std::string TrimLineEnds(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == '\r' || s[b] == '\n')) ++b;
    while (e > b && (s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
    return s.substr(b, e - b);
}

bool SameText(const std::string& a, const std::string& b) {
    // The sizes are compared first because std::equal reads b for as long as a runs.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Decimal positions may pass the 32-bit range; the rules are StrToInt's.
int64_t StrToInt64(const std::string& text) {
    // Digits only, without sign or blanks. The limit of 18 digits keeps the largest value,
    // 999999999999999999, below the 64-bit maximum of about 9.2 * 10^18, so stoll cannot overflow.
    // An empty text is an error, not 0.
    bool ok = !text.empty() && text.size() <= 18 && std::all_of(text.begin(), text.end(), IsDigit);
    if (!ok) throw EConvertError("'" + text + "' is not a valid integer value");
    return std::stoll(text);
}

// Returns the position just past the key, where its value begins. The lookups that must have their
// key go through here, so a missing one surfaces as EPdfMissingKey, which CompressionOf catches to
// mean "no filter".
size_t RequireKey(const std::string& text, const std::string& key) {
    size_t p = text.find(key);
    if (p == std::string::npos) throw EPdfMissingKey(Trim(key));
    return p + key.size();
}

// Where `key` first stands in `text`, letter case ignored.
size_t FindNoCase(const std::string& text, const std::string& key) {
    auto it = std::search(text.begin(), text.end(), key.begin(), key.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
    return it == text.end() ? std::string::npos : static_cast<size_t>(it - text.begin());
}

// A key as a whole PDF name: "/K" does not match inside "/Kids".
size_t FindName(const std::string& text, const std::string& key) {
    size_t p = text.find(key);
    while (p != std::string::npos) {
        size_t end = p + key.size();
        // A letter or digit after the match means a longer name, so the search goes on one
        // character further. In "/Kids [4 0 R] /K -1" the key "/K" fails at "/Kids", where an "i"
        // follows, and matches at the second place. A key that ends the text counts as whole.
        if (end >= text.size() || !std::isalnum(static_cast<unsigned char>(text[end]))) return p;
        p = text.find(key, p + 1);
    }
    return p;
}

// May return text.size() when only blanks are left, so callers test the position before they index
// with it.
size_t SkipBlanks(const std::string& text, size_t p) {
    while (p < text.size() && IsWhite(text[p])) ++p;
    return p;
}

// --- The text lookups --------------------------------------------------------

std::string DigitsFrom(const std::string& text, size_t p) {
    // The clamp lets a caller pass npos from a failed search: the result is then empty, and the
    // number conversion that follows reports it. Otherwise everything before the first digit is
    // skipped, so "12 0 R" gives "12".
    p = std::min(p, text.size());
    while (p < text.size() && !IsDigit(text[p])) ++p;
    size_t b = p;
    while (p < text.size() && IsDigit(text[p])) ++p;
    return text.substr(b, p - b);
}

// From "/Width 640/Height 480" the key "/Width" gives 640. A missing key raises EPdfMissingKey and
// a key with no digits after it raises EConvertError; Explaining handles both.
int NumberAfter(const std::string& text, const std::string& key) {
    return StrToInt(DigitsFrom(text, RequireKey(text, key)));
}

std::string TokenAfter(const std::string& text, const std::string& key) {
    size_t p = SkipBlanks(text, RequireKey(text, key));
    // The first character is taken whatever it is, because a name's own "/" is a delimiter and
    // would end the token at once. " /DeviceRGB/Filter" thus gives "/DeviceRGB".
    size_t b = p;
    // A name ends at the next delimiter too: "/DeviceRGB/Filter" is legal.
    if (p < text.size()) ++p;
    while (p < text.size() && !IsWhite(text[p]) && !IsDelimiter(text[p])) ++p;
    return text.substr(b, p - b);
}

// Unlike the lookups built on RequireKey, a missing key gives an empty text and no exception,
// which suits the optional trailer entries. Without the end mark the rest of the text is returned.
std::string TextBetween(const std::string& text, const std::string& key, const std::string& endMark) {
    size_t p = text.find(key);
    if (p == std::string::npos) return {};
    p += key.size();
    size_t e = text.find(endMark, p);
    return text.substr(p, e == std::string::npos ? std::string::npos : e - p);
}

// The bracketed list after a key, such as "/Kids [" or "/MediaBox [", with any
// white space before the bracket; empty when the key or the bracket is absent.
std::string ListAfter(const std::string& text, const std::string& key) {
    size_t p = text.find(key);
    if (p == std::string::npos) return {};
    p = SkipBlanks(text, p + key.size());
    if (p >= text.size() || text[p] != '[') return {};
    size_t e = text.find(']', p + 1);
    return text.substr(p + 1, e == std::string::npos ? std::string::npos : e - p - 1);
}

// Each single bracket is counted, so "<<" adds two and ">>" takes two away. In "<</A <</B 1>>>>"
// the level goes 2, 4, 2, 0 and the text ends at the last bracket. Hexadecimal strings in single
// brackets balance out the same way. A dictionary that is never closed runs to the end of the
// text.
std::string DictionaryFrom(const std::string& text, size_t p) {
    size_t b = text.find("<<", p);
    if (b == std::string::npos) throw EPdfError("Parameter is not a dictionary !");
    int level = 0;
    size_t i = b;
    for (; i < text.size(); ++i) {
        if (text[i] == '<')
            ++level;
        else if (text[i] == '>' && --level == 0)
            break;
    }
    return text.substr(b, i == text.size() ? std::string::npos : i - b + 1);
}

// With the key "obj" this gives the dictionary of the object itself, since the word stands in the
// object's header.
std::string DictionaryAfter(const std::string& text, const std::string& key) {
    return DictionaryFrom(text, RequireKey(text, key));
}

// "/Length 12 0 R" gives "12 0 R"; callers take the object number from it with DigitsFrom.
std::string ReferenceAfter(const std::string& text, const std::string& key) {
    size_t p = SkipBlanks(text, RequireKey(text, key));
    size_t e = text.find('R', p);
    return text.substr(p, e == std::string::npos ? std::string::npos : e - p + 1);
}

// Looser than ListAfter: the key must exist, and the next "[" is used wherever it stands. Callers
// therefore ask ArrayFollows first, or the bracket of some later key could be taken for this one.
std::string ArrayAfter(const std::string& text, const std::string& key) {
    size_t p = text.find('[', RequireKey(text, key));
    if (p == std::string::npos) return {};
    size_t e = text.find(']', p + 1);
    return text.substr(p + 1, e == std::string::npos ? std::string::npos : e - p - 1);
}

bool DictionaryFollows(const std::string& text, const std::string& key) {
    size_t p = SkipBlanks(text, RequireKey(text, key));
    // The position may be the end of the text here; compare accepts that and finds no match.
    return text.compare(p, 2, "<<") == 0;
}

bool ArrayFollows(const std::string& text, const std::string& key) {
    size_t p = SkipBlanks(text, RequireKey(text, key));
    return p < text.size() && text[p] == '[';
}

bool ReferenceFollows(const std::string& text, const std::string& key) {
    // Only digits and white space may stand between the key and the "R". "/Length 12 0 R" passes,
    // while "/Length 1234/Filter" stops at the slash and is a direct value.
    size_t p = RequireKey(text, key);
    while (p < text.size() && (IsDigit(text[p]) || IsWhite(text[p]))) ++p;
    return p < text.size() && text[p] == 'R';
}

// Reads from the very first character, so callers trim the text beforehand. The object number of
// "7 0 R" comes out as "7".
std::string FirstToken(const std::string& text) {
    size_t p = 0;
    while (p < text.size() && !IsWhite(text[p])) ++p;
    return text.substr(0, p);
}

// A box number: sign and decimal part included, so 612.5 is one number.
bool NextBoxNumber(std::string& list, double& value) {
    size_t p = 0;
    // A sign or a point opens a number only when a digit or a point follows it, so a lone "-" is
    // skipped over.
    auto starts = [&](size_t i) {
        return IsDigit(list[i]) || ((list[i] == '-' || list[i] == '+' || list[i] == '.') && i + 1 < list.size() &&
                                    (IsDigit(list[i + 1]) || list[i + 1] == '.'));
    };
    while (p < list.size() && !starts(p)) ++p;
    if (p >= list.size()) {
        list.clear();
        return false;
    }
    size_t b = p;
    if (list[p] == '-' || list[p] == '+') ++p;
    while (p < list.size() && (IsDigit(list[p]) || list[p] == '.')) ++p;
    std::string number = list.substr(b, p - b);
    list.erase(0, p);
    char* end = nullptr;
    value = std::strtod(number.c_str(), &end);
    // strtod must use up the whole text. For "1.2.3" it stops after "1.2", and the number is
    // refused rather than cut short.
    if (end != number.c_str() + number.size())
        throw EConvertError("'" + number + "' is not a valid floating point value");
    return true;
}

// Numbers that are missing become 0, and so does the whole box when there is no /MediaBox. A zero
// page extent is not caught here but later, in ResolutionOf.
void ReadBox(const std::string& text, double box[4]) {
    std::string list = ListAfter(text, "/MediaBox");
    for (int i = 0; i < 4; ++i) {
        box[i] = 0;
        if (!list.empty() && !NextBoxNumber(list, box[i])) box[i] = 0;
    }
}

// The text of an object after its "obj" keyword, for values stored apart.
std::string ValueOfObject(const std::string& objectText) {
    // The first "obj" is the one in the header, and the last six characters are the closing
    // "endobj". From "12 0 obj", "4321", "endobj" on three lines the result is "4321". An object
    // that was not found has an empty text and ends in the exception.
    size_t p = objectText.find("obj");
    if (p == std::string::npos) throw EPdfMissingKey("obj");
    std::string v = TrimLineEnds(Trim(objectText.substr(p + 3)));
    v = v.size() >= 6 ? v.substr(0, v.size() - 6) : std::string();
    return Trim(v);
}

// Dots per inch from pixels over a page extent in points.
uint16_t ResolutionOf(int pixels, double points) {
    if (points == 0) throw EZeroDivide("Floating point division by zero");
    // A point is 1/72 inch. A picture 1700 pixels wide on a page of 612 points covers 612 / 72 =
    // 8.5 inches, which gives 200 dots per inch.
    double dpi = std::nearbyint(pixels / (points / 72.0));
    // A page absurdly small or given backwards would not fit 16 bits; a tiny
    // picture on a large page still has a resolution, and a save divides by it.
    return static_cast<uint16_t>(std::clamp(dpi, 1.0, 65535.0));
}

}  // namespace

// ---------------------------------------------------------------------------
// libqpdf, opened on the first document that needs it: a program that never
// meets such a document does not load it.

namespace {

// One list of names drives both the pointer members and their lookup, so a function added to it
// gets both. The member types come from the library's header by decltype, which keeps each pointer
// in step with its declaration.
struct TQpdfLibrary {
// clang-format off
#define SW_QPDF_FUNCTIONS(X) \
    X(qpdf_init) \
    X(qpdf_cleanup) \
    X(qpdf_silence_errors) \
    X(qpdf_set_suppress_warnings) \
    X(qpdf_set_attempt_recovery) \
    X(qpdf_read_memory) \
    X(qpdf_has_error) \
    X(qpdf_get_error) \
    X(qpdf_get_error_full_text) \
    X(qpdf_get_root) \
    X(qpdf_get_trailer) \
    X(qpdf_get_object_by_id) \
    X(qpdf_oh_get_object_id) \
    X(qpdf_oh_get_key) \
    X(qpdf_oh_is_null) \
    X(qpdf_oh_is_stream) \
    X(qpdf_oh_is_integer) \
    X(qpdf_oh_get_int_value) \
    X(qpdf_oh_get_dict) \
    X(qpdf_oh_unparse_resolved) \
    X(qpdf_oh_get_stream_data) \
    X(qpdf_oh_release_all)
// clang-format on
#define SW_QPDF_MEMBER(name) decltype(&::name) name = nullptr;
    SW_QPDF_FUNCTIONS(SW_QPDF_MEMBER)
#undef SW_QPDF_MEMBER

    std::string Failure;

    // Does not throw: what goes wrong is kept in Failure for Qpdf() to report. The library is
    // never closed, because the pointers stay in use for as long as the static object that holds
    // them.
    TQpdfLibrary() {
        void* lib = nullptr;
        for (const char* soname : {SW_QPDF_SONAME, "libqpdf.so"})
            if ((lib = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL))) break;
        if (!lib) {
            // After the loop this is the message for the last name that was tried.
            const char* why = ::dlerror();
            Failure = why ? why : SW_QPDF_SONAME;
            return;
        }
#define SW_QPDF_SYMBOL(name)                                             \
    if (Failure.empty()) {                                               \
        name = reinterpret_cast<decltype(&::name)>(::dlsym(lib, #name)); \
        if (!name) Failure = #name " missing";                           \
    }
        // Once a name is missing, the remaining lookups are skipped, so Failure names the first
        // missing function and the later members stay null.
        SW_QPDF_FUNCTIONS(SW_QPDF_SYMBOL)
#undef SW_QPDF_SYMBOL
    }
#undef SW_QPDF_FUNCTIONS
};

const TQpdfLibrary& Qpdf() {
    // Loaded on the first call and then kept. A failed load is kept as well: later calls throw the
    // same message without trying again.
    static const TQpdfLibrary library;
    if (!library.Failure.empty())
        throw EPdfError(
            "Invalid PDF stream: \"xref\" not found ! (the document keeps its cross-reference table in a "
            "compressed stream, which needs libqpdf: " +
            library.Failure + ")");
    return library;
}

}  // namespace

// A document read by libqpdf, seen the way the scanner sees a classic one:
// each object as the text "N 0 obj ... endobj" and each stream's data as
// stored in the file.
class TQpdfDocument {
public:
    // Qpdf() is called first, so a missing library throws before there is any handle to release.
    // The bytes must be moved into the member before the read, since the library works on that
    // buffer without copying it.
    explicit TQpdfDocument(std::vector<char> bytes) : L(Qpdf()), bytes_(std::move(bytes)) {
        q_ = L.qpdf_init();
        L.qpdf_silence_errors(q_);
        L.qpdf_set_suppress_warnings(q_, QPDF_TRUE);
        // A damaged document is refused, as the scanner refuses one, rather
        // than rebuilt by guesswork.
        L.qpdf_set_attempt_recovery(q_, QPDF_FALSE);
        if (L.qpdf_read_memory(q_, "PDF document", bytes_.data(), bytes_.size(), nullptr) & QPDF_ERRORS) {
            // A constructor that throws runs no destructor.
            try {
                // The error text belongs to the handle, so Fail has to fetch it before the handler
                // below releases that handle.
                Fail();
            } catch (...) {
                L.qpdf_cleanup(&q_);
                throw;
            }
        }
    }
    ~TQpdfDocument() { L.qpdf_cleanup(&q_); }
    // The object owns q_; a copy would release the same handle a second time.
    TQpdfDocument(const TQpdfDocument&) = delete;
    TQpdfDocument& operator=(const TQpdfDocument&) = delete;

    int RootId() { return Checked(L.qpdf_oh_get_object_id(q_, L.qpdf_get_root(q_))); }
    // Gives -1 for a document without an information dictionary.
    int InfoId() {
        qpdf_oh info = L.qpdf_oh_get_key(q_, L.qpdf_get_trailer(q_), "/Info");
        return Checked(L.qpdf_oh_is_null(q_, info) ? -1 : L.qpdf_oh_get_object_id(q_, info));
    }
    // The trailer's /Size: how many objects the document may hold.
    int64_t ObjectCount() {
        qpdf_oh size = L.qpdf_oh_get_key(q_, L.qpdf_get_trailer(q_), "/Size");
        return Checked(L.qpdf_oh_is_integer(q_, size) ? L.qpdf_oh_get_int_value(q_, size) : 0);
    }

    // An object that is null or unknown gives an empty text, the same answer GetObjectAsString
    // gives for a number outside the classic table. A stream object shows its dictionary and an
    // empty stream body; StreamData fetches the data itself.
    std::string ObjectText(int id) {
        qpdf_oh oh = L.qpdf_get_object_by_id(q_, id, 0);
        std::string text;
        if (!L.qpdf_oh_is_null(q_, oh)) {
            bool stream = L.qpdf_oh_is_stream(q_, oh);
            text = std::to_string(id) + " 0 obj\n" +
                   L.qpdf_oh_unparse_resolved(q_, stream ? L.qpdf_oh_get_dict(q_, oh) : oh) +
                   (stream ? "\nstream\nendstream" : "") + "\nendobj";
        }
        // Handles pile up per object looked at; a large document is read
        // object by object, so they are let go after each.
        L.qpdf_oh_release_all(q_);
        return Checked(text);
    }

    void StreamData(int id, TStream& dest) {
        qpdf_oh oh = L.qpdf_get_object_by_id(q_, id, 0);
        unsigned char* data = nullptr;
        size_t length = 0;
        QPDF_BOOL filtered = QPDF_FALSE;
        if (!L.qpdf_oh_is_stream(q_, oh)) throw EPdfError("Stream not found !");
        // With qpdf_dl_none no filter is undone, so the data still matches the /Filter entry in
        // the object's text, and CompressionOf can treat both kinds of document alike.
        QPDF_ERROR_CODE rc = L.qpdf_oh_get_stream_data(q_, oh, qpdf_dl_none, &filtered, &data, &length);
        L.qpdf_oh_release_all(q_);
        // The library allocates the buffer with malloc and leaves it to the caller. It gets an
        // owner before the error test, so it is freed when Fail or the write throws.
        std::unique_ptr<unsigned char, decltype(&std::free)> owned(data, &std::free);
        if (rc & QPDF_ERRORS) Fail();
        if (length) dest.WriteBuffer(data, static_cast<int64_t>(length));
    }

private:
    template <typename T>
    T Checked(T value) {
        // The argument is worked out before this body runs, so one test here covers the library
        // calls made inside it. The library's functions do not throw; an error waits in the handle
        // until it is asked for.
        if (L.qpdf_has_error(q_)) Fail();
        return value;
    }
    [[noreturn]] void Fail() {
        qpdf_error e = L.qpdf_get_error(q_);
        std::string why = e ? L.qpdf_get_error_full_text(q_, e) : "unreadable document";
        throw EPdfError("Invalid PDF stream: " + why + " !");
    }

    const TQpdfLibrary& L;
    // Must live as long as q_, which reads objects out of this buffer on demand.
    std::vector<char> bytes_;
    qpdf_data q_ = nullptr;
};

// ---------------------------------------------------------------------------
// TPDFParser

TPDFParser::TPDFParser(TStream& stream) : FStream(stream), FStartPos(stream.Position()) { bufferStart_ = FStartPos; }

// Defined here, where TQpdfDocument is a complete type, so that FQpdf can destroy the document it
// holds.
TPDFParser::~TPDFParser() = default;

// bufferStart_ is the stream position of the first buffered byte. The stream is positioned anew
// before each refill, so code that moved it in the meantime does no harm. At the end of the data
// the result is -1, outside the byte range 0 to 255.
int TPDFParser::ReadByte() {
    if (bufferPos_ >= buffer_.size()) {
        bufferStart_ += static_cast<int64_t>(buffer_.size());
        buffer_.resize(kReadChunk);
        FStream.SetPosition(bufferStart_);
        int64_t n = FStream.Read(buffer_.data(), static_cast<int64_t>(buffer_.size()));
        buffer_.resize(static_cast<size_t>(std::max<int64_t>(n, 0)));
        bufferPos_ = 0;
        if (buffer_.empty()) return -1;
    }
    return buffer_[bufferPos_++];
}

void TPDFParser::Seek(int64_t position) {
    // The position just past the last buffered byte counts as inside: the next ReadByte then
    // refills from exactly there. For any other position the buffer is dropped, and the stream is
    // not touched until a byte is wanted.
    if (position >= bufferStart_ && position <= bufferStart_ + static_cast<int64_t>(buffer_.size())) {
        bufferPos_ = static_cast<size_t>(position - bufferStart_);
        return;
    }
    buffer_.clear();
    bufferPos_ = 0;
    bufferStart_ = position;
}

// On success the position is just past the keyword; on a mismatch it goes back to where it was, so
// callers can try one keyword after another. The -1 at the end of the data equals no character and
// counts as a mismatch.
bool TPDFParser::MatchKeyword(const char* keyword) {
    int64_t start = Tell();
    for (const char* k = keyword; *k; ++k) {
        if (ReadByte() != static_cast<unsigned char>(*k)) {
            Seek(start);
            return false;
        }
    }
    return true;
}

void TPDFParser::SkipLineEnd() {
    // Two characters at most, enough for CR LF as well as for a single CR or LF.
    for (int i = 0; i < 2; ++i) {
        int64_t at = Tell();
        int c = ReadByte();
        if (c != '\r' && c != '\n') {
            Seek(at);
            return;
        }
    }
}

// Uses up the character that ends the digits too. In the subsection header "0 6" the first call
// takes the blank with it, and the second takes the first character of the line end. The result is
// empty when no digit is found.
std::string TPDFParser::ReadNumberText() {
    int c = ReadByte();
    while (c == ' ') c = ReadByte();
    std::string digits;
    while (c >= '0' && c <= '9') {
        digits += static_cast<char>(c);
        c = ReadByte();
    }
    return digits;
}

std::string TPDFParser::ReadLine() {
    std::string line;
    int c;
    while ((c = ReadByte()) >= 0 && c != '\n') line += static_cast<char>(c);
    // Empty lines that follow are taken as well, so the next call starts on real text. A CR before
    // the LF stays in the result, and the caller trims it.
    while (c == '\n') {
        int64_t at = Tell();
        c = ReadByte();
        if (c != '\n') Seek(at);
    }
    return line;
}

// Returns the text up to and including the marker and leaves the position right after it. When the
// data ends first, everything read so far is returned without an error.
std::string TPDFParser::ReadUpToMarker(const std::string& marker, bool dropLineEnds) {
    std::string text;
    const size_t m = marker.size();
    // No whole marker starts before this index, so the text is not searched again from its start.
    // After a first slice of 4096 bytes with the 6-character "endobj" it becomes 4091, which keeps
    // the last 5 characters in the search.
    size_t searchFrom = 0;
    for (;;) {
        if (bufferPos_ >= buffer_.size()) {
            // Reading one byte refills an empty buffer; the byte is handed back at once, because
            // the slice below starts with it.
            if (ReadByte() < 0) return text;
            --bufferPos_;
        }
        const uint8_t* begin = buffer_.data() + bufferPos_;
        // A slice at a time: an object of a few bytes costs a few bytes, not
        // a copy of the whole read-ahead buffer.
        size_t count = std::min<size_t>(buffer_.size() - bufferPos_, 4096);
        if (dropLineEnds) {
            for (size_t i = 0; i < count; ++i)
                if (begin[i] != '\r' && begin[i] != '\n') text += static_cast<char>(begin[i]);
        } else {
            text.append(reinterpret_cast<const char*>(begin), count);
        }
        size_t found = text.find(marker, searchFrom);
        if (found != std::string::npos) {
            // Give back what was read past the marker.
            size_t keep = found + m;
            size_t extra = text.size() - keep;
            if (!dropLineEnds) {
                bufferPos_ += count - extra;
            } else {
                // Count back over the raw bytes, skipping dropped line ends.
                size_t raw = count;
                // Say the slice is ">>", CR, LF, "start", LF, 10 bytes, and the marker is ">>": 5
                // kept characters lie past it. The walk back skips the last LF, counts the 5
                // letters and stops with raw at 4. The next byte read is then the "s", and the
                // line end after the marker is used up.
                size_t kept = extra;
                while (kept > 0) {
                    --raw;
                    if (begin[raw] != '\r' && begin[raw] != '\n') --kept;
                }
                bufferPos_ += raw;
            }
            text.resize(keep);
            return text;
        }
        bufferPos_ += count;
        // The marker may straddle two reads.
        searchFrom = text.size() + 1 >= m ? text.size() + 1 - m : 0;
    }
}

void TPDFParser::CheckHeader() {
    // Puts the stream back where it was on every way out, a throw included.
    struct Restore {
        TStream& s;
        int64_t p;
        ~Restore() { s.SetPosition(p); }
    } restore{FStream, FStream.Position()};
    FStream.SetPosition(FStartPos);
    char head[1024];
    int64_t n = FStream.Read(head, sizeof head);
    std::string text(head, static_cast<size_t>(std::max<int64_t>(n, 0)));
    size_t zero = text.find('\0');
    // The bytes after the first NUL are not searched for the header.
    if (zero != std::string::npos) text.resize(zero);
    size_t p = text.find("%PDF-");
    if (p == std::string::npos) throw EPdfError("Invalid PDF stream: header not found !");
    auto digit = [&](size_t i) { return StrToInt(i < text.size() ? text.substr(i, 1) : std::string()); };
    // In "%PDF-1.7" the digits stand 5 and 7 characters after the start, giving 1 + 7 / 10.0 =
    // 1.7. A header cut off too early gives an empty text and thus a conversion error.
    FVersion = digit(p + 5) + digit(p + 7) / 10.0;
}

// Finds the newest section from the end of the file, follows the chain of older ones, and then
// either indexes the classic table or hands the whole document to libqpdf.
void TPDFParser::ReadXref() {
    struct Restore {
        TStream& s;
        int64_t p;
        ~Restore() { s.SetPosition(p); }
    } restore{FStream, FStream.Position()};
    int64_t size = FStream.Size();
    int64_t tailStart = std::max<int64_t>(0, size - 1024);
    FStream.SetPosition(tailStart);
    std::string tail(static_cast<size_t>(size - tailStart), '\0');
    int64_t n = FStream.Read(tail.data(), static_cast<int64_t>(tail.size()));
    tail.resize(static_cast<size_t>(std::max<int64_t>(n, 0)));

    // The last end marker belongs to the newest section: an incremental
    // update appends its own startxref and %%EOF after the original ones.
    size_t eof = tail.rfind("%%EOF");
    if (eof == std::string::npos) throw EPdfError("Invalid PDF stream: EOF not found !");
    // "startxref" has 9 characters, so a search back from eof - 9 accepts only a keyword that ends
    // before the end marker. The test on eof keeps the subtraction from wrapping round.
    size_t key = eof >= 9 ? tail.rfind("startxref", eof - 9) : std::string::npos;
    if (key == std::string::npos) throw EPdfError("Invalid PDF stream: XREF offset not found !");
    std::string number = Trim(tail.substr(key + 9, eof - key - 9));
    FXREFOffset = Explaining("the position after \"startxref\"", [&] { return StrToInt64(number); });
    if (FXREFOffset == 0) throw EPdfError("Invalid PDF stream: XREF offset not found !");
    // The order matters: FHybrid is set while the sections are being parsed. A section that is an
    // object, or a trailer that names one, means that part of the table is out of the scanner's
    // reach, so libqpdf takes over.
    if (!ParseCrossReferenceSection(FXREFOffset) || FHybrid) {
        OpenThroughQpdf();
        return;
    }
    FObjectIndex.reserve(FXRef.size());
    // emplace keeps the first entry for a number. FXRef lists newer sections first, so an object
    // that an update replaced is found at its new position.
    for (size_t i = 0; i < FXRef.size(); ++i) FObjectIndex.emplace(FXRef[i].Index, i);
}

// Looks for an object header such as "12 0 obj", which is how a compressed cross-reference section
// begins. Each call of the lambda also uses up the one character after its digits. The read
// position is left wherever the test ended.
bool TPDFParser::ObjectStartsAt(int64_t position) {
    Seek(position);
    auto digits = [this] {
        int count = 0, c;
        while ((c = ReadByte()) >= '0' && c <= '9') ++count;
        return count > 0 && (c == ' ' || c == '\r' || c == '\n');
    };
    if (!digits() || !digits()) return false;
    int c;
    while ((c = ReadByte()) == ' ' || c == '\r' || c == '\n') {
    }
    // The loop has already read the "o", so only the other two letters remain to be matched.
    return c == 'o' && MatchKeyword("bj");
}

void TPDFParser::OpenThroughQpdf() {
    // The copy begins where the document begins in the stream, so positions inside it count from
    // its first byte.
    const int64_t size = FStream.Size() - FStartPos;
    std::vector<char> bytes(static_cast<size_t>(std::max<int64_t>(size, 0)));
    FStream.SetPosition(FStartPos);
    FStream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    FQpdf = std::make_unique<TQpdfDocument>(std::move(bytes));
    // The classic table may be partly filled by now. It is emptied, since lookups go by FQpdf from
    // here on.
    FXRef.clear();
    FObjectIndex.clear();
    FRootObjectId = FQpdf->RootId();
    FInfoObjectId = FQpdf->InfoId();
}

// Returns false when an object stands where a table should, which sends ReadXref to libqpdf;
// anything else there is an error. On true, FXRef holds the entries of the whole chain, the newest
// section first.
bool TPDFParser::ParseCrossReferenceSection(int64_t streamOffset) {
    // Older sections are read after newer ones (their entries come later in
    // the table, so the newest entry of an object is found first) and their
    // catalog and information numbers do not replace the newer ones.
    bool rootSet = false, infoSet = false;
    for (;;) {
        // A /Prev that leads back to a section already read would otherwise keep this loop running
        // for good.
        if (std::find(sectionsSeen_.begin(), sectionsSeen_.end(), streamOffset) != sectionsSeen_.end())
            throw EPdfError("Invalid PDF stream: cross-reference sections form a loop !");
        sectionsSeen_.push_back(streamOffset);

        Seek(streamOffset);
        if (!MatchKeyword("xref")) {
            if (ObjectStartsAt(streamOffset)) return false;
            throw EPdfError("Invalid PDF stream: \"xref\" not found !");
        }
        SkipLineEnd();
        while (!MatchKeyword("trailer")) {
            const int64_t first = Explaining("the first object number of a cross-reference subsection",
                                             [&] { return StrToInt64(ReadNumberText()); });
            const int count =
                Explaining("the entry count of the cross-reference subsection from object " + std::to_string(first),
                           [&] { return StrToInt(ReadNumberText()); });
            // Checked before the numbers are narrowed to int below. With at most 18 digits in
            // first, the 64-bit sum cannot overflow.
            if (first + count - 1 > INT_MAX)
                throw EPdfError(
                    Format("Invalid PDF stream: object number %lld of the cross-reference table is out "
                           "of range !",
                           static_cast<long long>(std::max<int64_t>(first, first + count - 1))));
            SkipLineEnd();
            for (int i = 0; i < count; ++i) {
                const int index = static_cast<int>(first + i);
                Explaining("the cross-reference entry of object " + std::to_string(index), [&] {
                    std::string line = TrimLineEnds(ReadLine());
                    TPDFObject obj;
                    // Fixed columns: in "0000000017 00000 n" characters 0 to 9 are the offset, 17,
                    // and characters 11 to 15 the revision, 0. A line too short for the revision
                    // gives an empty text and so a conversion error that names the object.
                    obj.StreamOffset = StrToInt64(line.substr(0, 10));
                    obj.Revision =
                        static_cast<uint16_t>(StrToInt(line.size() > 11 ? line.substr(11, 5) : std::string()));
                    obj.Index = index;
                    FXRef.push_back(obj);
                });
            }
        }
        SkipLineEnd();
        // With the line ends dropped, "/Size 6" and "/Root 1 0 R" on two lines become "/Size
        // 6/Root 1 0 R". Keys can still be found, since each begins with a slash.
        std::string trailer = ReadUpToMarker(">>", true);
        // /XRefStm points to a compressed section that accompanies the classic one. The chain is
        // still read to its end; ReadXref acts on the flag afterwards.
        if (FindName(trailer, "/XRefStm") != std::string::npos) FHybrid = true;

        // "/Root 1 0 R" gives "1 0", whose first token is the object number.
        std::string root = Trim(TextBetween(trailer, "/Root ", " R"));
        if (!root.empty() && !rootSet) {
            FRootObjectId = Explaining("the trailer's /Root", [&] { return StrToInt(FirstToken(root)); });
            rootSet = true;
        }
        std::string info = Trim(TextBetween(trailer, "/Info ", " R"));
        if (!info.empty() && !infoSet) {
            FInfoObjectId = Explaining("the trailer's /Info", [&] { return StrToInt(FirstToken(info)); });
            infoSet = true;
        }
        // The digits after the key: most producers put one key per line, so
        // the value is often followed by a line end or ">>", not a blank.
        size_t prev = FindName(trailer, "/Prev");
        if (prev == std::string::npos) break;
        streamOffset = Explaining("the trailer's /Prev", [&] { return StrToInt64(DigitsFrom(trailer, prev + 5)); });
    }
    return true;
}

// The one way to an object's text for both kinds of document. An unknown number gives an empty
// text, and it is the lookup after it that raises the error. The result is a copy, so fetching
// another object does not disturb it.
std::string TPDFParser::GetObjectAsString(int id) {
    if (FQpdf) return FQpdf->ObjectText(id);
    auto it = FObjectIndex.find(id);
    if (it == FObjectIndex.end()) return {};
    const TPDFObject& object = FXRef[it->second];
    if (object.StreamOffset == 0) throw EPdfError(Format("Invalid PDF stream: object offset %d not valid !", id));
    Seek(object.StreamOffset);
    return ReadUpToMarker("endobj", false);
}

void TPDFParser::ReadRoot() {
    std::string catalog = GetObjectAsString(FRootObjectId);
    std::string pages = Trim(TextBetween(catalog, "/Pages ", " R"));
    // A catalog without /Pages leaves an empty text here, which fails in the conversion and is
    // reported with this description.
    const int tree = Explaining(Format("the catalog's page tree (/Pages of object %d)", FRootObjectId),
                                [&] { return StrToInt(FirstToken(pages)); });
    ParsePageSection(tree, 0);
}

void TPDFParser::ParsePageSection(int pagesSectionId, int depth) {
    // Real trees are a few levels deep; a chain of thousands would only
    // exhaust the stack.
    if (depth > ImageLimits().PdfTreeDepth) throw EPdfError("Invalid PDF stream: the page tree is too deep !");
    // Two records with different uses: pageNodePath_ holds the nodes from the root down to this
    // one and shrinks again on return, while pageNodesSeen_ keeps every node ever met.
    pageNodePath_.push_back(pagesSectionId);
    pageNodesSeen_.insert(pagesSectionId);
    // A page per object at most: more means pages are listed again and again.
    const size_t objectLimit =
        FQpdf ? static_cast<size_t>(std::max<int64_t>(FQpdf->ObjectCount(), 0)) : FObjectIndex.size();

    std::string node = GetObjectAsString(pagesSectionId);
    double box[4];
    // This node's box is used for those of its pages that have none of their own.
    ReadBox(node, box);
    const std::string kids = Trim(ListAfter(node, "/Kids"));
    size_t at = 0;
    while (at < kids.size()) {
        // In "3 0 R 5 0 R" the first " R" is at index 3, so the first piece is "3 0 R" and the
        // next one starts at index 5. Without a further " R" the rest of the list is the last
        // piece.
        size_t r = kids.find(" R", at);
        size_t end = r == std::string::npos ? kids.size() : r + 2;
        std::string kid = Trim(kids.substr(at, end - at));
        at = end;
        if (kid.empty()) break;
        int kidId = Explaining(Format("the /Kids list of page tree node %d", pagesSectionId),
                               [&] { return StrToInt(FirstToken(kid)); });
        // Has to come before the test for repeated nodes: an ancestor is in that set too, and a
        // loop would be passed over in silence instead of being reported.
        if (std::find(pageNodePath_.begin(), pageNodePath_.end(), kidId) != pageNodePath_.end())
            throw EPdfError("Invalid PDF stream: the page tree contains a loop !");
        // A node listed twice is one node: its pages count once.
        if (!pageNodesSeen_.insert(kidId).second) continue;
        std::string kidText = GetObjectAsString(kidId);
        // "/Type /Page" does not contain "/Pages", so a node without that text is a page and the
        // others are subtrees.
        if (kidText.find("/Pages") == std::string::npos) {
            if (FPages.size() >= objectLimit)
                throw EPdfError("Invalid PDF stream: the page tree lists more pages than the document has objects !");
            TPDFPage page;
            page.Index = kidId;
            double own[4];
            ReadBox(kidText, own);
            bool hasOwn = !ListAfter(kidText, "/MediaBox").empty();
            for (int i = 0; i < 4; ++i) page.MediaBox[i] = hasOwn ? own[i] : box[i];
            FPages.push_back(page);
        } else {
            ParsePageSection(kidId, depth + 1);
        }
    }
    pageNodePath_.pop_back();
}

// Gives the resource dictionary whether it stands in the page or in an object of its own. A page
// with no /Resources raises EPdfMissingKey, which LoadPage reports with the page's number.
std::string TPDFParser::GetPageResources(int id) {
    std::string page = GetObjectAsString(id);
    if (DictionaryFollows(page, "/Resources")) return DictionaryAfter(page, "/Resources");
    int ref = StrToInt(DigitsFrom(ReferenceAfter(page, "/Resources"), 0));
    return DictionaryAfter(GetObjectAsString(ref), "obj");
}

// Returns the object number of the first entry in the page's /XObject dictionary; later entries
// are not looked at.
int TPDFParser::GetFirstPageImage(int id) {
    std::string resources = GetPageResources(id);
    std::string xobjects;
    // The XObject dictionary may itself be an object of its own.
    if (!DictionaryFollows(resources, "/XObject") && ReferenceFollows(resources, "/XObject"))
        xobjects =
            DictionaryAfter(GetObjectAsString(StrToInt(DigitsFrom(ReferenceAfter(resources, "/XObject"), 0))), "obj");
    else
        xobjects = DictionaryAfter(resources, "/XObject");
    // Takes the outer brackets and blanks off both ends, so "<</Im7 7 0 R>>" becomes "/Im7 7 0 R".
    size_t b = 0, e = xobjects.size();
    while (b < e && (IsWhite(xobjects[b]) || xobjects[b] == '<')) ++b;
    while (e > b && (IsWhite(xobjects[e - 1]) || xobjects[e - 1] == '>')) --e;
    std::string entries = Trim(xobjects.substr(b, e - b));
    // "/Im7 7 0 R ...": the number after the first name.
    size_t p = 0;
    while (p < entries.size() && !IsWhite(entries[p])) ++p;
    while (p < entries.size() && IsWhite(entries[p])) ++p;
    size_t q = p;
    while (q < entries.size() && !IsWhite(entries[q])) ++q;
    return StrToInt(entries.substr(p, q - p));
}

// Writes the data as it is stored, with its filter still applied; source is the object's text from
// GetObjectAsString.
void TPDFParser::GetStreamFromXObject(const std::string& source, TStream& destStream) {
    if (FQpdf) {
        // The object's text begins with its number, so the first token says which stream to fetch.
        // The text itself holds no data in this case.
        FQpdf->StreamData(StrToInt(FirstToken(source)), destStream);
        return;
    }
    size_t p = source.find("stream");
    if (p == std::string::npos) throw EPdfError("Stream not found !");
    size_t start = p + 6;
    // The keyword is followed by CR LF or by LF alone, and the data starts right after that.
    start += (start < source.size() && source[start] == '\r') ? 2 : 1;
    int64_t length;
    // Writers that learn the length only after the data store it as a separate object; its text
    // then holds nothing but the number.
    if (ReferenceFollows(source, "/Length")) {
        int ref = StrToInt(DigitsFrom(ReferenceAfter(source, "/Length"), 0));
        length = StrToInt(ValueOfObject(GetObjectAsString(ref)));
    } else {
        length = NumberAfter(source, "/Length");
    }
    if (start >= source.size()) return;
    int64_t available = static_cast<int64_t>(source.size() - start);
    // A /Length larger than the object's text is cut to what is there.
    destStream.WriteBuffer(source.data() + start, std::min(length, available));
}

// ---------------------------------------------------------------------------
// TTiffEncoder

TTiffEncoder::TTiffEncoder(TStream& destStream) : FStream(destStream), FStartPosition(destStream.Position()) {
    // Room for the TIFF header, which the first PageEnd fills in once it knows where the directory
    // is. Image data written next therefore starts at offset 8, and BuildOneStripTiff states that
    // number.
    uint8_t placeholder[8] = {};
    FStream.WriteBuffer(placeholder, sizeof placeholder);
}

void TTiffEncoder::PageBegin() { FCurrentIFD.clear(); }

// Type 4 is TIFF's 32-bit LONG and type 3 its 16-bit SHORT. With a count of 1 both fit into the
// directory entry itself, so no values are stored elsewhere.
void TTiffEncoder::WriteTagAsLong(uint16_t tagId, uint32_t tagData) { FCurrentIFD.push_back({tagId, 4, 1, tagData}); }

void TTiffEncoder::WriteTagAsWord(uint16_t tagId, uint16_t tagData) { FCurrentIFD.push_back({tagId, 3, 1, tagData}); }

void TTiffEncoder::PageEnd() {
    // TIFF wants a directory to start on an even offset, so data of odd length gets one zero byte
    // after it.
    if ((FStream.Position() - FStartPosition) & 1) {
        uint8_t zero = 0;
        FStream.WriteBuffer(&zero, 1);
    }
    int64_t directory = FStream.Position() - FStartPosition;
    // TIFF requires the entries in ascending tag order; sorting here leaves callers free to write
    // them in any order.
    std::stable_sort(FCurrentIFD.begin(), FCurrentIFD.end(),
                     [](const TTIFFTag& a, const TTIFFTag& b) { return a.TagId < b.TagId; });
    // Two bytes for the entry count, 12 for each entry and 4 for the offset of the next directory:
    // 11 tags take 2 + 132 + 4 = 138 bytes.
    std::vector<uint8_t> bytes(2 + FCurrentIFD.size() * 12 + 4);
    StoreLe16(bytes.data(), static_cast<uint16_t>(FCurrentIFD.size()));
    uint8_t* e = bytes.data() + 2;
    for (const TTIFFTag& tag : FCurrentIFD) {
        StoreLe16(e, tag.TagId);
        StoreLe16(e + 2, tag.TagType);
        StoreLe32(e + 4, tag.TagSize);
        if (tag.TagType == 3) {
            StoreLe16(e + 8, static_cast<uint16_t>(tag.TagPosition));
            StoreLe16(e + 10, 0);
        } else {
            StoreLe32(e + 8, tag.TagPosition);
        }
        e += 12;
    }
    // A next-directory offset of 0 ends the chain.
    StoreLe32(e, 0);
    FStream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    FCurrentIFD.clear();
    // The header points at the first directory only, so it is written once: "II" for
    // little-endian, 42, and the offset. The stream then goes back to its end so that writing can
    // go on from there.
    if (FPagesCount == 0) {
        int64_t end = FStream.Position();
        uint8_t header[8];
        StoreLe16(header, 0x4949);
        StoreLe16(header + 2, 42);
        StoreLe32(header + 4, static_cast<uint32_t>(directory));
        FStream.SetPosition(FStartPosition);
        FStream.WriteBuffer(header, sizeof header);
        FStream.SetPosition(end);
    }
    ++FPagesCount;
}

// ---------------------------------------------------------------------------
// TPdfGraphic: reading

namespace {

struct ImageDescription {
    int width = 0;
    int height = 0;
    int bits = 0;  // per pixel: bits per component times the components
    // The TIFF compression number: 1 is none, 4 Group 4 fax, 5 LZW, 7 JPEG, 32773 PackBits and
    // 32946 Deflate.
    int compression = 1;
    // The value -1 leaves the choice to BuildOneStripTiff.
    int photometricOverride = -1;
    bool invert = false;
    // 1 is none, 2 TIFF's horizontal predictor, 10 to 15 the PNG filters.
    int predictor = 1;
    // PNG predictors: the row layout they work on.
    int colors = 1, bitsPerComponent = 8, columns = 1;
};

// The number of colour components of an image's colour space, looking
// through references and ICC profiles; anything whose samples we cannot
// show as they are is refused.
int ColorComponents(TPDFParser& parser, const std::string& image) {
    std::string space;
    // The three forms are a reference to an object, an array such as [/ICCBased 8 0 R], and a
    // plain name. An image with no /ColorSpace at all already fails in this first test.
    if (ReferenceFollows(image, "/ColorSpace"))
        space = ValueOfObject(parser.GetObjectAsString(StrToInt(DigitsFrom(ReferenceAfter(image, "/ColorSpace"), 0))));
    else if (ArrayFollows(image, "/ColorSpace"))
        space = std::string("[").append(ArrayAfter(image, "/ColorSpace")).append("]");
    else
        space = TokenAfter(image, "/ColorSpace");

    std::string name = space;
    if (!name.empty() && name[0] == '[') {
        // From "[/ICCBased 8 0 R]" this leaves "/ICCBased". The blank put in front serves only as
        // the key that TokenAfter needs.
        name = Trim(name.substr(1));
        name = TokenAfter(" " + name, " ");
    }
    if (SameText(name, "/DeviceRGB") || SameText(name, "/CalRGB")) return 3;
    if (SameText(name, "/DeviceGray") || SameText(name, "/CalGray")) return 1;
    if (SameText(name, "/ICCBased") && space.find('R') != std::string::npos) {
        // The name matched in any letter case, so it is found the same way.
        int ref = StrToInt(DigitsFrom(space, FindNoCase(space, "ICCBased")));
        std::string profile = parser.GetObjectAsString(ref);
        size_t n = FindName(profile, "/N");
        // A profile's /N is its number of components. A missing or unreadable one counts as 0 and,
        // like the 4 of CMYK, falls through to the error.
        int count = n == std::string::npos ? 0 : StrToIntDef(DigitsFrom(profile, n + 2), 0);
        if (count == 1 || count == 3) return count;
    }
    throw EPdfError("Unsupported PDF color space: " + name);
}

// Filter, decode parameters and sample layout of a non-JPEG image, as the
// TIFF directory that carries its data will state them.
void DescribeCodedSamples(TPDFParser& /*parser*/, const std::string& image, ImageDescription& d) {
    std::string decodeParms;
    size_t dp = FindName(image, "/DecodeParms");
    if (dp != std::string::npos) {
        // Without a dictionary the parameters stay empty, and each lookup below gives its
        // fallback.
        try {
            decodeParms = DictionaryFrom(image, dp);
        } catch (const EPdfError&) {
        }
    }
    // Reads a signed whole number, which DigitsFrom would not do. The sign is what separates "/K
    // -1" from "/K 1".
    auto parm = [&](const char* key, int fallback) {
        size_t k = FindName(decodeParms, key);
        if (k == std::string::npos) return fallback;
        size_t p = SkipBlanks(decodeParms, k + std::strlen(key));
        bool negative = p < decodeParms.size() && decodeParms[p] == '-';
        if (negative) ++p;
        size_t q = p;
        while (q < decodeParms.size() && IsDigit(decodeParms[q])) ++q;
        if (q == p) return fallback;
        int v = StrToInt(decodeParms.substr(p, q - p));
        return negative ? -v : v;
    };

    // A negative /K means Group 4; 0, which is also the value when /K is absent, and positive
    // values mean Group 3.
    if (d.compression == 4) {
        // Group 3 data would decode as garbage under the Group 4 decoder.
        if (parm("/K", 0) >= 0) throw EPdfError("Unsupported PDF image: CCITT Group 3 data");
        // The value begins 9 characters on, the length of "/BlackIs1". When it is true, the
        // photometric 0 that Group 4 data otherwise gets is replaced by 1.
        size_t b = FindName(decodeParms, "/BlackIs1");
        if (b != std::string::npos && decodeParms.compare(SkipBlanks(decodeParms, b + 9), 4, "true") == 0)
            d.photometricOverride = 1;
    } else if (d.compression == 32946 || d.compression == 5) {
        d.predictor = parm("/Predictor", 1);
        d.colors = parm("/Colors", 1);
        d.bitsPerComponent = parm("/BitsPerComponent", 8);
        d.columns = parm("/Columns", 1);
        // PNG predictors are accepted for Flate only, since UndoPngPredictor inflates the data
        // itself. LZW data goes to the TIFF reader as it is and may use no predictor or the
        // horizontal one.
        bool png = d.predictor >= 10 && d.predictor <= 15 && d.compression == 32946;
        if (d.predictor != 1 && d.predictor != 2 && !png)
            throw EPdfError(Format("Unsupported PDF image: predictor %d", d.predictor));
    }

    // A /Decode array that swaps 0 and 1 shows the samples inverted: fine for
    // one component (the TIFF's photometric flips too), refused for colour.
    size_t dec = FindName(image, "/Decode");
    // The search is cut to start at the whole name that FindName found. A plain search of the full
    // text could stop at "/DecodeParms" instead.
    if (dec != std::string::npos && ArrayFollows(image.substr(dec), "/Decode")) {
        std::string values = Trim(ArrayAfter(image.substr(dec), "/Decode"));
        // [1 0] begins with 1 and inverts the samples; the usual [0 1] begins with 0 and changes
        // nothing.
        if (!values.empty() && values[0] == '1') {
            if (d.bits == 24) throw EPdfError("Unsupported PDF image: inverted color samples");
            d.invert = true;
        }
    }
}

// Turns the PDF filter name into the TIFF compression number that the rest of the reading works
// with.
int CompressionOf(const std::string& image) {
    std::string filter;
    try {
        if (ArrayFollows(image, "/Filter")) {
            std::string list = Trim(ArrayAfter(image, "/Filter"));
            // One filter in brackets is that filter; a chain would need every
            // stage decoded in turn.
            if (list.find_first_of(" \r\n\t", 0) != std::string::npos || list.find('/', 1) != std::string::npos)
                throw EPdfError("Unsupported PDF image filter: [" + list + "]");
            if (list.empty()) return 1;
            filter = list;
        } else {
            filter = TokenAfter(image, "/Filter");
        }
    } catch (const EPdfMissingKey&) {
        // A missing /Filter means plain samples. Only the missing key is caught, so the errors for
        // filter chains pass through.
        return 1;
    }
    if (SameText(filter, "/CCITTFaxDecode")) return 4;
    if (SameText(filter, "/FlateDecode")) return 32946;
    if (SameText(filter, "/DCTDecode")) return 7;
    if (SameText(filter, "/RunLengthDecode")) return 32773;
    if (SameText(filter, "/LZWDecode")) return 5;
    throw EPdfError("Unsupported PDF image filter: " + filter);
}

// The first `expected` bytes that Flate data inflates to. They are inflated
// as the data yields them and the memory grows with them: a few bytes of
// data claiming a huge picture cost what they hold, not what they claim.
// Bytes past the picture's samples, which some producers leave, are dropped.
std::vector<uint8_t> InflateExactly(const TMemoryStream& data, size_t expected) {
    std::vector<uint8_t> out;
    z_stream z{};
    if (inflateInit(&z) != Z_OK) throw EPdfError("Unsupported PDF image: Flate data");
    z.next_in = const_cast<Bytef*>(data.Data().data());
    z.avail_in = static_cast<uInt>(data.Data().size());
    int rc = Z_OK;
    // Each round adds up to 1 MiB of room and gives back what inflate left unused. Z_BUF_ERROR
    // with input left only means the room was full, so the loop goes on; with no input left it
    // ends the loop.
    while (out.size() < expected && rc == Z_OK) {
        const size_t before = out.size();
        out.resize(before + std::min<size_t>(expected - before, 1 << 20));
        z.next_out = out.data() + before;
        z.avail_out = static_cast<uInt>(out.size() - before);
        rc = inflate(&z, Z_NO_FLUSH);
        out.resize(out.size() - z.avail_out);
        if (rc == Z_BUF_ERROR && z.avail_in > 0) rc = Z_OK;
    }
    inflateEnd(&z);
    if (rc != Z_STREAM_END && rc != Z_BUF_ERROR && rc != Z_OK) throw EPdfError("Unsupported PDF image: Flate data");
    // Data that was cut off also ends up here: running out of input is no error by itself as long
    // as enough bytes came out.
    if (out.size() < expected) throw EPdfError("Unsupported PDF image: Flate data too short");
    return out;
}

// Flate data without a predictor: inflated here to the picture's samples.
void InflateSamples(TMemoryStream& data, ImageDescription& d) {
    // A row is rounded up to whole bytes: 1700 pixels of 1 bit take (1700 + 7) / 8 = 213.
    const size_t rowBytes = (static_cast<size_t>(std::max(d.width, 0)) * static_cast<size_t>(d.bits) + 7) / 8;
    const size_t rows = static_cast<size_t>(std::max(d.height, 0));
    // Dividing the limit by the rows, instead of multiplying the two sizes, keeps the test itself
    // from overflowing.
    if (rows && rowBytes > ImageLimits().PdfImageBytes / rows) throw EPdfError("Unsupported PDF image: too large");
    std::vector<uint8_t> plain = InflateExactly(data, rowBytes * rows);
    data.Clear();
    data.WriteBuffer(plain.data(), static_cast<int64_t>(plain.size()));
    d.compression = 1;
}

// Flate data whose rows carry a PNG filter byte each (what PNG's IDAT holds,
// and what img2pdf passes on): inflated and unfiltered here, since the TIFF
// format knows only the horizontal predictor. The result is plain samples.
void UndoPngPredictor(TMemoryStream& data, ImageDescription& d) {
    const TImageLimits& limits = ImageLimits();
    if (d.colors < 1 || d.colors > limits.PdfPredictorColors || d.columns < 1 || d.bitsPerComponent < 1 ||
        d.bitsPerComponent > limits.PdfPredictorBits)
        throw EPdfError("Unsupported PDF image: predictor parameters");
    // The distance to the matching byte of the pixel on the left: 3 for three 8-bit colours, and
    // at least 1 when several pixels share a byte.
    const size_t pixelBytes = std::max<size_t>(1, static_cast<size_t>(d.colors * d.bitsPerComponent + 7) / 8);
    const size_t rowBytes = (static_cast<size_t>(d.columns) * d.colors * d.bitsPerComponent + 7) / 8;
    const size_t rows = static_cast<size_t>(std::max(d.height, 0));
    // Rows laid out otherwise than the image's samples would shear the picture.
    if (d.columns != d.width || static_cast<int64_t>(d.colors) * d.bitsPerComponent != d.bits)
        throw EPdfError("Unsupported PDF image: predictor parameters");
    // The extra byte in each row is its filter type.
    if (rows && rowBytes + 1 > ImageLimits().PdfImageBytes / rows) throw EPdfError("Unsupported PDF image: too large");

    const std::vector<uint8_t> coded = InflateExactly(data, (rowBytes + 1) * rows);
    std::vector<uint8_t> plain(rowBytes * rows);
    std::vector<uint8_t> zero(rowBytes, 0);
    for (size_t y = 0; y < rows; ++y) {
        const uint8_t* in = &coded[y * (rowBytes + 1)];
        uint8_t* out = &plain[y * rowBytes];
        // The first row has no row above it, and PNG counts the missing one as zeros.
        const uint8_t* up = y ? out - rowBytes : zero.data();
        int filter = *in++;
        for (size_t i = 0; i < rowBytes; ++i) {
            // Left, above and upper left, all taken from rows already restored and not from the
            // coded bytes. That is why rows and bytes must be worked through in order.
            int a = i >= pixelBytes ? out[i - pixelBytes] : 0;
            int b = up[i];
            int c = i >= pixelBytes ? up[i - pixelBytes] : 0;
            int predicted = 0;
            switch (filter) {
                case 0: predicted = 0; break;
                case 1: predicted = a; break;
                case 2: predicted = b; break;
                case 3: predicted = (a + b) / 2; break;
                case 4: {
                    // The Paeth filter picks the neighbour closest to a + b - c, with ties going
                    // to a, then b. For a = 10, b = 20, c = 12 the estimate is 18, the distances
                    // are 8, 2 and 6, and b is used.
                    int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                    predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                    break;
                }
                default: throw EPdfError(Format("Unsupported PDF image: PNG filter %d", filter));
            }
            // The sum wraps at 256, as PNG defines it: 250 + 10 is stored as 4.
            out[i] = static_cast<uint8_t>(in[i] + predicted);
        }
    }
    data.Clear();
    data.WriteBuffer(plain.data(), static_cast<int64_t>(plain.size()));
    // The data has changed, so its description must change with it, or the TIFF would announce
    // coding that is no longer there.
    d.compression = 1;
    d.predictor = 1;
}

// Wraps the image data in a one-strip little-endian TIFF.
void BuildOneStripTiff(TStream& data, const ImageDescription& d, TStream& tiff) {
    // Must be made before the data is copied, because its constructor writes the 8 header bytes
    // that the strip has to follow.
    TTiffEncoder encoder(tiff);
    int64_t length = data.Size();
    data.SetPosition(0);
    tiff.CopyFrom(data, length);
    encoder.PageBegin();
    encoder.WriteTagAsLong(256, static_cast<uint32_t>(d.width));
    encoder.WriteTagAsLong(257, static_cast<uint32_t>(d.height));
    int bitsPerSample = 0, samples = 0, photometric = 0;
    switch (d.bits) {
        // Photometric 0 shows a 0 sample as white and 1 shows it as black. Group 4 data starts out
        // with 0, other one-bit samples with 1.
        case 1: bitsPerSample = 1, samples = 1, photometric = d.compression == 4 ? 0 : 1; break;
        case 4: bitsPerSample = 4, samples = 1, photometric = 1; break;
        case 8: bitsPerSample = 8, samples = 1, photometric = 1; break;
        case 24: bitsPerSample = 8, samples = 3, photometric = 2; break;
    }
    if (d.photometricOverride >= 0) photometric = d.photometricOverride;
    // Swaps 0 and 1, so the samples themselves need no change. The 2 of RGB is left as it is.
    if (d.invert && photometric <= 1) photometric ^= 1;
    if (samples) {
        encoder.WriteTagAsWord(258, static_cast<uint16_t>(bitsPerSample));
        encoder.WriteTagAsWord(262, static_cast<uint16_t>(photometric));
        encoder.WriteTagAsWord(277, static_cast<uint16_t>(samples));
    }
    encoder.WriteTagAsWord(259, static_cast<uint16_t>(d.compression));
    encoder.WriteTagAsWord(266, 1);
    // The strip's offset, right after the header. Together with a rows-per-strip equal to the
    // height and the full data length, it describes the picture as a single strip.
    encoder.WriteTagAsLong(273, 8);
    encoder.WriteTagAsLong(278, static_cast<uint32_t>(d.height));
    encoder.WriteTagAsLong(279, static_cast<uint32_t>(length));
    encoder.WriteTagAsWord(292, 0);
    if (d.predictor == 2) encoder.WriteTagAsWord(317, 2);
    encoder.PageEnd();
}

}  // namespace

int TPdfGraphic::GetImageCount(TStream& stream) {
    TPDFParser parser(stream);
    parser.Open();
    return static_cast<int>(parser.Pages().size());
}

void TPdfGraphic::SingleLoadFromStream(TStream& stream, int imageToLoad) {
    TPDFParser parser(stream);
    parser.Open();
    LoadPage(parser, imageToLoad);
}

// One parser serves all the frames, so the cross-reference table and the page tree are read once
// and not again for each page.
void TPdfGraphic::LoadFromStream(TStream& stream) {
    if (!MultiLoad) {
        SingleLoadFromStream(stream, ImageToLoad);
        return;
    }
    TPDFParser parser(stream);
    parser.Open();
    const int count = static_cast<int>(parser.Pages().size());
    if (count <= 1) {
        // With one page or none there are no frames to build, and the picture is loaded into this
        // object itself.
        MultiLoad = false;
        LoadPage(parser, ImageToLoad);
        return;
    }
    for (int i = 1; i <= count; ++i) {
        auto frame = std::make_unique<TPdfGraphic>();
        frame->OnReadWriteProgress = OnReadWriteProgress;
        frame->LoadPage(parser, i);
        AddFrame(std::move(frame));
    }
    SetCurrentFrame(1);
}

void TPdfGraphic::LoadPage(TPDFParser& parser, int imageToLoad) {
    const int pageCount = static_cast<int>(parser.Pages().size());
    // Said as it is: the view would otherwise ask for a frame that is not there.
    if (pageCount == 0) throw EPdfError("Invalid PDF stream: the document holds no page !");
    // A number past the last page leaves the picture as it was and raises nothing, while a number
    // below 1 is an error.
    if (imageToLoad > pageCount) return;
    if (imageToLoad < 1) throw EOrmelinError(Format("Image %d does not exist", imageToLoad));
    const TPDFPage& page = parser.Pages()[static_cast<size_t>(imageToLoad - 1)];
    int imageId = 0;
    try {
        imageId = Explaining(Format("page %d (object %d) or its resources", imageToLoad, page.Index),
                             [&] { return parser.GetFirstPageImage(page.Index); });
    } catch (EPdfMissingKey& e) {
        // What producers do with small pictures: drawn inline in the page's
        // content, with no image object to load.
        if (e.Key == "/XObject")
            e.SetMessage(Format("%s (page %d holds no image object: its resources have no /XObject entry)",
                                kParameterNotFound, imageToLoad));
        throw;
    }
    const std::string what = Format("the image object %d of page %d", imageId, imageToLoad);
    std::string image = parser.GetObjectAsString(imageId);

    ImageDescription d;
    Explaining(what, [&] {
        d.width = NumberAfter(image, "/Width");
        d.height = NumberAfter(image, "/Height");
        int bitsPerComponent = NumberAfter(image, "/BitsPerComponent");
        // Settled first because JPEG data describes its own samples: with 7, neither the colour
        // space nor the bit depth is checked.
        d.compression = CompressionOf(image);
        d.bits = bitsPerComponent;
        if (d.compression != 7) {
            int components = ColorComponents(parser, image);
            // Three components of 8 bits give 24 and one of 1 bit gives 1. Sums such as 3 * 4 = 12
            // or 1 * 16 = 16 have no matching picture format here and are refused.
            d.bits = components * bitsPerComponent;
            if (d.bits != 1 && d.bits != 4 && d.bits != 8 && d.bits != 24)
                throw EPdfError(Format("Unsupported PDF image: %d bits per component", bitsPerComponent));
            DescribeCodedSamples(parser, image, d);
        }
    });
    uint16_t xdpi = ResolutionOf(d.width, page.MediaBox[2]);
    uint16_t ydpi = ResolutionOf(d.height, page.MediaBox[3]);

    TMemoryStream data;
    Explaining(what, [&] { parser.GetStreamFromXObject(image, data); });
    data.SetPosition(0);
    std::unique_ptr<TDibGraphic> decoded;
    if (d.compression == 7) {
        auto jpeg = std::make_unique<TJpegGraphic>();
        jpeg->OnReadWriteProgress = OnReadWriteProgress;
        jpeg->SingleLoadFromStream(data, 1);
        decoded = std::move(jpeg);
    } else {
        // Flate data is inflated here unless it uses the horizontal predictor, which the TIFF
        // reader undoes itself. Both helpers change d as well as the data, so they have to run
        // before the TIFF is built from d.
        if (d.predictor >= 10)
            UndoPngPredictor(data, d);
        else if (d.compression == 32946 && d.predictor == 1)
            InflateSamples(data, d);
        TMemoryStream tiff;
        BuildOneStripTiff(data, d, tiff);
        tiff.SetPosition(0);
        auto reader = std::make_unique<TTiffGraphic>();
        reader->OnReadWriteProgress = OnReadWriteProgress;
        reader->SingleLoadFromStream(tiff, 1);
        decoded = std::move(reader);
    }
    Assign(decoded.get());
    // Set after Assign, so that the resolution worked out from the page is the one that stands.
    SetXDotsPerInch(xdpi);
    SetYDotsPerInch(ydpi);
}

}  // namespace sw
