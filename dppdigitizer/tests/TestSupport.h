// Helpers of the library's tests: documents from text, a context with
// collections built from a document, the text of a log file.
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <libxml/parser.h>

#include "Internal.h"
#include "VELKBoard_GENERIC.h"

namespace dppltest {

struct XmlDoc {
    xmlDocPtr doc;
    explicit XmlDoc(const std::string &text)
        : doc(xmlReadMemory(text.data(), static_cast<int>(text.size()), "test.xml", nullptr,
                            XML_PARSE_NONET)) {}
    // Freed as the library frees documents: with what it remembers of them.
    ~XmlDoc() { c_xml_freefile(doc); }
    XmlDoc(const XmlDoc &) = delete;
    XmlDoc &operator=(const XmlDoc &) = delete;
};

// A board document with one section holding the given Parameter elements.
inline std::string boardDocument(const std::string &section, const std::string &parameters) {
    return "<BoardDef><" + section + ">" + parameters + "</" + section + "></BoardDef>";
}

// The contents of a log file of the library's log folder.
inline std::string logText(const char *file) {
    const char *dir = std::getenv("VELK_LOG_DIR");
    std::ifstream in(std::string(dir != nullptr ? dir : ".") + "/" + file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// An open context (no board behind it) whose collections are freed at the end.
struct TestContext {
    DigitizerContext ctx;
    TestContext() {
        velk::resetContext(&ctx);
        ctx.DriverKind = 0;
        std::memcpy(ctx.BrdDescr.BoardInfo.ModelName, "TESTBRD", 8);
        ctx.BrdDescr.BoardInfo.SerialNumber = 17;
    }
    ~TestContext() { GENERIC_FreeParameters(&ctx); }
    TestContext(const TestContext &) = delete;
    TestContext &operator=(const TestContext &) = delete;
    DigitizerContext *operator->() { return &ctx; }
    DigitizerContext *get() { return &ctx; }
};

} // namespace dppltest
