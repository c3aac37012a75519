// The legend's own logic: the side-car's XML read and written back, the code pages that
// declarations name, and the colours of codes.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "legend/legend.h"
#include "legend/palette.h"
#include "legend/xml_tree.h"
#include "platform/text_encoding.h"

namespace {

std::string RoundTrip(const std::string& text) {
    XmlDocument document;
    std::string problem;
    EXPECT_TRUE(ParseXml(text, document, problem)) << problem;
    return WriteXml(document);
}

TEST(XmlTree, WritesBackWhatItReadAsItWasSpelled) {
    // Comments, a declaration, CDATA, entities, single quotes and empty elements: all that a
    // side-car may hold comes back the same (empty elements in GDAL's form, <a />).
    const std::string text =
        "<?xml version=\"1.0\"?>\n<!-- made by hand -->\n<PAMDataset>\n"
        "  <Metadata domain='x\"y'>\n    <MDI key=\"a&amp;b\">1 &lt; 2</MDI>\n"
        "    <MDI key=\"c\"><![CDATA[<raw> & text]]></MDI>\n  </Metadata>\n"
        "  <PAMRasterBand band=\"2\" />\n</PAMDataset>\n";
    EXPECT_EQ(RoundTrip(text), text);
    // A byte order mark, as Notepad saves one, stays in front.
    EXPECT_EQ(RoundTrip("\xEF\xBB\xBF" + text), "\xEF\xBB\xBF" + text);
}

TEST(XmlTree, KeepsEachTagAsTheFileSpellsIt) {
    // Empty elements in either form, quotes of either kind, blanks and line breaks between
    // attributes and in closing tags: written back byte for byte.
    const char* const cases[] = {
        "<a></a>",
        "<a/>",
        "<a b = 'x' c=\"y\"\n   d='z'/>",
        "<a\tb=\"1\"   ></a  >",
        "<PAMDataset><PAMRasterBand band='1'></PAMRasterBand ></PAMDataset>\n",
        "<a b='say \"hi\"' c=\"it's\">&amp;&#233;<![CDATA[]]></a>\r\n",
    };
    for (const std::string text : cases) {
        const std::string written = RoundTrip(text);
        EXPECT_EQ(written, text.back() == '\n' ? text : text + "\n") << text;
    }
}

TEST(XmlTree, AnEmptyElementGivenChildrenKeepsItsStartTag) {
    XmlDocument document;
    std::string problem;
    ASSERT_TRUE(ParseXml("<A>\n  <B  x='1' />\n</A>", document, problem));
    XmlNode& b = RootElement(document)->children[1];
    AppendIndented(b, XmlTextElement("C", "2"), 2);
    EXPECT_EQ(WriteXml(document), "<A>\n  <B  x='1'>\n    <C>2</C>\n  </B>\n</A>\n");
}

TEST(XmlTree, RefusesWhatIsNotWellFormed) {
    const std::tuple<const char*, const char*> cases[] = {
        {"<a><b></a>", "a closing tag that does not match at byte 10"},
        {"<a>", "an element that is not closed at byte 4"},
        {"<a b=1/>", "an unquoted attribute value at byte 6"},
        {"<a b=\"1/>", "an unterminated attribute value at byte 7"},
        {"<a/><b/>", "a second root element at byte 9"},
        {"text", "text outside the root element at byte 5"},
        {"<!-- no end", "unterminated markup at byte 1"},
        {"", "no root element at byte 1"},
    };
    for (const auto& [text, wanted] : cases) {
        XmlDocument document;
        std::string problem;
        EXPECT_FALSE(ParseXml(text, document, problem)) << text;
        EXPECT_EQ(problem, wanted) << text;
    }
    // Nesting deeper than any side-car ends the reading instead of the stack.
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<a>";
    XmlDocument document;
    std::string problem;
    EXPECT_FALSE(ParseXml(deep, document, problem));
    EXPECT_EQ(problem.rfind("elements nested too deep", 0), 0U) << problem;
}

TEST(XmlTree, ReplacesElementsWithTheirIndentation) {
    XmlDocument document;
    std::string problem;
    ASSERT_TRUE(ParseXml("<A>\n  <B>1</B>\n  <C />\n  <B>2</B>\n</A>", document, problem));
    XmlNode& root = *RootElement(document);
    RemoveChildElements(root, "B");
    AppendIndented(root, XmlTextElement("B", "<3> & \"x\"\x01"), 1);
    EXPECT_EQ(WriteXml(document),
              "<A>\n  <C />\n  <B>&lt;3&gt; &amp; &quot;x&quot;\xEF\xBF\xBD</B>\n</A>\n");
}

TEST(CodePages, DeclarationsNameTheirCodePage) {
    const std::tuple<const char*, unsigned> cases[] = {
        {"UTF-8", 65001},       {"utf8", 65001},    {"65001", 65001},
        {"1252", 1252},         {"CP1252", 1252},   {"ANSI 1252", 1252},
        {"windows-1251", 1251}, {"88591", 28591},   {"ISO-8859-1", 28591},
        {"ISO 8859-15", 28605}, {"LDID/87", 1252},  {"LDID/3", 1252},
        {"LDID/1", 437},        {"LDID/200", 1250}, {"LDID/300", 0},
        {"LDID/", 0},           {"GBK", 936},       {"", 0},
        {"no such page", 0},    {"ISO-8859-99", 0},
    };
    for (const auto& [declaration, codePage] : cases) {
        EXPECT_EQ(CodePageOfDeclaration(declaration), codePage) << declaration;
    }
    EXPECT_EQ(CodePageOfDeclaration(nullptr), 0U);
}

TEST(CodePages, ConvertsToUtf8AndReplacesWhatIsUndefined) {
    const std::tuple<unsigned, std::string, std::string> cases[] = {
        {1252, "C\xF4te \x80", "C\xC3\xB4te \xE2\x82\xAC"},
        {28591, "C\xF4te \x80", "C\xC3\xB4te \xC2\x80"},
        {437, "\x82t\x82", "\xC3\xA9t\xC3\xA9"},
        // Well-formed UTF-8 stays; each longest broken start becomes one U+FFFD.
        {65001, "\xC3\xA9 \xE2\x82 \xFF", "\xC3\xA9 \xEF\xBF\xBD \xEF\xBF\xBD"},
    };
    for (const auto& [codePage, bytes, wanted] : cases) {
        std::string utf8;
        EXPECT_TRUE(AppendAsUtf8(codePage, bytes, utf8)) << codePage;
        EXPECT_EQ(utf8, wanted) << codePage;
    }
    EXPECT_TRUE(IsUtf8("\xC3\xA9t\xC3\xA9"));
    EXPECT_FALSE(IsUtf8("\xE9t\xE9"));
    EXPECT_FALSE(IsUtf8("\xED\xA0\x80"));  // a surrogate half
}

// One converter serves a whole legend: each text comes out as it would alone, whatever the
// text before left behind (a double-byte sequence cut short, an undefined byte). What an
// undefined byte becomes is the system's table (U+FFFD with iconv; Windows has its own
// replacements): those texts (no UTF-8 given) are held to the same text converted alone.
TEST(CodePages, OneConverterConvertsEachTextAsItsOwn) {
    using Texts = std::vector<std::pair<std::string, std::optional<std::string>>>;  // bytes, UTF-8
    const std::tuple<unsigned, Texts> cases[] = {
        {932,
         {{"\x93\xFA", "\xE6\x97\xA5"}, {"\x93", {}}, {"\xFA", {}}, {"\x93\xFA", "\xE6\x97\xA5"}}},
        {1252, {{"C\xF4te", "C\xC3\xB4te"}, {"\x81", {}}, {"\x80", "\xE2\x82\xAC"}}},
        {65001, {{"\xC3", "\xEF\xBF\xBD"}, {"\xA9t\xC3\xA9", "\xEF\xBF\xBDt\xC3\xA9"}}},
    };
    for (const auto& [codePage, texts] : cases) {
        const Utf8ConverterPtr converter = OpenUtf8Converter(codePage);
        ASSERT_NE(converter, nullptr) << codePage;
        for (const auto& [bytes, wanted] : texts) {
            std::string alone;
            AppendAsUtf8(codePage, bytes, alone);
            std::string utf8 = "before:";
            AppendAsUtf8(*converter, bytes, utf8);
            EXPECT_EQ(utf8, "before:" + wanted.value_or(alone)) << codePage;
        }
    }
    EXPECT_EQ(OpenUtf8Converter(99999), nullptr);
}

// The legend's values turn into UTF-8 in place; codes and counts stay. A code page the
// system cannot convert from keeps well-formed UTF-8 and replaces the rest.
TEST(CodePages, ValuesTurnIntoUtf8InPlace) {
    const std::tuple<unsigned, std::string, std::string> cases[] = {
        {1252, "C\xF4te d'Ivoire, \x80", "C\xC3\xB4te d'Ivoire, \xE2\x82\xAC"},
        {28591, "", ""},
        {65001, "\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
        {99999, "\xC3\xA9t\xE9", "\xC3\xA9t\xEF\xBF\xBD"},
    };
    for (const auto& [codePage, bytes, wanted] : cases) {
        std::vector<LegendEntry> legend = {{3, bytes, 2}, {7, "Water", 1}};
        ConvertValuesToUtf8(legend, codePage);
        ASSERT_EQ(legend.size(), 2U);
        EXPECT_EQ(std::make_tuple(legend[0].code, legend[0].value, legend[0].count),
                  std::make_tuple(std::int64_t{3}, wanted, std::int64_t{2}))
            << codePage;
        EXPECT_EQ(std::make_tuple(legend[1].code, legend[1].value, legend[1].count),
                  std::make_tuple(std::int64_t{7}, std::string("Water"), std::int64_t{1}))
            << codePage;
    }
}

TEST(Palette, CodeKTakesThePalettesColourK) {
    // Worked out by hand from Kelly's list (tests/legend/expected.py holds the same rule):
    // round 0 as listed, then 35 % lighter, 35 % darker, 60 % lighter, 60 % darker, cut
    // toward the colour itself.
    const std::tuple<std::int64_t, int, int, int, int> cases[] = {
        {0, 0, 0, 0, 0},          {1, 243, 195, 0, 255},    {2, 135, 86, 146, 255},
        {20, 43, 61, 38, 255},    {21, 247, 216, 89, 255},  {22, 177, 145, 184, 255},
        {40, 117, 128, 113, 255}, {41, 158, 127, 0, 255},   {60, 28, 40, 25, 255},
        {61, 250, 231, 153, 255}, {80, 170, 177, 168, 255}, {81, 98, 78, 0, 255},
        {100, 18, 25, 16, 255},   {101, 247, 216, 89, 255}, {1000, 117, 128, 113, 255},
    };
    for (const auto& [code, red, green, blue, alpha] : cases) {
        const Colour colour = ColourOfCode(code);
        EXPECT_EQ(std::make_tuple(int{colour.red}, int{colour.green}, int{colour.blue},
                                  int{colour.alpha}),
                  std::make_tuple(red, green, blue, alpha))
            << code;
    }
}

TEST(Palette, HundredColoursThenCodeKAsCodeKLess80) {
    auto key = [](const Colour& colour) {
        return (colour.red << 16) | (colour.green << 8) | colour.blue;
    };
    std::set<int> first;
    for (std::int64_t code = 1; code <= 100; ++code) first.insert(key(ColourOfCode(code)));
    EXPECT_EQ(first.size(), 100U);
    for (std::int64_t code = 101; code < 2000; ++code) {
        EXPECT_EQ(key(ColourOfCode(code)), key(ColourOfCode(code - 80))) << code;
    }
}

TEST(Palette, NeighboursDifferAndNodataIsTransparent) {
    const Colour none = ColourOfCode(0);
    EXPECT_EQ(none.alpha, 0);
    auto same = [](const Colour& a, const Colour& b) {
        return a.red == b.red && a.green == b.green && a.blue == b.blue;
    };
    for (std::int64_t code = 1; code < 2000; ++code) {
        const Colour colour = ColourOfCode(code);
        EXPECT_EQ(colour.alpha, 255) << code;
        EXPECT_FALSE(same(colour, ColourOfCode(code + 1))) << code;
        // Codes one round apart (the same base colour) differ as well, over four rounds.
        for (int rounds = 1; rounds <= 3; ++rounds) {
            EXPECT_FALSE(same(colour, ColourOfCode(code + 20 * rounds))) << code;
        }
    }
}

}  // namespace
