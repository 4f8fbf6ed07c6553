/*
 * Loads baked fonts and draws or measures text with tags for colour, shadow and bold. A .fnt file
 * gives the glyph metrics and kerning pairs, a .p37 file of the same name the glyph picture, which
 * is turned into premultiplied coverage. Drawing and measuring share one walk over the text,
 * tTextWalk, so that both agree on the width; without a context it only moves the pen. Fitting and
 * truncating repeat that walk until the text is narrow enough or their limit is reached.
 */
#include "engine/video/vefont.h"

#include <cstring>

#include "engine/core/vedebug.h"
#include "engine/core/vestream.h"
#include "engine/core/veutils.h"
#include "engine/video/vep37.h"

namespace {

std::unique_ptr<tFont> gDefaultFont;
// The last text whose open tag was reported, so that a text drawn every frame is reported once.
std::string gLastOpenTagText;

int32_t ClampToInt32(int64_t v) {
    return static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : v));
}

// Reads of the .fnt body that name the file when it ends too soon.
class tFontBytes {
public:
    tFontBytes(tStream& s, const std::string& fileName) : s_(s), fileName_(fileName) {}
    // Called with the size of a whole block before its reads, so that a short file is reported by
    // name and not found out in the middle of a record.
    void Need(uint64_t bytes) {
        if (s_.Position() + bytes > s_.Size()) Error("Short read on " + fileName_);
    }
    uint8_t U8() { return s_.ReadByte(); }
    int8_t I8() { return static_cast<int8_t>(s_.ReadByte()); }
    uint16_t U16() { return s_.ReadWord(); }
    int16_t I16() { return static_cast<int16_t>(s_.ReadWord()); }

private:
    tStream& s_;
    const std::string& fileName_;
};

// Every pixel becomes white of its red byte's coverage, premultiplied: (r, r, r, r).
void MakeCoverage(tPage& page) {
    size_t n = page.PixelCount();
    // A red byte of 0x80 gives 0x80808080. Glyphs tinted later take their colour and alpha from
    // this one value.
    for (size_t i = 0; i < n; i++) page.pixels[i] = ((page.pixels[i] >> 16) & 0xFF) * 0x01010101u;
}

// "r,g,b" or "r,g,b,a", each a byte value.
RGBA ParseTagColour(const std::string& inner) {
    tStrings parts(1);
    for (char ch : inner)
        if (ch == ',')
            parts.emplace_back();
        else
            parts.back() += ch;
    if (parts.size() != 3 && parts.size() != 4) RaiseValueError("Invalid format for RGB");
    int32_t v[4] = {0, 0, 0, 255};
    for (size_t i = 0; i < parts.size(); i++) {
        std::string t = Trim(parts[i]);
        if (t.empty() || t.size() > 3) RaiseValueError("Invalid format for RGB");
        int32_t n = 0;
        for (char ch : t) {
            if (ch < '0' || ch > '9') RaiseValueError("Invalid format for RGB");
            n = n * 10 + (ch - '0');
        }
        if (n > 255) RaiseValueError("Invalid format for RGB");
        v[i] = n;
    }
    return MakeRGBA(v[0], v[1], v[2], v[3]);
}

// One walk over tagged text, drawing when given a context and measuring always.
class tTextWalk {
public:
    tTextWalk(const tDrawContext* c, const tFont& font, RGBA colour, int32_t spacing, bool reportOpenTag)
        : c_(c), font_(font), base_(colour), colour_(colour), spacing_(spacing), report_(reportOpenTag) {}

