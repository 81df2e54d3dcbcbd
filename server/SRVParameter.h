// Server parameter model: the settings that "ServerDefinitions.xml" (the
// catalogue) and "ServerParams.xml" (the parameter document) define per board
// entity. A simple parameter passes one library parameter through; a complex
// one offers named values, each a fixed group of library settings.
//
// Collections are built on the commands-port thread while a board is added,
// and set and read under that board's lock; no lock of their own.
#pragma once

#include <cstdint>

#include "SRVList.h"
#include "VELKTypes.h"
#include "velk_xml.h"

// One library setting of a complex parameter's value.
struct SRVParamBinding_t {
    ParameterRecord *utilParam;
    double value;
};

// One value of a complex parameter: its code in its list category, and the
// settings it stands for.
struct SRVParamValue_t {
    List_t *utilParamValueBindings;
    double value;
};

struct SRVParameter_t {
    List_t *paramValueList; // complex: the values, in document order
    double value;           // complex: last set through the server; simple: the library's
    int32_t code;
    ParameterRecord *utilParam; // simple: the bound library parameter
    char name[48];
    uint8_t acqOn;
    int32_t valuesCategory;
};

enum SRVParamKind { SRV_PARAM_KIND_INVALID = -1, SRV_PARAM_KIND_SIMPLE = 0, SRV_PARAM_KIND_COMPLEX = 1 };

// Category elements of both server documents, in the order a board builds them.
inline constexpr const char *kSRVBoardCategory = "SRVBoardParameters";
inline constexpr const char *kSRVGroupCategory = "SRVGroupParameters";
inline constexpr const char *kSRVChannelCategory = "SRVChannelParameters";
inline constexpr const char *kSRVLVDSGroupCategory = "SRVLVDSGroupParameters";
inline constexpr const char *kSRVTraceCategory = "SRVVirtualTraceParameters";
inline constexpr const char *kSRVHVChannelCategory = "SRVHVChannelParameters";
inline constexpr const char *kSRVHVRangeCategory = "SRVHVRangeParameters";
inline constexpr const char *kSRVVGACategory = "SRVVGAParameters";

// The documents the model reads: the catalogue and the library definitions,
// both loaded once at start-up.
void setParameterDocuments(xmlDocPtr serverDefinitions, xmlDocPtr libraryDefinitions);

int getParameterKind(const SRVParameter_t *param);

ParameterCollection *createParameterCollection(DigitizerContext *dig, const char *category,
                                               int index, int rangeIndex);
void freeParameterCollection(ParameterCollection *collection);
SRVParameter_t *createServerParameter(DigitizerContext *dig, xmlNodePtr node, int index,
                                      int rangeIndex);
ParameterRecord *findUtilParameter(DigitizerContext *dig, int index, int rangeIndex,
                                   const char *codename);
int bindSimpleParameter(DigitizerContext *dig, int index, int rangeIndex, const char *codename,
                        SRVParameter_t *param);
int buildComplexParameter(DigitizerContext *dig, int index, xmlNodePtr node,
                          SRVParameter_t *param);

// 0; -1 library set failed or value not in the list; -2 a binding's set
// failed; -3 kind not simple or complex.
int setParameterValue(DigitizerContext *dig, SRVParameter_t *param, double value);
// 0; -1 library get failed; -3 kind not simple or complex.
int getParameterValue(DigitizerContext *dig, SRVParameter_t *param, double *value);
