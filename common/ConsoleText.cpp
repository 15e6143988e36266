// Text as a terminal shows it. The widths follow the Unicode character
// database: a terminal gives East Asian wide and full-width characters two
// columns and combining and format characters none.

#include "common/ConsoleText.h"

#include "common/TextUtils.h"
#include "common/Utf8.h"

#include <thai/thbrk.h>
#include <thai/thwbrk.h>

#include <algorithm>
#include <mutex>

namespace {

struct Range {
    char32_t first;
    char32_t last;
};

// Combining marks, format characters (direction marks, zero-width spaces and
// joiners) and the Hangul vowels and finals that join the syllable before them.
const Range zeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x05BF, 0x05BF}, {0x05C1, 0x05C2},
    {0x05C4, 0x05C5}, {0x05C7, 0x05C7}, {0x0600, 0x0605}, {0x0610, 0x061A}, {0x061C, 0x061C},
    {0x064B, 0x065F}, {0x0670, 0x0670}, {0x06D6, 0x06DD}, {0x06DF, 0x06E4}, {0x06E7, 0x06E8},
    {0x06EA, 0x06ED}, {0x070F, 0x070F}, {0x0711, 0x0711}, {0x0730, 0x074A}, {0x07A6, 0x07B0},
    {0x07EB, 0x07F3}, {0x07FD, 0x07FD}, {0x0816, 0x0819}, {0x081B, 0x0823}, {0x0825, 0x0827},
    {0x0829, 0x082D}, {0x0859, 0x085B}, {0x0890, 0x089F}, {0x08CA, 0x0902}, {0x093A, 0x093A},
    {0x093C, 0x093C}, {0x0941, 0x0948}, {0x094D, 0x094D}, {0x0951, 0x0957}, {0x0962, 0x0963},
    {0x0981, 0x0981}, {0x09BC, 0x09BC}, {0x09C1, 0x09C4}, {0x09CD, 0x09CD}, {0x09E2, 0x09E3},
    {0x09FE, 0x0A02}, {0x0A3C, 0x0A3C}, {0x0A41, 0x0A51}, {0x0A70, 0x0A71}, {0x0A75, 0x0A75},
    {0x0A81, 0x0A82}, {0x0ABC, 0x0ABC}, {0x0AC1, 0x0AC8}, {0x0ACD, 0x0ACD}, {0x0AE2, 0x0AE3},
    {0x0AFA, 0x0B01}, {0x0B3C, 0x0B3C}, {0x0B3F, 0x0B3F}, {0x0B41, 0x0B44}, {0x0B4D, 0x0B56},
    {0x0B62, 0x0B63}, {0x0B82, 0x0B82}, {0x0BC0, 0x0BC0}, {0x0BCD, 0x0BCD}, {0x0C00, 0x0C00},
    {0x0C04, 0x0C04}, {0x0C3C, 0x0C3C}, {0x0C3E, 0x0C40}, {0x0C46, 0x0C56}, {0x0C62, 0x0C63},
    {0x0C81, 0x0C81}, {0x0CBC, 0x0CBC}, {0x0CBF, 0x0CBF}, {0x0CC6, 0x0CC6}, {0x0CCC, 0x0CCD},
    {0x0CE2, 0x0CE3}, {0x0D00, 0x0D01}, {0x0D3B, 0x0D3C}, {0x0D41, 0x0D44}, {0x0D4D, 0x0D4D},
    {0x0D62, 0x0D63}, {0x0D81, 0x0D81}, {0x0DCA, 0x0DCA}, {0x0DD2, 0x0DD6}, {0x0E31, 0x0E31},
    {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x0EB1, 0x0EB1}, {0x0EB4, 0x0EBC}, {0x0EC8, 0x0ECD},
    {0x0F18, 0x0F19}, {0x0F35, 0x0F35}, {0x0F37, 0x0F37}, {0x0F39, 0x0F39}, {0x0F71, 0x0F7E},
    {0x0F80, 0x0F84}, {0x0F86, 0x0F87}, {0x0F8D, 0x0FBC}, {0x0FC6, 0x0FC6}, {0x102D, 0x1030},
    {0x1032, 0x1037}, {0x1039, 0x103A}, {0x103D, 0x103E}, {0x1058, 0x1059}, {0x105E, 0x1060},
    {0x1071, 0x1074}, {0x1082, 0x1082}, {0x1085, 0x1086}, {0x108D, 0x108D}, {0x109D, 0x109D},
    {0x1160, 0x11FF}, {0x135D, 0x135F}, {0x1712, 0x1714}, {0x1732, 0x1733}, {0x1752, 0x1753},
    {0x1772, 0x1773}, {0x17B4, 0x17B5}, {0x17B7, 0x17BD}, {0x17C6, 0x17C6}, {0x17C9, 0x17D3},
    {0x17DD, 0x17DD}, {0x180B, 0x180F}, {0x1885, 0x1886}, {0x18A9, 0x18A9}, {0x1920, 0x1922},
    {0x1927, 0x1928}, {0x1932, 0x1932}, {0x1939, 0x193B}, {0x1A17, 0x1A18}, {0x1A1B, 0x1A1B},
    {0x1A56, 0x1A56}, {0x1A58, 0x1A60}, {0x1A62, 0x1A62}, {0x1A65, 0x1A6C}, {0x1A73, 0x1A7F},
    {0x1AB0, 0x1B03}, {0x1B34, 0x1B34}, {0x1B36, 0x1B3A}, {0x1B3C, 0x1B3C}, {0x1B42, 0x1B42},
    {0x1B6B, 0x1B73}, {0x1B80, 0x1B81}, {0x1BA2, 0x1BA5}, {0x1BA8, 0x1BA9}, {0x1BAB, 0x1BAD},
    {0x1BE6, 0x1BE6}, {0x1BE8, 0x1BE9}, {0x1BED, 0x1BED}, {0x1BEF, 0x1BF1}, {0x1C2C, 0x1C33},
    {0x1C36, 0x1C37}, {0x1CD0, 0x1CD2}, {0x1CD4, 0x1CE0}, {0x1CE2, 0x1CE8}, {0x1CED, 0x1CED},
    {0x1CF4, 0x1CF4}, {0x1CF8, 0x1CF9}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F}, {0x202A, 0x202E},
    {0x2060, 0x206F}, {0x20D0, 0x20F0}, {0x2CEF, 0x2CF1}, {0x2D7F, 0x2D7F}, {0x2DE0, 0x2DFF},
    {0x302A, 0x302D}, {0x3099, 0x309A}, {0xA66F, 0xA672}, {0xA674, 0xA67D}, {0xA69E, 0xA69F},
    {0xA6F0, 0xA6F1}, {0xA802, 0xA802}, {0xA806, 0xA806}, {0xA80B, 0xA80B}, {0xA825, 0xA826},
    {0xA82C, 0xA82C}, {0xA8C4, 0xA8C5}, {0xA8E0, 0xA8F1}, {0xA8FF, 0xA8FF}, {0xA926, 0xA92D},
    {0xA947, 0xA951}, {0xA980, 0xA982}, {0xA9B3, 0xA9B3}, {0xA9B6, 0xA9B9}, {0xA9BC, 0xA9BD},
    {0xA9E5, 0xA9E5}, {0xAA29, 0xAA2E}, {0xAA31, 0xAA32}, {0xAA35, 0xAA36}, {0xAA43, 0xAA43},
    {0xAA4C, 0xAA4C}, {0xAA7C, 0xAA7C}, {0xAAB0, 0xAAB0}, {0xAAB2, 0xAAB4}, {0xAAB7, 0xAAB8},
    {0xAABE, 0xAABF}, {0xAAC1, 0xAAC1}, {0xAAEC, 0xAAED}, {0xAAF6, 0xAAF6}, {0xABE5, 0xABE5},
    {0xABE8, 0xABE8}, {0xABED, 0xABED}, {0xFB1E, 0xFB1E}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F},
    {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB}, {0x101FD, 0x101FD}, {0x102E0, 0x102E0}, {0x10376, 0x1037A},
    {0x10A01, 0x10A0F}, {0x10A38, 0x10A3F}, {0x10AE5, 0x10AE6}, {0x10D24, 0x10D27}, {0x10EAB, 0x10EAC},
    {0x10F46, 0x10F50}, {0x10F82, 0x10F85}, {0x11001, 0x11001}, {0x11038, 0x11046}, {0x11070, 0x11070},
    {0x11073, 0x11074}, {0x1107F, 0x11081}, {0x110B3, 0x110B6}, {0x110B9, 0x110BA}, {0x110BD, 0x110BD},
    {0x110C2, 0x110CD}, {0x11100, 0x11102}, {0x11127, 0x1112B}, {0x1112D, 0x11134}, {0x11173, 0x11173},
    {0x11180, 0x11181}, {0x111B6, 0x111BE}, {0x111C9, 0x111CC}, {0x111CF, 0x111CF}, {0x1122F, 0x11231},
    {0x11234, 0x11234}, {0x11236, 0x11237}, {0x1123E, 0x1123E}, {0x112DF, 0x112DF}, {0x112E3, 0x112EA},
    {0x11300, 0x11301}, {0x1133B, 0x1133C}, {0x11340, 0x11340}, {0x11366, 0x11374}, {0x11438, 0x1143F},
    {0x11442, 0x11444}, {0x11446, 0x11446}, {0x1145E, 0x1145E}, {0x114B3, 0x114B8}, {0x114BA, 0x114BA},
    {0x114BF, 0x114C0}, {0x114C2, 0x114C3}, {0x115B2, 0x115B5}, {0x115BC, 0x115BD}, {0x115BF, 0x115C0},
    {0x115DC, 0x115DD}, {0x11633, 0x1163A}, {0x1163D, 0x1163D}, {0x1163F, 0x11640}, {0x116AB, 0x116AB},
    {0x116AD, 0x116AD}, {0x116B0, 0x116B5}, {0x116B7, 0x116B7}, {0x1171D, 0x1171F}, {0x11722, 0x11725},
    {0x11727, 0x1172B}, {0x1182F, 0x11837}, {0x11839, 0x1183A}, {0x1193B, 0x1193C}, {0x1193E, 0x1193E},
    {0x11943, 0x11943}, {0x119D4, 0x119DB}, {0x119E0, 0x119E0}, {0x11A01, 0x11A0A}, {0x11A33, 0x11A38},
    {0x11A3B, 0x11A3E}, {0x11A47, 0x11A47}, {0x11A51, 0x11A56}, {0x11A59, 0x11A5B}, {0x11A8A, 0x11A96},
    {0x11A98, 0x11A99}, {0x11C30, 0x11C3D}, {0x11C3F, 0x11C3F}, {0x11C92, 0x11CA7}, {0x11CAA, 0x11CB0},
    {0x11CB2, 0x11CB3}, {0x11CB5, 0x11CB6}, {0x11D31, 0x11D45}, {0x11D47, 0x11D47}, {0x11D90, 0x11D91},
    {0x11D95, 0x11D95}, {0x11D97, 0x11D97}, {0x11EF3, 0x11EF4}, {0x13430, 0x13438}, {0x16AF0, 0x16AF4},
    {0x16B30, 0x16B36}, {0x16F4F, 0x16F4F}, {0x16F8F, 0x16F92}, {0x16FE4, 0x16FE4}, {0x1BC9D, 0x1BC9E},
    {0x1BCA0, 0x1CF46}, {0x1D167, 0x1D169}, {0x1D173, 0x1D182}, {0x1D185, 0x1D18B}, {0x1D1AA, 0x1D1AD},
    {0x1D242, 0x1D244}, {0x1DA00, 0x1DA36}, {0x1DA3B, 0x1DA6C}, {0x1DA75, 0x1DA75}, {0x1DA84, 0x1DA84},
    {0x1DA9B, 0x1DAAF}, {0x1E000, 0x1E02A}, {0x1E130, 0x1E136}, {0x1E2AE, 0x1E2AE}, {0x1E2EC, 0x1E2EF},
    {0x1E8D0, 0x1E8D6}, {0x1E944, 0x1E94A}, {0xE0001, 0xE01EF},
};