    // The pen's x after the text, which starts at (x, y).
    int64_t Run(const std::string& text, int32_t x, int32_t y) {
        x_ = x;
        y_ = y;
        size_t n = text.size();
        bool plain = false;
        for (size_t i = 0; i < n;) {
            char ch = text[i];
            if (!plain) {
                if (ch == '\\') {
                    // The character after a backslash is taken as it is, brackets included. A
                    // backslash at the very end is dropped.
                    if (i + 1 < n) Char(static_cast<uint8_t>(text[i + 1]));
                    i += 2;
                    continue;
                }
                if (ch == '>') RaiseValueError("Invalid character \">\"");
                if (ch == '<') {
                    size_t j = i + 1;
                    while (j < n && text[j] != '>') {
                        // A second "<" before the closing bracket raises even when the tag is
                        // never closed, so "a<b<c" is an error while "a<b" is plain text.
                        if (text[j] == '<') RaiseValueError("Invalid character \"<\"");
                        j++;
                    }
                    if (j < n) {
                        // For "<bold>" at position 0 the closing bracket is at 5, the tag is the
                        // four characters between, and the walk goes on at 6.
                        Tag(text.substr(i + 1, j - i - 1));
                        i = j + 1;
                        continue;
                    }
                    // Never closed: the rest, this "<" included, is plain text.
                    if (report_) ReportOpenTag(text, i);
                    plain = true;
                }
            }
            Char(static_cast<uint8_t>(ch));
            i++;
        }
        return x_;
    }

private:
    void ReportOpenTag(const std::string& text, size_t at) {
        // Only one text is remembered, so two faulty texts drawn in turn are reported each time.
        if (text == gLastOpenTagText) return;
        gLastOpenTagText = text;
        Warn(Format("Text \"%s\" missing closing bracket at position %d (%s)",
                    {text, static_cast<int64_t>(at) + 1, "Missing \"<\""}));
    }

    void Tag(const std::string& tag) {
        // The size test makes sure that the closing bracket is not counted in the opening part.
        // "rgb(1,2,3)" has 10 characters, of which the 5 from position 4 on are the colour. Tags
        // do not nest: "/rgb" goes back to the colour the walk began with, not to the previous
        // tag's.
        if (tag.size() >= 5 && tag.compare(0, 4, "rgb(") == 0 && tag.back() == ')')
            colour_ = ParseTagColour(tag.substr(4, tag.size() - 5));
        else if (tag.compare(0, 4, "rgb(") == 0)
            RaiseValueError("Invalid format for RGB");
        else if (tag == "/rgb")
            colour_ = base_;
        else if (tag == "shadow")
            shadow_ = true;
        else if (tag == "/shadow")
            shadow_ = false;
        else if (tag == "bold")
            bold_ = true;
        else if (tag == "/bold")
            bold_ = false;
        else
            RaiseValueError("Unknown text tag \"<" + tag + ">\"");
    }

    void Char(uint8_t code) {
        // Kerning and spacing apply between two characters, so n characters lose n - 1 times the
        // spacing. A tag in between does not break the pair.
        if (havePrevious_) x_ += font_.Kerning(previous_, code) - spacing_;
        if (c_ != nullptr && c_->page != nullptr && font_.page) {
            if (shadow_) {
                // The shadow has three quarters of the text's alpha, 191 for 255, and is drawn
                // first so that the glyph lies on top of it.
                RGBA black = MakeRGBA(0, 0, 0, colour_.a * 3 / 4);
                Glyph(code, x_ + 1, y_ + 1, black);
                if (bold_) Glyph(code, x_ + 2, y_ + 1, black);
            }
            Glyph(code, x_, y_, colour_);
            if (bold_) Glyph(code, x_ + 1, y_, colour_);
        }
        // Bold draws the glyph a second time one pixel to the right, and the pen makes room for
        // that pixel. This runs when only measuring too.
        x_ += font_.glyphs[code].advance + (bold_ ? 1 : 0);
        previous_ = code;
        havePrevious_ = true;
    }

    void Glyph(uint8_t code, int64_t x, int64_t y, RGBA colour) {
        const tGlyph& g = font_.glyphs[code];
        if (RectEmpty(g.rect)) return;
        tDrawContext t = CopyDrawContextTinted(*c_, colour);
        // A coverage page is already premultiplied, and a mode that multiplies by alpha would do
        // so twice and darken the edges. The change is made on a copy, so the caller's context
        // keeps its mode.
        if ((t.mode == dmBlend || t.mode == dmPremultiply) && font_.pageIsCoverage) t.mode = dmPremultiplied;
        DrawPage(t, *font_.page, g.rect, tPoint{ClampToInt32(x + g.xOffset), ClampToInt32(y + g.yOffset)});
    }

    const tDrawContext* c_;
    const tFont& font_;
    RGBA base_, colour_;
    int32_t spacing_;
    bool report_;
    bool shadow_ = false, bold_ = false;
    bool havePrevious_ = false;
    uint8_t previous_ = 0;
    int64_t x_ = 0, y_ = 0;
};

tRect WalkRect(const tDrawContext* c, const tFont& font, RGBA colour, const std::string& text, int32_t x, int32_t y,
               int32_t spacing, bool report = true) {
    int64_t end = tTextWalk(c, font, colour, spacing, report).Run(text, x, y);
    // The width is how far the pen moved, not the outline of the pixels drawn; a shadow or an
    // overhanging glyph may reach beyond it. The height is one line, whatever the text.
    return tRect{x, y, ClampToInt32(end - x), font.lineHeight};
}

}  // namespace

