/*
 * Parses XML text into a tree of nodes, lets callers look up, add and remove elements, and writes
 * the tree back. Nodes read from a file keep their tags, text and markup as spelled, so an
 * unedited tree is written as it was read, apart from skipped elements and an added final newline.
 * Nodes built here have no stored start tag, and the writer composes their tags from name and
 * attributes. Text and attribute values stay escaped in the tree: EscapeXml works on the way in,
 * AttributeValue undoes it on the way out. The writer can also split its output in two around one
 * chosen node.
 */
#include "legend/xml_tree.h"

#include <cstring>

namespace {

// Bounds the recursion of Element through Node. The root is at depth 0, so 64 nested levels are
// read and a 65th is refused.
constexpr int kDeepestNesting = 64;
constexpr const char* kByteOrderMark = "\xEF\xBB\xBF";

// Accepts whatever does not end a name in a tag, so colons and UTF-8 bytes pass; the naming rules
// of XML are not checked.
bool IsNameCharacter(char c) { return std::strchr(" \t\r\n/>=<\"'", c) == nullptr && c != '\0'; }

bool IsBlank(std::string_view text) {
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// Removes the blank text that indents an element about to be removed.
void DropTrailingBlank(std::vector<XmlNode>& nodes) {
    if (!nodes.empty() && nodes.back().kind == XmlNode::Kind::kText && IsBlank(nodes.back().text)) {
        nodes.pop_back();
    }
}

// Reads forward once over borrowed text. A method that returns false through Error leaves its
// reason in error_, and the callers pass the false up until Document adds the position.
class Parser {
  public:
    Parser(std::string_view text, const XmlSkip& skip) : text_(text), skip_(skip) {}

    bool Document(XmlDocument& document, std::string& problem) {
        bool rootSeen = false;
        // A UTF-8 byte order mark, as Windows editors save one: GDAL reads past it, and it
        // is written back as it was.
        if (StartsWith(kByteOrderMark)) {
            XmlNode mark;
            mark.kind = XmlNode::Kind::kVerbatim;
            mark.text = kByteOrderMark;
            position_ = mark.text.size();
            document.nodes.push_back(std::move(mark));
        }
        while (position_ < text_.size()) {
            XmlNode node;
            // Text is left to read here, so false can only mean an error; the check of error_
            // after the loop reports it.
            if (!Node(node, 0, nullptr, true)) break;
            if (node.kind == XmlNode::Kind::kElement) {
                if (rootSeen) return Fail("a second root element", problem);
                rootSeen = true;
            } else if (node.kind == XmlNode::Kind::kText && !IsBlank(node.text)) {
                return Fail("text outside the root element", problem);
            }
            document.nodes.push_back(std::move(node));
        }
        if (!error_.empty()) return Fail(error_, problem);
        if (!rootSeen) return Fail("no root element", problem);
        return true;
    }

  private:
    bool Fail(const std::string& what, std::string& problem) const {
        // Counts bytes from 1, at the place where reading stopped, which may lie after the start
        // of the faulty markup.
        problem = what + " at byte " + std::to_string(position_ + 1);
        return false;
    }
    bool Error(const char* what) {
        if (error_.empty()) error_ = what;
        return false;
    }
    bool StartsWith(std::string_view prefix) const {
        return text_.substr(position_, prefix.size()) == prefix;
    }
    // Takes markup up to and including `end` as one verbatim node.
    bool Verbatim(std::string_view end, XmlNode& node) {
        const size_t found = text_.find(end, position_);
        if (found == std::string_view::npos) return Error("unterminated markup");
        node.kind = XmlNode::Kind::kVerbatim;
        node.text = std::string(text_.substr(position_, found + end.size() - position_));
        position_ = found + end.size();
        return true;
    }
    void SkipBlanks() {
        // strchr also finds the terminating zero of its string, so without the second test a zero
        // byte in the text would pass as a blank.
        while (position_ < text_.size() && std::strchr(" \t\r\n", text_[position_]) != nullptr &&
               text_[position_] != '\0') {
            ++position_;
        }
    }
    std::string Name() {
        const size_t start = position_;
        while (position_ < text_.size() && IsNameCharacter(text_[position_])) ++position_;
        return std::string(text_.substr(start, position_ - start));
    }

    // Reads one node at `depth` (0: the document's top level) inside `parent`; `keep` false
    // reads a skipped element's content only to pass it.
    bool Node(XmlNode& node, int depth, const XmlNode* parent, bool keep) {
        if (position_ >= text_.size()) return false;
        if (text_[position_] != '<') return Text(node);
        // Comments and CDATA must be tested before the bare "<!", which would match them too and
        // end them at the first ">" inside.
        if (StartsWith("<!--")) return Verbatim("-->", node);
        if (StartsWith("<![CDATA[")) return Verbatim("]]>", node);
        if (StartsWith("<?")) return Verbatim("?>", node);
        if (StartsWith("<!")) return Verbatim(">", node);  // a document type without a subset
        // Reached only at the top level, because Element looks for "</" itself before it asks for
        // a child.
        if (StartsWith("</")) return Error("a closing tag without its opening tag");
        return Element(node, depth, parent, keep);
    }

    // Takes text up to the next "<" or the end of the input. Entities stay as written, so
    // WriteNode can put the text out unchanged.
    bool Text(XmlNode& node) {
        const size_t end = text_.find('<', position_);
        const size_t stop = end == std::string_view::npos ? text_.size() : end;
        node.kind = XmlNode::Kind::kText;
        node.text = std::string(text_.substr(position_, stop - position_));
        position_ = stop;
        return true;
    }

    // Asked twice about an element that may be skipped: in its own Element call, to drop its
    // content, and in its parent's loop, to drop the element. Both calls pass the parent's depth,
    // and the callback must answer both alike, or an element could be kept without its content.
    // The root has no parent and is never skipped.
    bool Skipped(const XmlNode* parent, int depth, const std::string& name) const {
        return skip_ && parent != nullptr && skip_(*parent, depth - 1, name);
    }

    bool Element(XmlNode& node, int depth, const XmlNode* parent, bool keep) {
        if (depth >= kDeepestNesting) return Error("elements nested too deep");
        const size_t start = position_;
        ++position_;  // <
        node.kind = XmlNode::Kind::kElement;
        node.name = Name();
        if (node.name.empty()) return Error("an element without a name");
        for (;;) {
            SkipBlanks();
            if (position_ >= text_.size()) return Error("an unterminated tag");
            // Returns with endTag still empty, which is how WriteReadElement later recognises an
            // element read as empty.
            if (StartsWith("/>")) {
                position_ += 2;
                node.startTag = std::string(text_.substr(start, position_ - start));
                return true;
            }
            if (text_[position_] == '>') {
                ++position_;
                node.startTag = std::string(text_.substr(start, position_ - start));
                break;
            }
            std::string attribute = Name();
            SkipBlanks();
            if (attribute.empty() || position_ >= text_.size() || text_[position_] != '=') {
                return Error("an attribute without a value");
            }
            ++position_;
            SkipBlanks();
            if (position_ >= text_.size() ||
                (text_[position_] != '"' && text_[position_] != '\'')) {
                return Error("an unquoted attribute value");
            }
            const char quote = text_[position_++];
            // Only the opening quote character ends the value, so a ">" or the other kind of quote
            // may stand inside it. The value is stored still escaped.
            const size_t end = text_.find(quote, position_);
            if (end == std::string_view::npos) return Error("an unterminated attribute value");
            node.attributes.emplace_back(std::move(attribute),
                                         std::string(text_.substr(position_, end - position_)));
            position_ = end + 1;
        }
        // Once false, this stays false for the whole subtree. The content is still parsed, since
        // only that finds the matching closing tag, and errors in it still fail the document.
        const bool keepInside = keep && !Skipped(parent, depth, node.name);
        for (;;) {
            if (position_ >= text_.size()) return Error("an element that is not closed");
            if (StartsWith("</")) {
                const size_t closing = position_;
                position_ += 2;
                if (Name() != node.name) return Error("a closing tag that does not match");
                SkipBlanks();
                if (position_ >= text_.size() || text_[position_] != '>') {
                    return Error("an unterminated closing tag");
                }
                ++position_;
                node.endTag = std::string(text_.substr(closing, position_ - closing));
                return true;
            }
            XmlNode child;
            if (!Node(child, depth + 1, &node, keepInside)) return false;
            if (!keepInside) continue;
            if (child.kind == XmlNode::Kind::kElement && Skipped(&node, depth + 1, child.name)) {
                // Drops the indent before the skipped element and keeps the blank after it. With
                // "\n  <a/>\n  <b/>\n" and b skipped, "\n  <a/>\n" remains.
                DropTrailingBlank(node.children);
                continue;
            }
            node.children.push_back(std::move(child));
        }
    }

    std::string_view text_;
    // Held by reference, so the callback must outlive the parser; ParseXml uses the parser within
    // a single call.
    const XmlSkip& skip_;
    // Offset of the next unread byte. It must not pass the end of text_, where substr would throw.
    size_t position_ = 0;
    std::string error_;
};

// Writes nodes into `out`; from the node `slot` on (written as nothing), into `after`.
struct Writer {
    std::string* out;
    const XmlNode* slot;
    std::string* after;
};

void WriteNode(const XmlNode& node, Writer& writer);

// An element as it was read: its tags as the file spelled them. One read empty (<a/>) that
// has been given children opens with its tag up to the "/>" and closes with </a>.
void WriteReadElement(const XmlNode& node, Writer& writer) {
    const bool readEmpty = node.endTag.empty();
    if (readEmpty && node.children.empty()) {
        *writer.out += node.startTag;
        return;
    }
    if (readEmpty) {
        // Searches back from the character before "/>". For "<a />", of size 5, it starts at index
        // 2, steps over the blank to index 1, and "<a" plus ">" is written.
        const size_t end = node.startTag.find_last_not_of(" \t\r\n", node.startTag.size() - 3);
        *writer.out += node.startTag.substr(0, end + 1);
        *writer.out += '>';
    } else {
        *writer.out += node.startTag;
    }
    for (const XmlNode& child : node.children) WriteNode(child, writer);
    if (readEmpty) {
        *writer.out += "</" + node.name + ">";
    } else {
        *writer.out += node.endTag;
    }
}

void WriteNode(const XmlNode& node, Writer& writer) {
    // Compares addresses, so the slot must point into the very tree being written; a copy of the
    // node would not match. The node and its children are left out, and all later output goes to
    // the second string.
    if (&node == writer.slot) {
        writer.out = writer.after;
        return;
    }
    std::string& out = *writer.out;
    if (node.kind != XmlNode::Kind::kElement) {
        out += node.text;
        return;
    }
    // A stored start tag wins over name and attributes, so changing those on a node that was read
    // does not change what is written.
    if (!node.startTag.empty()) {
        WriteReadElement(node, writer);
        return;
    }
    out += '<';
    out += node.name;
    for (const auto& attribute : node.attributes) {
        // A value read from single quotes may hold double ones.
        const char quote = attribute.second.find('"') == std::string::npos ? '"' : '\'';
        out += ' ';
        out += attribute.first;
        out += '=';
        out += quote;
        out += attribute.second;
        out += quote;
    }
    if (node.children.empty()) {
        out += " />";
        return;
    }
    out += '>';
    // A child may be the slot and switch writer.out, so the closing tag goes through the writer
    // again and not through the reference taken above.
    for (const XmlNode& child : node.children) WriteNode(child, writer);
    *writer.out += "</";
    *writer.out += node.name;
    *writer.out += '>';
}

// Makes one pass and does not look again at what it produced: "&amp;lt;" becomes "&lt;", not "<".
// Unknown entities are copied as they stand.
std::string Unescape(std::string_view text) {
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            plain += text[i];
            continue;
        }
        const size_t end = text.find(';', i);
        if (end == std::string_view::npos) {
            plain += text.substr(i);
            break;
        }
        const std::string_view entity = text.substr(i + 1, end - i - 1);
        if (entity == "lt")
            plain += '<';
        else if (entity == "gt")
            plain += '>';
        else if (entity == "amp")
            plain += '&';
        else if (entity == "quot")
            plain += '"';
        else if (entity == "apos")
            plain += '\'';
        else
            plain += text.substr(i, end - i + 1);  // numeric references: not needed here
        // Moves to the semicolon; the loop's own increment then steps past it.
        i = end;
    }
    return plain;
}

