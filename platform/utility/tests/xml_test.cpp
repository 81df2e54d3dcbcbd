/*
 * Checks the XML helpers built on libxml2: loading and sharing documents, XPath queries, lookups
 * by element name, and numeric codes read from nodes. Most tests use a fixture that writes one
 * definitions document to a temporary folder and parses it anew. Nodes belong to their document
 * and must not outlive it, whereas node sets and attribute texts are the caller's to free. Failed
 * lookups give null, and the code readers return 0 or an error code. The last tests need no
 * document and cover query formatting and finding a function by name in the running process.
 */
#include "velk_sys.h"
#include "velk_xml.h"
#include "velktest/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

// Found by name in the running process by the function lookup test.
extern "C" __attribute__((visibility("default"))) int velkUtilityTestExported(int x) {
    return x + 1;
}

namespace {

using velktest::TempDir;

// The codes cover the forms the tests need: decimal, hexadecimal 0x1, octal 012, a number with a
// tail, no number at all, and WRITEONLY with its code as text. DPPL_PARAM_RECLEN stands under
// Board and Channel with different codes, so that document order decides which is first.
const char *kDefinitions = R"(<?xml version="1.0"?>
<Definitions>
  <AccessTypes><READONLY code="0"/><READWRITE code="0x1"/><WRITEONLY>2</WRITEONLY></AccessTypes>
  <Parameters>
    <Board>
      <DPPL_PARAM_RECLEN code="5" name="Record length"/>
      <DPPL_PARAM_NABLT code="012" name="Aggregates"/>
      <DPPL_PARAM_IOLEVEL code="3x" name="IO level"/>
    </Board>
    <Channel>
      <DPPL_PARAM_CH_THRESHOLD code="40" name="Threshold"/>
      <DPPL_PARAM_CH_GATE code="12" name="Gate"/>
      <DPPL_PARAM_RECLEN code="99" name="Second of its name"/>
      <DPPL_PARAM_CH_BAD code="zz"/>
    </Channel>
  </Parameters>
  <ParameterValues>
    <BOOLEANS><TRUE code="1" name="True"/><FALSE code="0" name="False"/></BOOLEANS>
    <STARTMODES><START_SW code="2" name="Software"/></STARTMODES>
  </ParameterValues>
</Definitions>
)";

// Gives each test its own parsed copy of the definitions. The names helper runs a query and
// returns the element names in the order of the node set; a null set becomes an empty list.
class VelkXml : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = dir_.file("Definitions.xml");
        std::ofstream(path_) << kDefinitions;
        doc_ = c_xml_newfile(path_.c_str());
        ASSERT_NE(doc_, nullptr);
    }
    void TearDown() override { c_xml_freefile(doc_); }

    std::vector<std::string> names(const char *xpath) {
        std::vector<std::string> out;
        xmlNodeSetPtr set = c_xml_getnodeset(doc_, xpath);
        if (set == nullptr) {
            return out;
        }
        for (int i = 0; i < set->nodeNr; ++i) {
            out.emplace_back(reinterpret_cast<const char *>(set->nodeTab[i]->name));
        }
        // Releases the set alone; the nodes stay with the document, which the tests go on using.
        c_xml_freenodeset(set);
        return out;
    }

    TempDir dir_;
    std::string path_;
    xmlDocPtr doc_ = nullptr;
};

using Names = std::vector<std::string>;

TEST_F(VelkXml, NodeSetsComeInDocumentOrder) {
    // The step to the attribute and back up keeps just the elements that have a code.
    EXPECT_EQ(names("/Definitions/Parameters/*/DPPL_PARAM_RECLEN/@code/.."),
              (Names{"DPPL_PARAM_RECLEN", "DPPL_PARAM_RECLEN"}));
    // A union written in reverse still comes back in document order.
    EXPECT_EQ(names("//DPPL_PARAM_CH_GATE | //DPPL_PARAM_NABLT | //READONLY"),
              (Names{"READONLY", "DPPL_PARAM_NABLT", "DPPL_PARAM_CH_GATE"}));
    EXPECT_EQ(names("//*[@name][starts-with(@name, 'T')]"),
              (Names{"DPPL_PARAM_CH_THRESHOLD", "TRUE"}));
    xmlNodePtr first =
        c_xml_getfirstnodefromxpathquery(doc_, "/Definitions/Parameters/*/DPPL_PARAM_RECLEN");
    ASSERT_NE(first, nullptr);
    // The value is a separate copy of the text, which the caller frees.
    char *code = c_xml_getattributevalue(first, "code");
    EXPECT_STREQ(code, "5"); // the first in document order
    c_free(code);
}