const Range doubleWidth[] = {
    {0x1100, 0x115F}, {0x231A, 0x231B}, {0x2329, 0x232A}, {0x23E9, 0x23EC}, {0x23F0, 0x23F0},
    {0x23F3, 0x23F3}, {0x25FD, 0x25FE}, {0x2614, 0x2615}, {0x2648, 0x2653}, {0x267F, 0x267F},
    {0x2693, 0x2693}, {0x26A1, 0x26A1}, {0x26AA, 0x26AB}, {0x26BD, 0x26BE}, {0x26C4, 0x26C5},
    {0x26CE, 0x26CE}, {0x26D4, 0x26D4}, {0x26EA, 0x26EA}, {0x26F2, 0x26F3}, {0x26F5, 0x26F5},
    {0x26FA, 0x26FA}, {0x26FD, 0x26FD}, {0x2705, 0x2705}, {0x270A, 0x270B}, {0x2728, 0x2728},
    {0x274C, 0x274C}, {0x274E, 0x274E}, {0x2753, 0x2755}, {0x2757, 0x2757}, {0x2795, 0x2797},
    {0x27B0, 0x27B0}, {0x27BF, 0x27BF}, {0x2B1B, 0x2B1C}, {0x2B50, 0x2B50}, {0x2B55, 0x2B55},
    {0x2E80, 0x303E}, {0x3041, 0x3247}, {0x3250, 0x4DBF}, {0x4E00, 0xA4C6}, {0xA960, 0xA97C},
    {0xAC00, 0xD7A3}, {0xF900, 0xFAD9}, {0xFE10, 0xFE19}, {0xFE30, 0xFE6B}, {0xFF01, 0xFF60},
    {0xFFE0, 0xFFE6}, {0x16FE0, 0x1B2FB}, {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E},
    {0x1F191, 0x1F19A}, {0x1F200, 0x1F320}, {0x1F32D, 0x1F335}, {0x1F337, 0x1F37C}, {0x1F37E, 0x1F393},
    {0x1F3A0, 0x1F3CA}, {0x1F3CF, 0x1F3D3}, {0x1F3E0, 0x1F3F0}, {0x1F3F4, 0x1F3F4}, {0x1F3F8, 0x1F43E},
    {0x1F440, 0x1F440}, {0x1F442, 0x1F4FC}, {0x1F4FF, 0x1F53D}, {0x1F54B, 0x1F54E}, {0x1F550, 0x1F567},
    {0x1F57A, 0x1F57A}, {0x1F595, 0x1F596}, {0x1F5A4, 0x1F5A4}, {0x1F5FB, 0x1F64F}, {0x1F680, 0x1F6C5},
    {0x1F6CC, 0x1F6CC}, {0x1F6D0, 0x1F6D2}, {0x1F6D5, 0x1F6DF}, {0x1F6EB, 0x1F6EC}, {0x1F6F4, 0x1F6FC},
    {0x1F7E0, 0x1F7F0}, {0x1F90C, 0x1F93A}, {0x1F93C, 0x1F945}, {0x1F947, 0x1F9FF}, {0x1FA70, 0x1FAF6},
    {0x20000, 0x3FFFD},
};