// The depth must not be negative, as the cast would turn it into a huge length. Indent(2) is a
// newline and four spaces.
std::string Indent(int depth) { return "\n" + std::string(static_cast<size_t>(2 * depth), ' '); }

}  // namespace

bool ParseXml(std::string_view text, XmlDocument& document, std::string& problem,
              const XmlSkip& skip) {
    // Clears what an earlier parse left. After a failure the document may hold the nodes read
    // before the error, so use it only when the result is true.
    document.nodes.clear();
    return Parser(text, skip).Document(document, problem);
}

std::string WriteXml(const XmlDocument& document) {
    std::string out;
    std::string unused;
    // A null slot matches no node, so everything lands in the first string and the second stays
    // empty.
    WriteXmlAround(document, nullptr, out, unused);
    return out;
}

void WriteXmlAround(const XmlDocument& document, const XmlNode* slot, std::string& head,
                    std::string& tail) {
    head.clear();
    tail.clear();
    Writer writer{&head, slot, &tail};
    for (const XmlNode& node : document.nodes) WriteNode(node, writer);
    // The string in use at the end gets the final newline: the tail if the slot was met, otherwise
    // the head. A slot that comes last leaves a tail of just "\n".
    std::string& end = *writer.out;
    if (end.empty() || end.back() != '\n') end += '\n';
}