// ---- tFont ----

tFont::tFont() {
    for (size_t i = 0; i < glyphs.size(); i++) glyphs[i].code = static_cast<int32_t>(i);
}

std::unique_ptr<tFont> tFont::Create() { return std::make_unique<tFont>(); }

// Scales the picture and every measure by the same whole factor, so that glyph rectangles still
// match the page. The pairs keep their order, which keeps the copied kerningStart values valid.
std::unique_ptr<tFont> tFont::CreateScaled(const tFont& font, int32_t factor) {
    if (factor < 1) RaiseValueErrorF("A font does not scale by %d", {factor});
    auto f = std::make_unique<tFont>();
    if (font.page) f->page = font.page->ScaleUp(factor);
    f->pageIsCoverage = font.pageIsCoverage;
    for (size_t i = 0; i < f->glyphs.size(); i++) {
        const tGlyph& s = font.glyphs[i];
        tGlyph& g = f->glyphs[i];
        g = s;
        g.rect = tRect{s.rect.x * factor, s.rect.y * factor, s.rect.w * factor, s.rect.h * factor};
        g.xOffset = s.xOffset * factor;
        g.yOffset = s.yOffset * factor;
        g.advance = s.advance * factor;
    }
    f->pairs = font.pairs;
    for (tKerningPair& p : f->pairs) p.amount *= factor;
    // A negative line height is carried over unscaled.
    f->lineHeight = font.lineHeight < 0 ? font.lineHeight : font.lineHeight * factor;
    f->name = font.name;
    return f;
}

// kerningStart counts from 1, with 0 for no pairs, so a start of 5 means pairs[4]. The pairs of
// one first character have to stand together, as the search ends at the first pair of another.
int32_t tFont::Kerning(uint8_t p, uint8_t c) const {
    int32_t start = glyphs[p].kerningStart;
    if (start <= 0) return 0;
    for (size_t i = static_cast<size_t>(start) - 1; i < pairs.size() && pairs[i].first == p; i++)
        if (pairs[i].second == c) return pairs[i].amount;
    return 0;
}

// ---- loading ----

std::unique_ptr<tFont> LoadFont(const std::string& name) {
    const std::string fileName = name + ".fnt";
    auto s = LoadFileToMemoryStream(fileName);
    if (s->Size() < 4 || std::memcmp(s->Data(), kFontTag, 4) != 0)
        ErrorF("%s.fnt is not a baked font; such fonts are baked from a BMFont text description", {name});
    tFontBytes in(*s, fileName);
    s->Seek(4);
    in.Need(2);
    uint16_t version = in.U16();
    if (version != kFontVersion) ErrorF("%s.fnt is font version %d, this reads %d", {name, version, kFontVersion});
    // The tag and the version, 6 bytes together, have been read already.
    in.Need(kFontHeaderBytes - 6);
    uint8_t first = in.U8(), last = in.U8();
    int16_t lineHeight = in.I16();
    s->Skip(4);  // reserved
    uint16_t pairCount = in.U16();
    if (last < first) ErrorF("%s.fnt has its last character %d before its first %d", {name, last, first});

    auto font = std::make_unique<tFont>();
    font->name = name;
    font->lineHeight = lineHeight;
    // Both ends are included: 32 to 126 makes 95 glyphs. Characters outside the range keep the
    // default glyph.
    uint32_t count = static_cast<uint32_t>(last) - first + 1;
    in.Need(static_cast<uint64_t>(count) * kFontGlyphBytes);
    for (uint32_t i = 0; i < count; i++) {
        tGlyph& g = font->glyphs[first + i];
        g.code = static_cast<int32_t>(first + i);
        g.rect.x = in.U16();
        g.rect.y = in.U16();
        g.rect.w = in.U8();
        g.rect.h = in.U8();
        g.xOffset = in.I8();
        g.yOffset = in.I8();
        g.advance = in.I8();
        // Read and dropped, so that kerningStart is taken from its own place in the record.
        in.U8();
        g.kerningStart = in.U16();
        // A start equal to pairCount is valid, since it names the last pair when counting from 1.
        if (g.kerningStart > pairCount)
            ErrorF("%s.fnt: the kerning of character %d starts at pair %d of %d",
                   {name, g.code, g.kerningStart, pairCount});
    }
    in.Need(static_cast<uint64_t>(pairCount) * kFontPairBytes);
    font->pairs.resize(pairCount);
    for (tKerningPair& p : font->pairs) {
        p.first = in.U8();
        p.second = in.U8();
        p.amount = in.I16();
    }
    font->page = LoadP37File(name + ".p37");
    // The page must be converted before pageIsCoverage is set, as Glyph chooses its blend by that
    // flag.
    MakeCoverage(*font->page);
    font->pageIsCoverage = true;
    return font;
}