bool inRanges(char32_t c, const Range* ranges, std::size_t count)
{
    const Range* end = ranges + count;
    const Range* found =
        std::upper_bound(ranges, end, c, [](char32_t value, const Range& r) { return value < r.first; });
    return found != ranges && c <= (found - 1)->last;
}

/// One character of a UTF-8 text: where it starts, how many bytes it takes
/// and its columns. A byte that starts no valid sequence stands alone.
struct Glyph {
    std::size_t offset;
    std::size_t length;
    char32_t code = 0;
    int width;
    /// A Thai word begins here, inside a run of Thai letters.
    bool wordStart = false;
};

Glyph decodeAt(const std::string& text, std::size_t i)
{
    char32_t code = 0;
    const std::size_t length = decodeUtf8At(text, i, code);
    if (length == 0) {
        return Glyph{i, 1, 0xFFFD, 1, false};
    }
    return Glyph{i, length, code, characterWidth(code), false};
}

}  // namespace

const std::vector<std::string>& thaiWords()
{
    // Words of the catalog's Thai texts, mostly loanwords, that libthai's
    // dictionary does not know and would cut into pieces.
    static const std::vector<std::string> words = {
        "คอมโพเนนต์",  // component
        "คอมโพเนนท์",  // component, the table's other spelling
        "อินสแตนซ์",    // instance
        "ไดเรกทอรี่",  // directory
        "ยูทิลิตี้",    // utility
        "เบราเซอร์",   // browser
        "แอตทริบิวต์", // attribute
        "เซสชัน",      // session
        "เอนทิตี",     // entity
        "ซิงโครไนซ์",  // synchronize
        "แพทชิ่ง",     // patching
        "เมธอด",       // method
    };
    return words;
}

