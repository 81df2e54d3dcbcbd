/*
 * Turns a settings XML file into the list of boards to add, and each board into command words.
 * activeProjectBoards loads the document, selects board elements by XPath, and reads their active
 * and id children through childText. One bad id among the active boards fails the whole call, so a
 * partial list is never returned.
 */
#include "ProjectBoards.h"

#include <libxml/parser.h>
#include <libxml/xpath.h>

#include <cstdio>
#include <memory>

namespace velk::ctl {
namespace {

struct XmlFree {
    void operator()(xmlDoc *d) const { xmlFreeDoc(d); }
    void operator()(xmlXPathContext *c) const { xmlXPathFreeContext(c); }
    void operator()(xmlXPathObject *o) const { xmlXPathFreeObject(o); }
    void operator()(xmlChar *t) const { xmlFree(t); }
};

// Text of the first child element named name, or empty.
std::string childText(xmlNode *parent, const char *name) {
    for (xmlNode *n = parent->children; n != nullptr; n = n->next) {
        if (n->type != XML_ELEMENT_NODE || xmlStrcmp(n->name, BAD_CAST name) != 0)
            continue;
        std::unique_ptr<xmlChar, XmlFree> text(xmlNodeGetContent(n));
        return text ? reinterpret_cast<const char *>(text.get()) : std::string();
    }
    return {};
}

} // namespace

std::optional<std::vector<ProjectBoard>> activeProjectBoards(const std::string &settingsPath,
                                                             std::string &error) {
    std::unique_ptr<xmlDoc, XmlFree> doc(
        xmlReadFile(settingsPath.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR));
    if (!doc) {
        error = "cannot read the settings file " + settingsPath;
        return std::nullopt;
    }
    // The context and the result point into doc, so doc is declared first and freed last.
    std::unique_ptr<xmlXPathContext, XmlFree> context(xmlXPathNewContext(doc.get()));
    std::unique_ptr<xmlXPathObject, XmlFree> found(
        xmlXPathEvalExpression(BAD_CAST "/*/boards/board", context.get()));
    std::vector<ProjectBoard> boards;
    const xmlNodeSet *nodes = found ? found->nodesetval : nullptr;
    for (int i = 0; nodes != nullptr && i < nodes->nodeNr; ++i) {
        xmlNode *board = nodes->nodeTab[i];
        // A missing active element reads as empty and counts as inactive; ids of inactive boards
        // are not checked.
        if (childText(board, "active") != "true")
            continue;
        const std::string id = childText(board, "id");
        ProjectBoard b;
        int used = 0;
        // %n does not count towards the 3 conversions; it records how far the scan got, so
        // trailing text is refused: 12-0-3x stops at 6 of 7 characters.
        if (std::sscanf(id.c_str(), "%lu-%d-%d%n", &b.serial, &b.link, &b.node, &used) != 3 ||
            used != static_cast<int>(id.size())) {
            error = "board id '" + id + "' is not serial-link-node";
            return std::nullopt;
        }
        boards.push_back(b);
    }
    return boards;
}

// Link 1 and node 2 give 4 i16:0 i16:1 i32:2 i16:0 u32:0 text249: with the serial left out.
std::vector<std::string> addBoardWords(const ProjectBoard &board) {
    return {"4",     "i16:0",  "i16:" + std::to_string(board.link), "i32:" + std::to_string(board.node),
            "i16:0", "u32:0",  "text249:"};
}

} // namespace velk::ctl