tFont& DefaultFont() {
    if (!gDefaultFont) {
        try {
            gDefaultFont = LoadFont("res\\font");
        } catch (const Exception&) {
            LogError("Could not load default font.");
            // An empty font takes the place of one that failed to load, so callers still get a
            // reference and the load is not tried again for each text.
            gDefaultFont = std::make_unique<tFont>();
        }
    }
    return *gDefaultFont;
}

// The old font is destroyed, so references from DefaultFont must not be kept across this call.
// With nullptr the next DefaultFont loads the file again.
void SetDefaultFont(std::unique_ptr<tFont> font) { gDefaultFont = std::move(font); }

// ---- drawing and measuring ----

tRect DrawText(const tDrawContext& c, const tFont& font, RGBA colour, const std::string& text, int32_t x, int32_t y) {
    return WalkRect(&c, font, colour, text, x, y, 0);
}

tRect TextExtent(const tFont* font, const std::string& text) {
    if (font == nullptr) return tRect{};
    return WalkRect(nullptr, *font, RGBAWhite(), text, 0, 0, 0);
}

// Escapes what the text walk would treat as special, so that any text is drawn literally: "a<b"
// becomes "a\<b".
std::string UntaggedText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        if (ch == '<' || ch == '>' || ch == '\\') out += '\\';
        out += ch;
    }
    return out;
}

tRect DrawTextShadowed(const tDrawContext& c, const tFont& font, RGBA colour, const std::string& text, int32_t x,
                       int32_t y) {
    tRect r = DrawText(c, font, RGBABlack(), text, x + 1, y + 1);
    RectUnion(r, DrawText(c, font, colour, text, x, y));
    return r;
}

tRect DrawTextCentred(const tDrawContext& c, const tFont& font, RGBA colour, const std::string& text, int32_t x,
                      int32_t y, int32_t width) {
    // Text 60 wide in a width of 100 starts at x + 20. Text wider than the width starts left of x
    // and sticks out on both sides.
    return DrawText(c, font, colour, text, x + (width - TextExtent(&font, text).w) / 2, y);
}

// Tightens the text by one step at a time, two at most, and returns the pixels to take out between
// characters. Ten characters measuring 100 with a width of 85 and a step of 1 go to 91 and then
// 82, which gives 2. The text may still be too wide after that.
int32_t FitTextWidth(const tFont& font, const std::string& text, int32_t width, int32_t step) {
    int32_t spacing = 0;
    int32_t measured = TextExtent(&font, text).w;
    while (measured > width && text.size() >= 2 && spacing < 2 * step) {
        spacing += step;
        measured = WalkRect(nullptr, font, RGBAWhite(), text, 0, 0, spacing).w;
    }
    return spacing;
}

tRect DrawTextFitted(const tDrawContext& c, const tFont& font, RGBA colour, const std::string& text, int32_t x,
                     int32_t y, int32_t width, int32_t step) {
    return WalkRect(&c, font, colour, text, x, y, FitTextWidth(font, text, width, step));
}

// Takes bytes off the end and measures again until the text fits; nothing may be left. A cut can
// fall inside a tag, so the open tag this leaves is not reported.
std::string TruncateToWidth(const tFont& font, const std::string& text, int32_t width) {
    std::string t = text;
    while (!t.empty() && WalkRect(nullptr, font, RGBAWhite(), t, 0, 0, 0, false).w > width) t.pop_back();
    return t;
}

// Moves the glyphs up so that the top of "I" lies at offset 0. With "I" at 3, an offset of 5
// becomes 2, and one of 1 stops at 0. The offset is read before the loop, which changes that glyph
// too.
void FontBaselineFromI(tFont& font) {
    int32_t top = font.glyphs[static_cast<uint8_t>('I')].yOffset;
    for (tGlyph& g : font.glyphs) g.yOffset = g.yOffset - top < 0 ? 0 : g.yOffset - top;
}
