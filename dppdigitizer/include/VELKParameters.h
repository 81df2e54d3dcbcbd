/* Parameter records and collections, built from the definitions document and the
 * per-board parameters document. */
#ifndef VELK_PARAMETERS_H
#define VELK_PARAMETERS_H

#include "VELKTypes.h"
#include "velk_xml.h"

#ifdef __cplusplus
extern "C" {
#endif

ParameterCollection *_pcnew(int count, int firstCode);
int _pcinsert(ParameterCollection *collection, ParameterRecord *param, int code);
ParameterRecord *_pretrieve(ParameterCollection *collection, int code);
void _pcfree(ParameterCollection *collection);

void c_pdelete(ParameterRecord *param);
ParameterRecord *c_pfromnode(void *owner, xmlNodePtr boardNode, xmlNodePtr defNode, int index);
ParameterRecord *c_pfromDefnode(void *owner, xmlNodePtr defNode, int index);
xmlNodePtr c_findDefinitionsNodeFromBoardNodeExtended(xmlNodePtr boardNode, xmlDocPtr doc,
                                                      const char *section);
xmlNodePtr c_findDefinitionsNodeFromBoardNode(xmlNodePtr boardNode);
int getParamCategoryFromName(const char *categoryName);
/* Symbol, base unit and power of a unit code name; 0, or -1 when the definitions lack it. */
int getUnitOfMeasurementInfo(const char *uom, ParamUnit *unit);

/* Used by the board drivers. */
/* An empty collection spanning every code of the category in the definitions. */
ParameterCollection *NewCategoryCollection(const char *category);
ParameterCollection *BuildBoardCollection(void *owner, xmlDocPtr boardDoc, const char *category,
                                          int index);
ParameterCollection *BuildDefinitionsCollection(void *owner, const char *category, int index);
xmlDocPtr OpenBoardDocument(DigitizerContext *ctx);
/* The same document shared while its file stays the same: give it back with
 * c_xml_releasefile, never change it. */
xmlDocPtr OpenSharedBoardDocument(DigitizerContext *ctx);
void FreeCollectionWithRecords(ParameterCollection *collection);

/* Candidate file names of the per-board document, in the order they are tried.
 * Calls visit(path, user) for each until it returns non-zero; returns that value. */
int VisitBoardDocumentCandidates(const char *baseFolder, const char *family, uint32_t formFactor,
                                 const char *firmwareRel, int (*visit)(const char *, void *),
                                 void *user);

/* Default list conversions of list parameters that bind none of their own. */
uint32_t GENERIC_ListValueToRegister(ConversionContext *ctx, double value);
double GENERIC_ListRegisterToValue(ConversionContext *ctx, uint32_t regValue);

#ifdef __cplusplus
}
#endif

#endif