namespace {

bool isThai(char32_t c)
{
    return c >= 0x0E01 && c <= 0x0E5B;
}

/// The words of thaiWords() as code points, longest first.
const std::vector<std::u32string>& ownThaiWords()
{
    static const std::vector<std::u32string> words = [] {
        std::vector<std::u32string> list;
        for (const std::string& word : thaiWords()) {
            std::u32string codes;
            for (std::size_t i = 0; i < word.size();) {
                char32_t code = 0;
                const std::size_t length = decodeUtf8At(word, i, code);
                codes += code;
                i += length == 0 ? 1 : length;
            }
            list.push_back(codes);
        }
        std::stable_sort(list.begin(), list.end(),
                         [](const std::u32string& a, const std::u32string& b) { return a.size() > b.size(); });
        return list;
    }();
    return words;
}

/// Marks the words of the project's own list inside glyphs[start, end), a run
/// of Thai letters: each is one word, whatever the dictionary made of it.
void markOwnThaiWords(std::vector<Glyph>& glyphs, std::size_t start, std::size_t end)
{
    for (std::size_t at = start; at < end;) {
        std::size_t length = 0;
        for (const std::u32string& word : ownThaiWords()) {
            if (word.size() > end - at) {
                continue;
            }
            std::size_t k = 0;
            while (k < word.size() && glyphs[at + k].code == word[k]) {
                ++k;
            }
            if (k == word.size()) {
                length = k;
                break;
            }
        }
        if (length == 0) {
            ++at;
            continue;
        }
        if (at > start) {
            glyphs[at].wordStart = true;
        }
        for (std::size_t k = 1; k < length; ++k) {
            glyphs[at + k].wordStart = false;
        }
        if (at + length < end) {
            glyphs[at + length].wordStart = true;
        }
        at += length;
    }
}

/// Marks where Thai words begin inside each run of Thai letters, as the
/// system's Thai dictionary and the project's own word list know them: Thai
/// writes no blank between its words. Without the dictionary only the words
/// of the list are marked.
void markThaiWords(std::vector<Glyph>& glyphs)
{
    static std::mutex mutex;
    static ThBrk* breaker = nullptr;
    static bool tried = false;
    std::lock_guard<std::mutex> guard(mutex);
    for (std::size_t start = 0; start < glyphs.size();) {
        if (!isThai(glyphs[start].code)) {
            ++start;
            continue;
        }
        std::size_t end = start;
        while (end < glyphs.size() && isThai(glyphs[end].code)) {
            ++end;
        }
        if (!tried) {
            tried = true;
            breaker = th_brk_new(nullptr);
        }
        if (breaker != nullptr) {
            std::vector<thwchar_t> run;
            for (std::size_t i = start; i < end; ++i) {
                run.push_back(static_cast<thwchar_t>(glyphs[i].code));
            }
            run.push_back(0);
            std::vector<int> breaks(end - start);
            const int found = th_brk_wc_find_breaks(breaker, run.data(), breaks.data(), breaks.size());
            for (int k = 0; k < found; ++k) {
                if (breaks[k] > 0 && static_cast<std::size_t>(breaks[k]) < end - start) {
                    glyphs[start + static_cast<std::size_t>(breaks[k])].wordStart = true;
                }
            }
        }
        markOwnThaiWords(glyphs, start, end);
        start = end;
    }
}

std::vector<Glyph> glyphsOf(const std::string& text)
{
    std::vector<Glyph> glyphs;
    for (std::size_t i = 0; i < text.size();) {
        glyphs.push_back(decodeAt(text, i));
        i += glyphs.back().length;
    }
    return glyphs;
}

bool isHangul(char32_t c)
{
    return (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F) || (c >= 0xA960 && c <= 0xA97F) ||
           (c >= 0xAC00 && c <= 0xD7AF);
}

/// Closing punctuation and the small kana, which never begin a line.
bool opensNoLine(char32_t c)
{
    static const std::u32string closing =
        U")]},.:;!?\u3001\u3002\uFF0C\uFF0E\u30FB\uFF1A\uFF1B\uFF1F\uFF01\u30FC\u300D\u300F\uFF09\uFF3D\uFF5D"
        U"\u3009\u300B\u3011\u3015\u3005\u301C\u3041\u3043\u3045\u3047\u3049\u3063\u3083\u3085\u3087\u308E"
        U"\u3095\u3096\u30A1\u30A3\u30A5\u30A7\u30A9\u30C3\u30E3\u30E5\u30E7\u30EE\u30F5\u30F6";
    return closing.find(c) != std::u32string::npos;
}

/// Opening brackets, which never end a line.
bool closesNoLine(char32_t c)
{
    static const std::u32string opening = U"([{\u300C\u300E\uFF08\uFF3B\uFF5B\u3008\u300A\u3010\u3014";
    return opening.find(c) != std::u32string::npos;
}

/// Thai and Lao vowels written after their consonant though they are
/// letters of their own, and the repetition marks: they never begin a line.
bool followsItsConsonant(char32_t c)
{
    return c == 0x0E30 || c == 0x0E32 || c == 0x0E33 || c == 0x0E45 || c == 0x0E46 || c == 0x0EB0 || c == 0x0EB2 ||
           c == 0x0EB3 || c == 0x0EC6;
}

/// Thai and Lao vowels written before their consonant: they never end a line.
bool precedesItsConsonant(char32_t c)
{
    return (c >= 0x0E40 && c <= 0x0E44) || (c >= 0x0EC0 && c <= 0x0EC4);
}

/// Whether glyphs[i] belongs to the character before it, so that no line
/// may end between the two: a combining mark (a direction mark belongs to
/// the word after it), a Thai or Lao vowel written after its consonant, or
/// the consonant after such a vowel written before it.
bool joinsPrevious(const std::vector<Glyph>& glyphs, std::size_t i)
{
    const Glyph& at = glyphs[i];
    return (at.width == 0 && !isDirectionMark(at.code)) || followsItsConsonant(at.code) ||
           precedesItsConsonant(glyphs[i - 1].code);
}

/// Thai and Lao, which separate their words by no blank: a run of their
/// letters is a phrase rather than a word, and may be cut between two of them.
bool writtenWithoutBlanks(char32_t c)
{
    return c >= 0x0E01 && c <= 0x0EFF;
}

/// Whether a line that holds no better place may end in front of
/// glyphs[i], inside a run of Thai or Lao letters.
bool cutsBefore(const std::vector<Glyph>& glyphs, std::size_t i)
{
    return writtenWithoutBlanks(glyphs[i - 1].code) && writtenWithoutBlanks(glyphs[i].code) &&
           !joinsPrevious(glyphs, i);
}

/// Whether a line may end in front of glyphs[i].
bool breaksBefore(const std::vector<Glyph>& glyphs, std::size_t i)
{
    const Glyph& before = glyphs[i - 1];
    const Glyph& at = glyphs[i];
    if (joinsPrevious(glyphs, i)) {
        return false;
    }
    if (before.code == ' ' || at.code == ' ' || at.wordStart) {
        return true;
    }
    return (isIdeographic(before.code) || isIdeographic(at.code)) && !opensNoLine(at.code) &&
           !closesNoLine(before.code);
}

void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

/// The character that the reference at text[i] ("&" up to ";") stands for,
/// and the reference's length; a length of 0 when it is none the console decodes.
std::size_t decodeReference(const std::string& text, std::size_t i, std::string& character)
{
    static const struct {
        const char* name;
        char value;
    } named[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
    for (const auto& entity : named) {
        if (text.compare(i, std::char_traits<char>::length(entity.name), entity.name) == 0) {
            character = std::string(1, entity.value);
            return std::char_traits<char>::length(entity.name);
        }
    }
    if (text.compare(i, 2, "&#") != 0) {
        return 0;
    }
    const bool hex = i + 2 < text.size() && (text[i + 2] == 'x' || text[i + 2] == 'X');
    const std::size_t digits = i + (hex ? 3 : 2);
    const std::size_t end = text.find(';', digits);
    const std::size_t maxDigits = hex ? 6 : 7;
    if (end == std::string::npos || end == digits || end - digits > maxDigits) {
        return 0;
    }
    unsigned long code = 0;
    for (std::size_t k = digits; k < end; ++k) {
        const char c = text[k];
        const int value = hex ? hexDigitValue(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
        if (value < 0) {
            return 0;
        }
        code = code * (hex ? 16 : 10) + static_cast<unsigned long>(value);
    }
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return 0;
    }
    character.clear();
    appendUtf8(character, static_cast<char32_t>(code));
    return end + 1 - i;
}

}  // namespace

int characterWidth(char32_t c)
{
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
        return 0;
    }
    if (c < 0x300) {
        return 1;
    }
    if (inRanges(c, zeroWidth, sizeof zeroWidth / sizeof zeroWidth[0])) {
        return 0;
    }
    return inRanges(c, doubleWidth, sizeof doubleWidth / sizeof doubleWidth[0]) ? 2 : 1;
}

