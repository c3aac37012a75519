// libFuzzer target: any bytes as a side-car, through the XML reader and writer the legend
// uses. A text that reads must be written back byte for byte (a line feed added at its end
// when it lacks one), and what is written must read again as the same tree; a side-car that
// the legend frames must give a well-formed side-car around the place of the legend. A
// crash, a sanitizer report or any of these not holding is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "legend/legend_outputs.h"
#include "legend/xml_tree.h"

namespace {

[[noreturn]] void Finding(const char* what) {
    std::fprintf(stderr, "finding: %s\n", what);
    std::abort();
}

bool SameNodes(const std::vector<XmlNode>& a, const std::vector<XmlNode>& b);

bool SameNode(const XmlNode& a, const XmlNode& b) {
    return a.kind == b.kind && a.name == b.name && a.attributes == b.attributes &&
           a.text == b.text && a.startTag == b.startTag && a.endTag == b.endTag &&
           SameNodes(a.children, b.children);
}

bool SameNodes(const std::vector<XmlNode>& a, const std::vector<XmlNode>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (!SameNode(a[i], b[i])) return false;
    }
    return true;
}

void CheckRoundTrip(std::string_view text) {
    XmlDocument document;
    std::string problem;
    if (!ParseXml(text, document, problem)) {
        if (problem.empty()) Finding("a refusal without a reason");
        return;
    }
    const std::string written = WriteXml(document);
    const bool endsWithLine = !text.empty() && text.back() == '\n';
    if (written != (endsWithLine ? std::string(text) : std::string(text) + '\n')) {
        Finding("what was read is not written back as it was");
    }
    XmlDocument again;
    if (!ParseXml(written, again, problem)) Finding("what was written does not read again");
    if (endsWithLine && !SameNodes(document.nodes, again.nodes)) {
        Finding("what was written reads as another tree");
    }
    if (WriteXml(again) != written) Finding("a second writing differs from the first");
}

void CheckFrame(std::string_view text) {
    SidecarFrame frame;
    std::string problem;
    if (!FrameSidecar(std::string(text), frame, problem)) return;
    XmlDocument framed;
    if (!ParseXml(frame.head + frame.tail, framed, problem)) {
        Finding("a framed side-car is not well-formed");
    }
    const XmlNode* root = RootElement(framed);
    if (root == nullptr || root->name != "PAMDataset") Finding("a framed side-car lost its root");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CheckRoundTrip(text);
    CheckFrame(text);
    return 0;
}