// Fits both text and attribute values. Apostrophes can stay, because a value without a double
// quote is written between double quotes.
std::string EscapeXml(std::string_view text) {
    std::string escaped;
    for (const char c : text) {
        switch (c) {
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '&':
                escaped += "&amp;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            default:
                // Without the cast, bytes from 0x80 up would be negative where char is signed, and
                // UTF-8 text would be replaced. XML 1.0 does not allow the other control
                // characters, so a substitute is written for each.
                if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') {
                    escaped += "\xEF\xBF\xBD";
                } else {
                    escaped += c;
                }
        }
    }
    return escaped;
}

// The attribute values must already be escaped, since WriteNode puts them between quotes
// unchanged.
XmlNode XmlElement(std::string name, std::vector<std::pair<std::string, std::string>> attributes) {
    XmlNode element;
    element.name = std::move(name);
    element.attributes = std::move(attributes);
    return element;
}

XmlNode XmlTextElement(std::string name, std::string_view text) {
    XmlNode element = XmlElement(std::move(name));
    XmlNode content;
    content.kind = XmlNode::Kind::kText;
    content.text = EscapeXml(text);
    // An empty text would write the element as <name />, which reads back the same.
    if (!content.text.empty()) element.children.push_back(std::move(content));
    return element;
}

// The pointer leads into document.nodes and is lost when that vector is changed. It is null only
// when there is no element, which cannot be so after a successful ParseXml.
XmlNode* RootElement(XmlDocument& document) {
    for (XmlNode& node : document.nodes) {
        if (node.kind == XmlNode::Kind::kElement) return &node;
    }
    return nullptr;
}