bool isIdeographic(char32_t character)
{
    return characterWidth(character) == 2 && !isHangul(character);
}

char32_t lastCharacter(const std::string& text)
{
    std::size_t start = text.size();
    while (start > 0 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80) {
        --start;
    }
    char32_t code = 0;
    return start == 0 ? 0 : decodeUtf8At(text, start - 1, code) > 0 ? code : 0xFFFD;
}

std::size_t displayWidth(const std::string& text)
{
    std::size_t width = 0;
    for (std::size_t i = 0; i < text.size();) {
        const Glyph g = decodeAt(text, i);
        width += static_cast<std::size_t>(g.width);
        i += g.length;
    }
    return width;
}

std::vector<std::string> wrapParagraph(const std::string& paragraph, std::size_t width)
{
    if (width == 0 || displayWidth(paragraph) <= width) {
        return {paragraph};
    }
    return wrapParagraph(paragraph, width, width);
}

std::vector<std::string> wrapParagraph(const std::string& paragraph, std::size_t width, std::size_t firstWidth)
{
    std::vector<Glyph> glyphs = glyphsOf(paragraph);
    markThaiWords(glyphs);
    std::vector<std::string> lines;
    std::size_t begin = 0;
    while (begin < glyphs.size()) {
        // The blank at which the line before ended stays there; a run of
        // blanks may be meant and is kept.
        if (!lines.empty() && glyphs[begin].code == ' ' && begin + 1 < glyphs.size() &&
            glyphs[begin + 1].code != ' ') {
            ++begin;
        }
        // What begins after text already on the row moves to a line of its
        // own rather than being cut.
        const bool rowBegun = lines.empty() && firstWidth < width;
        const std::size_t limit = lines.empty() ? firstWidth : width;
        std::size_t end = begin;
        std::size_t used = 0;
        while (end < glyphs.size() && used + static_cast<std::size_t>(glyphs[end].width) <= limit) {
            used += static_cast<std::size_t>(glyphs[end].width);
            ++end;
        }
        if (end < glyphs.size() && end > begin && !breaksBefore(glyphs, end)) {
            // Back to the last place where the line may end, unless that
            // would leave it without a character; else inside a run of Thai
            // letters. A word is never cut: one longer than its room moves on
            // to a row of its own, and stands whole there even past the last
            // column, so that an address or a name can be read and copied.
            std::size_t firstCharacter = begin;
            while (firstCharacter < end && glyphs[firstCharacter].code == ' ') {
                ++firstCharacter;
            }
            std::size_t k = end - 1;
            while (k > firstCharacter && !breaksBefore(glyphs, k)) {
                --k;
            }
            std::size_t cut = end;
            while (cut > firstCharacter && !cutsBefore(glyphs, cut)) {
                --cut;
            }
            if (k > firstCharacter) {
                end = k;
            } else if (cut > firstCharacter) {
                end = cut;
            } else if (rowBegun) {
                end = begin;
            } else {
                while (end < glyphs.size() && !breaksBefore(glyphs, end) && !cutsBefore(glyphs, end)) {
                    ++end;
                }
            }
        }
        if (end == begin) {
            if (rowBegun) {
                lines.emplace_back();
                continue;
            }
            // A character wider than the whole line goes alone, with its marks.
            ++end;
        }
        while (end < glyphs.size() && joinsPrevious(glyphs, end)) {
            ++end;
        }
        const std::size_t from = glyphs[begin].offset;
        const std::size_t to = end < glyphs.size() ? glyphs[end].offset : paragraph.size();
        lines.push_back(paragraph.substr(from, to - from));
        begin = end;
    }
    if (lines.empty()) {
        lines.emplace_back();
    }
    return lines;
}