TEST_F(VelkXml, SiblingAxesFindMaximumAndMinimumCodes) {
    // The first condition drops zz, as number() makes it NaN, which equals nothing. A comparison
    // with a node set holds if one member satisfies it, so not(<) keeps a code that no sibling
    // exceeds. Of 40, 12 and 99, 40 falls to 99, 12 falls to 40, and 99 stays.
    const char *maxQuery = "/Definitions/Parameters/Channel/*[@code = number(@code)]"
                           "[not(@code < preceding-sibling::*/@code) and "
                           "not(@code < following-sibling::*/@code)]";
    // The same with the comparison turned round: 40 falls to 12, 99 falls to 40, and 12 stays.
    const char *minQuery = "/Definitions/Parameters/Channel/*[@code = number(@code)]"
                           "[not(@code > preceding-sibling::*/@code) and "
                           "not(@code > following-sibling::*/@code)]";
    EXPECT_EQ(names(maxQuery), (Names{"DPPL_PARAM_RECLEN"}));
    EXPECT_EQ(names(minQuery), (Names{"DPPL_PARAM_CH_GATE"}));
    EXPECT_EQ(names("//DPPL_PARAM_CH_GATE/preceding-sibling::*"),
              (Names{"DPPL_PARAM_CH_THRESHOLD"}));
    // On this axis position 1 is the nearest following sibling.
    EXPECT_EQ(names("//DPPL_PARAM_CH_GATE/following-sibling::*[1]"), (Names{"DPPL_PARAM_RECLEN"}));
}

TEST_F(VelkXml, BadQueriesGiveNull) {
    // Broken syntax, an empty query, a query whose result is a number and a valid one without a
    // match look alike to the caller: null, not an empty set.
    for (const char *query : {"/Definitions/[", "//*[@code = ]", "", "count(//*)", "//NOTHING"}) {
        EXPECT_EQ(c_xml_getnodeset(doc_, query), nullptr) << query;
        EXPECT_EQ(c_xml_getfirstnodefromxpathquery(doc_, query), nullptr) << query;
    }
    EXPECT_EQ(c_xml_getnodeset(nullptr, "/"), nullptr);
    EXPECT_EQ(c_xml_getnodeset(doc_, nullptr), nullptr);
}

TEST_F(VelkXml, DocumentFacts) {
    EXPECT_STREQ(c_xml_getpath(doc_), path_.c_str());
    xmlNodePtr root = c_xml_getrootnode(doc_);
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char *>(root->name), "Definitions");

    setenv("VELK_TEST_XMLPATH", dir_.path().c_str(), 1);
    // The path may hold $(NAME) references, which are expanded from the environment before the
    // file is opened.
    xmlDocPtr again = c_xml_newfile("$(VELK_TEST_XMLPATH)/Definitions.xml");
    EXPECT_NE(again, nullptr);
    c_xml_freefile(again);
    unsetenv("VELK_TEST_XMLPATH");

    // The closing tags are crossed. A document that is not well formed gives null instead of a
    // repaired tree.
    std::ofstream(dir_.file("broken.xml")) << "<a><b></a>";
    EXPECT_EQ(c_xml_newfile(dir_.file("broken.xml").c_str()), nullptr);
    EXPECT_EQ(c_xml_newfile(dir_.file("missing.xml").c_str()), nullptr);
    EXPECT_EQ(c_xml_newfile(nullptr), nullptr);
}