// An absent attribute and an empty one both give an empty string. If a name is repeated, the first
// one counts.
std::string AttributeValue(const XmlNode& element, std::string_view name) {
    for (const auto& attribute : element.attributes) {
        if (attribute.first == name) return Unescape(attribute.second);
    }
    return {};
}

// Here depth is that of the child and must be at least 1, because the parent's closing tag is
// indented one level less. At depth 1, a parent holding "\n  <a/>\n" ends up with "\n  <a/>\n
// <child/>\n".
void AppendIndented(XmlNode& parent, XmlNode child, int depth) {
    std::vector<XmlNode>& children = parent.children;
    if (!children.empty() && children.back().kind == XmlNode::Kind::kText &&
        IsBlank(children.back().text)) {
        children.pop_back();
    }
    XmlNode before;
    before.kind = XmlNode::Kind::kText;
    before.text = Indent(depth);
    XmlNode after = before;
    after.text = Indent(depth - 1);
    // Growing the vector can move the existing children, so pointers to them, such as a slot for
    // WriteXmlAround, must be taken afterwards.
    children.push_back(std::move(before));
    children.push_back(std::move(child));
    children.push_back(std::move(after));
}

// Looks at direct children only and rebuilds the list, so earlier pointers to children no longer
// hold.
void RemoveChildElements(XmlNode& parent, std::string_view name) {
    std::vector<XmlNode> kept;
    for (XmlNode& child : parent.children) {
        if (child.kind == XmlNode::Kind::kElement && child.name == name) {
            // The indent before this element has already been moved to the end of kept, so it is
            // removed there.
            DropTrailingBlank(kept);
            continue;
        }
        kept.push_back(std::move(child));
    }
    parent.children = std::move(kept);
}