std::string cutToWidth(const std::string& text, std::size_t width)
{
    const std::vector<Glyph> glyphs = glyphsOf(text);
    std::size_t used = 0;
    std::size_t end = 0;
    while (end < glyphs.size() && used + static_cast<std::size_t>(glyphs[end].width) <= width) {
        used += static_cast<std::size_t>(glyphs[end].width);
        ++end;
    }
    while (end > 0 && end < glyphs.size() && joinsPrevious(glyphs, end)) {
        --end;
    }
    return text.substr(0, end < glyphs.size() ? glyphs[end].offset : text.size());
}

std::string expandTabs(const std::string& line)
{
    if (line.find('\t') == std::string::npos) {
        return line;
    }
    std::string shown;
    std::size_t column = 0;
    for (std::size_t i = 0; i < line.size();) {
        if (line[i] == '\t') {
            const std::size_t next = (column / 8 + 1) * 8;
            shown.append(next - column, ' ');
            column = next;
            ++i;
            continue;
        }
        const Glyph g = decodeAt(line, i);
        shown.append(line, i, g.length);
        column += static_cast<std::size_t>(g.width);
        i += g.length;
    }
    return shown;
}

std::string consoleText(const std::string& text)
{
    std::size_t amp = text.find('&');
    if (amp == std::string::npos) {
        return text;
    }
    std::string out(text, 0, amp);
    std::string character;
    for (std::size_t i = amp; i < text.size();) {
        const std::size_t length = text[i] == '&' ? decodeReference(text, i, character) : 0;
        if (length != 0) {
            out += character;
            i += length;
        } else {
            out += text[i];
            ++i;
        }
    }
    return out;
}

bool isDirectionMark(char32_t c)
{
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

std::string trimDirectionMarks(const std::string& text)
{
    const std::vector<Glyph> glyphs = glyphsOf(text);
    std::size_t first = 0;
    while (first < glyphs.size() && isDirectionMark(glyphs[first].code)) {
        ++first;
    }
    std::size_t last = glyphs.size();
    while (last > first && isDirectionMark(glyphs[last - 1].code)) {
        --last;
    }
    if (first == last) {
        return std::string();
    }
    const std::size_t from = glyphs[first].offset;
    return text.substr(from, glyphs[last - 1].offset + glyphs[last - 1].length - from);
}