TEST_F(VelkXml, MemoisedLookupsAnswerAsThePlainOnes) {
    xmlNodePtr root = c_xml_getrootnode(doc_);
    for (int pass = 0; pass < 2; ++pass) { // the second pass is answered from the memo
        // One query matches, one finds nothing and one is malformed, so null answers have to come
        // out the same on both passes too.
        for (const char *query :
             {"/Definitions/Parameters/*/DPPL_PARAM_RECLEN", "//NOTHING", "/Definitions/["}) {
            EXPECT_EQ(c_xml_getfirstnodefromxpathquery_memo(doc_, query),
                      c_xml_getfirstnodefromxpathquery(doc_, query))
                << query;
            xmlNodeSetPtr plain = c_xml_getnodeset(doc_, query);
            xmlNodeSetPtr kept = c_xml_getnodeset_memo(doc_, query);
            // Both must be null or both set before their nodes are compared.
            ASSERT_EQ(kept == nullptr, plain == nullptr) << query;
            if (plain != nullptr) {
                ASSERT_EQ(kept->nodeNr, plain->nodeNr);
                for (int i = 0; i < plain->nodeNr; ++i)
                    EXPECT_EQ(kept->nodeTab[i], plain->nodeTab[i]);
            }
            c_xml_freenodeset(plain);
            c_xml_freenodeset(kept); // each call's set is the caller's own
        }
        // The first step may match at any depth below the root: Channel is a child of Parameters,
        // not of the root itself.
        for (const char *path : {"Channel/DPPL_PARAM_RECLEN", "Board/DPPL_PARAM_NABLT", "Nothing"})
            EXPECT_EQ(c_xml_getfirstdescendantelementfromname_memo(root, path),
                      c_xml_getfirstdescendantelementfromname(root, path))
                << path;
    }
    EXPECT_EQ(c_xml_getnodeset_memo(nullptr, "/"), nullptr);
    EXPECT_EQ(c_xml_getfirstdescendantelementfromname_memo(nullptr, "Board"), nullptr);
}

TEST_F(VelkXml, SharedFilesAreReadAgainWhenTheyChange) {
    const std::string path = dir_.file("shared.xml");
    std::ofstream(path) << "<a><b code=\"1\"/></a>";
    xmlDocPtr first = c_xml_sharedfile(path.c_str());
    ASSERT_NE(first, nullptr);
    xmlDocPtr same = c_xml_sharedfile(path.c_str());
    // An unchanged file gives the same document. The two calls still need two releases, and after
    // the one below, first remains valid.
    EXPECT_EQ(same, first);
    c_xml_releasefile(same);
    // Fills the first document's memo with this query, which is asked again of the second document
    // below.
    EXPECT_NE(c_xml_getfirstnodefromxpathquery_memo(first, "/a/b"), nullptr);

    // A new file at the path (another size, inode and time) is read again; the
    // old document stays whole for the caller still holding it.
    const std::string next = dir_.file("next.xml");
    std::ofstream(next) << "<a><c code=\"2\"/><b code=\"3\"/></a>";
    // The rename puts a complete new file in place of the old one, so a reader of the path does
    // not meet a half-written one.
    ASSERT_EQ(std::rename(next.c_str(), path.c_str()), 0);
    xmlDocPtr second = c_xml_sharedfile(path.c_str());
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    xmlNodePtr b = c_xml_getfirstnodefromxpathquery_memo(second, "/a/b");
    ASSERT_NE(b, nullptr);
    int64_t code = 0;
    EXPECT_EQ(c_xml_getcodefromnode(b, &code), 0);
    // The memo belongs to the document: a node remembered from the first one would give code 1
    // here.
    EXPECT_EQ(code, 3);
    // The old root still begins with b, while the new one begins with c.
    EXPECT_STREQ(reinterpret_cast<const char *>(c_xml_getrootnode(first)->children->name), "b");
    c_xml_releasefile(first);
    c_xml_releasefile(second);

    EXPECT_EQ(c_xml_sharedfile(dir_.file("missing.xml").c_str()), nullptr);
    std::ofstream(dir_.file("broken.xml")) << "<a><b></a>";
    EXPECT_EQ(c_xml_sharedfile(dir_.file("broken.xml").c_str()), nullptr);
}

