// A small XML reader and writer for the side-car files the legend writes into: enough of
// XML to keep whatever a file held (elements, attributes, text, comments, processing
// instructions, CDATA, a document type, a UTF-8 byte order mark) and to change a few
// elements in it. Tags, text and other markup are kept as the file spells them (quotes,
// blanks between attributes, <a></a> and <a/>), so that what is not changed is written back
// byte for byte as it was read; the one addition is a line feed at the end of a text that
// lacks one. Elements made here are written in GDAL's form: <a b="1" /> when empty.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct XmlNode {
    enum class Kind { kElement, kText, kVerbatim };  // verbatim: comments, <?...?>, CDATA, <!...>
    Kind kind = Kind::kElement;
    std::string name;                                             // an element's
    std::vector<std::pair<std::string, std::string>> attributes;  // values escaped, unquoted
    std::vector<XmlNode> children;
    std::string text;  // escaped text, or the verbatim markup whole
    // An element read from a file: its start tag (with "/>" when it was read empty) and end
    // tag as spelled there; both empty for an element made here.
    std::string startTag;
    std::string endTag;
};

// The top level of a document: the declaration, comments and the root element, in order.
struct XmlDocument {
    std::vector<XmlNode> nodes;
};

// Which elements a reading leaves out of the tree (with the blank text that indents each):
// true for a child named `name` of `parent`, an element at `parentDepth` (0: the root).
// Their content is still checked, but never held, so that a large part about to be replaced
// costs no memory.
using XmlSkip =
    std::function<bool(const XmlNode& parent, int parentDepth, const std::string& name)>;

// Parses `text`; false, with the position and what was expected in `problem`, when it is
// not well-formed XML of the kinds above (or nests deeper than a side-car ever does).
bool ParseXml(std::string_view text, XmlDocument& document, std::string& problem,
              const XmlSkip& skip = nullptr);

std::string WriteXml(const XmlDocument& document);

// Writes the document as WriteXml does, cut at `slot`, one of its nodes, which is written as
// nothing: what comes before it goes to `head`, what comes after it to `tail`, so that a
// large part can be written between the two without being held as nodes.
void WriteXmlAround(const XmlDocument& document, const XmlNode* slot, std::string& head,
                    std::string& tail);

// `text` escaped for element text and attribute values. Characters XML 1.0 does not allow
// (control characters other than tab, line feed and carriage return) become U+FFFD.
std::string EscapeXml(std::string_view text);

XmlNode XmlElement(std::string name,
                   std::vector<std::pair<std::string, std::string>> attributes = {});
// An element holding `text`, escaped here.
XmlNode XmlTextElement(std::string name, std::string_view text);

// The root element, or null when the document has none.
XmlNode* RootElement(XmlDocument& document);

// The unescaped value of attribute `name`, or empty.
std::string AttributeValue(const XmlNode& element, std::string_view name);

// Appends `child` to `parent` on a line of its own, indented for `depth` (the child's
// depth, the root's children being at depth 1), keeping the closing tag on its own line.
void AppendIndented(XmlNode& parent, XmlNode child, int depth);

// Removes the child elements named `name`, with the blank text that indents each.
void RemoveChildElements(XmlNode& parent, std::string_view name);
