/* XML documents on libxml2.
 *
 * Documents and nodes are libxml2's own types, so callers may walk a tree
 * with libxml2 directly (node->name, node->children, ...). Queries are XPath
 * 1.0 evaluated by libxml2 (predicates, "//", every axis). Node sets come in
 * document order. Texts returned as char * are new copies: c_free them.
 *
 * Numeric codes are read with automatic base: decimal, 0x hexadecimal,
 * leading-0 octal; parsing stops at the first character that is not a digit
 * of the base, and a text without a leading digit is an error.
 */
#ifndef VELK_XML_H
#define VELK_XML_H

#include <stddef.h>
#include <stdint.h>

#include <libxml/tree.h>
#include <libxml/xpath.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Error results of the code readers. */
enum {
    C_XML_ERR_ARG = -1,      /* null argument */
    C_XML_ERR_NOTFOUND = -2, /* no such node or attribute */
    C_XML_ERR_PARSE = -3,    /* the text is not a number */
};

/* Parse the file at path ("$(NAME)" references expanded). The document, or
 * null when it cannot be read or is not well-formed. No network access and
 * no external entities. */
xmlDocPtr c_xml_newfile(const char *path);
void c_xml_freefile(xmlDocPtr doc);
/* The document of the file at path, read once and shared by every caller
 * while the file stays the same (device, inode, size, modification time);
 * read again when it changes. Callers must not change it, and give it back
 * with c_xml_releasefile. Null when it cannot be read, as c_xml_newfile. */
xmlDocPtr c_xml_sharedfile(const char *path);
void c_xml_releasefile(xmlDocPtr doc);
/* The path the document was read from (owned by the document), or null. */
const char *c_xml_getpath(xmlDocPtr doc);
xmlNodePtr c_xml_getrootnode(xmlDocPtr doc);

/* Every node the query selects, in document order; null when the query is
 * malformed or selects nothing. Free with c_xml_freenodeset; read with
 * set->nodeNr and set->nodeTab[i]. */
xmlNodeSetPtr c_xml_getnodeset(xmlDocPtr doc, const char *xpath);
void c_xml_freenodeset(xmlNodeSetPtr set);
/* The first node in document order the query selects, or null. */
xmlNodePtr c_xml_getfirstnodefromxpathquery(xmlDocPtr doc, const char *xpath);
/* The same on a document that no longer changes: each query is evaluated once
 * per document and its result kept until the document is freed. */
xmlNodePtr c_xml_getfirstnodefromxpathquery_memo(xmlDocPtr doc, const char *xpath);
/* c_xml_getnodeset remembered likewise; each call returns a new set to free. */
xmlNodeSetPtr c_xml_getnodeset_memo(xmlDocPtr doc, const char *xpath);

/* Data a caller derives from a document that no longer changes, kept with it
 * under (tag, name) until the document is freed, when drop(data) runs.
 * keepdata returns what is kept: data, or another caller's that came first
 * (data is then dropped at once); null for a null argument. keptdata returns
 * it, or null when nothing is kept. drop runs with the lookups locked: it must
 * call no c_xml function. */
void *c_xml_keptdata(xmlDocPtr doc, const void *tag, const char *name);
void *c_xml_keepdata(xmlDocPtr doc, const void *tag, const char *name, void *data,
                     void (*drop)(void *));

/* Element lookups by name (no XPath, so names need no quoting). */
/* First child element of node with that name, or null. */
xmlNodePtr c_xml_getfirstchildrenelementfromname(xmlNodePtr node, const char *name);
/* First element after node among its siblings with that name, or null. */
xmlNodePtr c_getfirstsiblingelementfromname(xmlNodePtr node, const char *name);
/* path is one or more element names joined by "/": the first element, in
 * document order, at any depth below node, that is named by the first name
 * and has the rest of the path as a chain of children; the element at the
 * end of that chain is returned, or null. */
xmlNodePtr c_xml_getfirstdescendantelementfromname(xmlNodePtr node, const char *path);
/* The same, remembered for the node's document as the queries above are. */
xmlNodePtr c_xml_getfirstdescendantelementfromname_memo(xmlNodePtr node, const char *path);

/* Value of the attribute as a new text, or null when absent. */
char *c_xml_getattributevalue(xmlNodePtr node, const char *name);

/* The node's code: its attribute "code", else its own text. 0 and *code,
 * or a C_XML_ERR_* result. */
int c_xml_getcodefromnode(xmlNodePtr node, int64_t *code);
/* The code of the first child element of parent named childName. */
int c_xml_getcodefromnodechild(xmlNodePtr parent, const char *childName, int64_t *code);
/* The code of the first element named codename below the root's child
 * element section (section null: anywhere below the root). */
int c_xml_getcodefromcodename(xmlDocPtr doc, const char *section, const char *codename,
                              int64_t *code);
/* Attribute of that same element as a new text, or null. */
char *c_xml_getattributevaluefromcodename(xmlDocPtr doc, const char *section, const char *codename,
                                          const char *attribute);

/* snprintf for building queries: the length written, or -1 when the text
 * does not fit (the buffer then holds the empty text, so a cut query is
 * never run). */
int c_xml_snprintf(char *buffer, size_t size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

/* The function exported under that name by the program or any library
 * loaded into it (global symbol scope), or null. */
void *c_xml_getfunctionpointerfromcodename(const char *name);

#ifdef __cplusplus
}
#endif

#endif