// What a caller keeps with a document: the first of two keeps stays, the second is
// dropped at once, and what stays is dropped when the document is freed.
TEST_F(VelkXml, KeptDataLivesWithItsDocument) {
    // Static, because drop has to be a plain function pointer and so cannot capture a local. It
    // outlives the test, hence the clear.
    static std::vector<int> dropped;
    dropped.clear();
    const auto drop = [](void *data) { dropped.push_back(*static_cast<int *>(data)); };
    static int first = 1, second = 2, other = 3;
    // Both tags hold the same value, so it is their addresses that tell callers apart.
    static const char tag = 0, otherTag = 0;
    std::ofstream(dir_.file("kept.xml")) << "<a/>";
    xmlDocPtr doc = c_xml_newfile(dir_.file("kept.xml").c_str());
    ASSERT_NE(doc, nullptr);

    EXPECT_EQ(c_xml_keptdata(doc, &tag, "x"), nullptr);
    EXPECT_EQ(c_xml_keepdata(doc, &tag, "x", &first, drop), &first);
    // The caller has to go on with the returned pointer: its own data, 2, has already been dropped
    // at this point.
    EXPECT_EQ(c_xml_keepdata(doc, &tag, "x", &second, drop), &first);
    EXPECT_EQ(dropped, std::vector<int>{2});
    EXPECT_EQ(c_xml_keptdata(doc, &tag, "x"), &first);
    EXPECT_EQ(c_xml_keptdata(doc, &otherTag, "x"), nullptr); // another caller's tag
    EXPECT_EQ(c_xml_keptdata(doc_, &tag, "x"), nullptr);     // another document
    EXPECT_EQ(c_xml_keepdata(doc, &otherTag, "x", &other, drop), &other);
    EXPECT_EQ(c_xml_keepdata(doc, &tag, "y", nullptr, drop), nullptr);
    // Without a document the data is neither kept nor dropped and stays with the caller; otherwise
    // 3 would appear twice in the final list.
    EXPECT_EQ(c_xml_keepdata(nullptr, &tag, "y", &other, drop), nullptr);

    c_xml_freefile(doc);
    // Sorted because the order in which kept data is dropped is not part of what is checked.
    std::sort(dropped.begin(), dropped.end());
    EXPECT_EQ(dropped, (std::vector<int>{1, 2, 3}));
}

TEST_F(VelkXml, ExternalEntitiesAreNotLoaded) {
    // The entity below names this file relative to the document beside it, so a parser that loaded
    // external entities would find it.
    std::ofstream(dir_.file("secret.txt")) << "SECRET";
    std::ofstream(dir_.file("xxe.xml"))
        << "<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY e SYSTEM \"secret.txt\">]><a>&e;</a>";
    xmlDocPtr doc = c_xml_newfile(dir_.file("xxe.xml").c_str());
    // The document itself is accepted; just the entity's contents stay out of the text.
    ASSERT_NE(doc, nullptr);
    xmlChar *text = xmlNodeGetContent(c_xml_getrootnode(doc));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(text)).find("SECRET"), std::string::npos);
    // The text was allocated by libxml2 and is therefore returned with xmlFree, not c_free.
    xmlFree(text);
    c_xml_freefile(doc);
}

TEST_F(VelkXml, ElementLookupsByName) {
    xmlNodePtr root = c_xml_getrootnode(doc_);
    xmlNodePtr params = c_xml_getfirstchildrenelementfromname(root, "Parameters");
    ASSERT_NE(params, nullptr);
    xmlNodePtr board = c_xml_getfirstchildrenelementfromname(params, "Board");
    ASSERT_NE(board, nullptr);
    xmlNodePtr channel = c_getfirstsiblingelementfromname(board, "Channel");
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(c_getfirstsiblingelementfromname(channel, "Board"), nullptr);   // only later ones
    EXPECT_EQ(c_xml_getfirstchildrenelementfromname(root, "Board"), nullptr); // only children

    xmlNodePtr gate =
        c_xml_getfirstdescendantelementfromname(root, "Parameters/Channel/DPPL_PARAM_CH_GATE");
    ASSERT_NE(gate, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char *>(gate->name), "DPPL_PARAM_CH_GATE");
    // The path need not begin at a child of the given node: STARTMODES lies two levels below the
    // root.
    EXPECT_EQ(c_xml_getfirstdescendantelementfromname(root, "STARTMODES/START_SW"),
              c_xml_getfirstnodefromxpathquery(doc_, "//START_SW"));
    // The element exists, but under Channel: the later steps of a path must match as parent and
    // child.
    EXPECT_EQ(c_xml_getfirstdescendantelementfromname(root, "Parameters/Board/DPPL_PARAM_CH_GATE"),
              nullptr);
    EXPECT_EQ(c_xml_getfirstdescendantelementfromname(root, "a'b]"), nullptr); // no XPath inside
    EXPECT_EQ(c_xml_getfirstdescendantelementfromname(root, ""), nullptr);
    char *missing = c_xml_getattributevalue(gate, "absent");
    EXPECT_EQ(missing, nullptr);
}

TEST_F(VelkXml, CodesWithAutomaticBase) {
    xmlNodePtr root = c_xml_getrootnode(doc_);
    xmlNodePtr access = c_xml_getfirstchildrenelementfromname(root, "AccessTypes");
    int64_t code = -1;
    // The base follows the prefix as in C: 0x1 is read as hexadecimal.
    EXPECT_EQ(c_xml_getcodefromnodechild(access, "READWRITE", &code), 0);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(c_xml_getcodefromnodechild(access, "WRITEONLY", &code), 0); // the element's text
    EXPECT_EQ(code, 2);
    EXPECT_EQ(c_xml_getcodefromnodechild(access, "NONE", &code), C_XML_ERR_NOTFOUND);

    EXPECT_EQ(c_xml_getcodefromcodename(doc_, "Parameters", "DPPL_PARAM_NABLT", &code), 0);
    // 012 is 1 * 8 + 2 = 10.
    EXPECT_EQ(code, 10); // leading 0: octal
    EXPECT_EQ(c_xml_getcodefromcodename(doc_, "Parameters", "DPPL_PARAM_IOLEVEL", &code), 0);
    EXPECT_EQ(code, 3); // digits up to the first other character
    // The text zz has no leading digit, which is an error of its own, distinct from a name that is
    // not found.
    EXPECT_EQ(c_xml_getcodefromcodename(doc_, "Parameters", "DPPL_PARAM_CH_BAD", &code),
              C_XML_ERR_PARSE);
    EXPECT_EQ(c_xml_getcodefromcodename(doc_, "ParameterValues", "START_SW", &code), 0);
    EXPECT_EQ(code, 2);
    // The name exists under Parameters, but the search stays inside the section given.
    EXPECT_EQ(c_xml_getcodefromcodename(doc_, "ParameterValues", "DPPL_PARAM_NABLT", &code),
              C_XML_ERR_NOTFOUND);
    // Without a section the whole document is searched.
    EXPECT_EQ(c_xml_getcodefromcodename(doc_, nullptr, "TRUE", &code), 0);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(c_xml_getcodefromnode(nullptr, &code), C_XML_ERR_ARG);

    char *name = c_xml_getattributevaluefromcodename(doc_, "ParameterValues", "START_SW", "name");
    EXPECT_STREQ(name, "Software");
    c_free(name);
    EXPECT_EQ(c_xml_getattributevaluefromcodename(doc_, "ParameterValues", "NONE", "name"),
              nullptr);
}

TEST(VelkXmlText, SnprintfRefusesCutQueries) {
    char buffer[16];
    EXPECT_EQ(c_xml_snprintf(buffer, sizeof buffer, "/a/%s", "b"), 4);
    EXPECT_STREQ(buffer, "/a/b");
    // The full text has 13 + 10 = 23 characters and needs 24 bytes, but 16 are there. The buffer
    // is emptied, so that a cut query, which could still be valid and match something else, is not
    // run.
    EXPECT_EQ(c_xml_snprintf(buffer, sizeof buffer, "/Definitions/%s", "Parameters"), -1);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(c_xml_snprintf(buffer, 0, "x"), -1);
}

TEST(VelkXmlText, FunctionLookupInTheRunningProcess) {
    using Fn = int (*)(int);
    // The function is found by its plain symbol name: extern "C" keeps the name unmangled, and the
    // default visibility keeps it open to lookup at run time. The cast must match the real
    // signature, as the lookup knows nothing of types.
    auto fn = reinterpret_cast<Fn>(c_xml_getfunctionpointerfromcodename("velkUtilityTestExported"));
    ASSERT_NE(fn, nullptr);
    EXPECT_EQ(fn(41), 42);
    EXPECT_NE(c_xml_getfunctionpointerfromcodename("c_xml_newfile"), nullptr); // from the library
    EXPECT_EQ(c_xml_getfunctionpointerfromcodename("velkNoSuchFunction"), nullptr);
    // Empty and null names are answered with null, just as an unknown one is.
    EXPECT_EQ(c_xml_getfunctionpointerfromcodename(""), nullptr);
    EXPECT_EQ(c_xml_getfunctionpointerfromcodename(nullptr), nullptr);
}

} // namespace
