/* Records shared by the digitizer access library, the plug-in and the server.
 * Every record here is plain C: the plug-in and the server read fields directly,
 * and the board descriptor is written raw into dump files. */
#ifndef VELK_TYPES_H
#define VELK_TYPES_H

#include <stddef.h>
#include <stdint.h>

#include "VELKDigitizer.h"
#include "velk_sync.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VELK_MAX_CHANNELS 64
#define VELK_MAX_GROUPS 8
#define VELK_MAX_LVDS_GROUPS 4
#define VELK_MAX_TRACES 9
#define VELK_MAX_HV_CHANNELS 2
#define VELK_MAX_HV_RANGES 3
#define VELK_MAX_VGAS 4
#define VELK_MAX_LIST_VALUES 25
#define VELK_NAME_LENGTH 48
/* Front-end value text of a list entry (second-generation boards), without the terminator. */
#define VELK_OSTRA_TEXT_LENGTH 300
#define VELK_HV_QUANTITIES 9

/* Entity index of entities that have only one instance (board, monitor output, watchdog). */
#define VELK_NO_ENTITY_INDEX 0x3FFFFFFF
/* Register address of a parameter that has no register. */
#define VELK_NO_REGISTER 0xFFFF

typedef enum ParameterCategory {
    PARAM_CATEGORY_BOARD = 0,
    PARAM_CATEGORY_CHANNEL = 1,
    PARAM_CATEGORY_LVDS_GROUP = 2,
    PARAM_CATEGORY_VIRTUAL_TRACE = 3,
    PARAM_CATEGORY_HV_CHANNEL = 4,
    PARAM_CATEGORY_HV_RANGE = 5,
    PARAM_CATEGORY_MONOUT = 6,
    PARAM_CATEGORY_GROUP = 7,
    PARAM_CATEGORY_VGA = 8,
    PARAM_CATEGORY_WATCHDOG = 9
} ParameterCategory;

typedef enum AcquisitionStatus {
    ACQ_STOPPED = 0,
    ACQ_STOPPING = 1,
    ACQ_RUNNING = 2,
    ACQ_PAUSED = 3,
    ACQ_PAUSING = 4,
    ACQ_UNDETERMINED = 5,
    ACQ_ARMED = 6
} AcquisitionStatus;

typedef enum ParameterType { PARAM_TYPE_RANGE = 0, PARAM_TYPE_LIST = 1 } ParameterType;

struct DigitizerContext;
struct ParameterRecord;

typedef struct ConversionContext {
    struct DigitizerContext *Dgtz;
    struct ParameterRecord *Param;
} ConversionContext;

/* Functions the documents bind by name (plug-in calling contract). */
typedef uint32_t (*ValToRegFcn)(ConversionContext *ctx, double value);
typedef double (*RegToValFcn)(ConversionContext *ctx, uint32_t field);
typedef int (*PreSetFcn)(ConversionContext *ctx, double value);
typedef int (*SetFcnFcn)(ConversionContext *ctx, double value);
typedef int (*PostSetFcn)(ConversionContext *ctx);
typedef uint8_t (*SWCheckFcn)(ConversionContext *ctx);
typedef int (*DefinitionFcn)(struct ParameterRecord *param);

typedef struct ParamListValue {
    double Value;
    uint32_t RegValue;
    char Name[VELK_NAME_LENGTH];
    char CodeName[VELK_NAME_LENGTH];
    char OstraValue[VELK_OSTRA_TEXT_LENGTH + 1];
} ParamListValue;

typedef struct ParamUnit {
    char Symbol[VELK_NAME_LENGTH];
    char BaseCodeName[VELK_NAME_LENGTH];
    char CodeName[VELK_NAME_LENGTH];
    int32_t Power;
} ParamUnit;

typedef struct ParameterRecord {
    uint32_t RegAddr;
    double Value;
    double PrefValue;
    uint8_t LeaveAsIs;
    ValToRegFcn ValToReg;
    RegToValFcn RegToVal;
    double Min, Max, Incr;
    uint32_t Mask;
    PostSetFcn PostSet;
    PreSetFcn PreSet;
    SWCheckFcn SWCheck;
    SetFcnFcn SetFcn;
    uint32_t Type;
    ParamListValue Values[VELK_MAX_LIST_VALUES];
    uint16_t NValues;
    char Name[VELK_NAME_LENGTH];
    char CodeName[VELK_NAME_LENGTH];
    uint8_t AcqOn;
    uint8_t HVConfig;
    uint8_t HVOn;
    uint32_t Kor1Hidden;
    uint8_t DoubleRes;
    uint8_t AccessType;
    uint8_t Uom;
    ParamUnit Unit;
    int32_t Code;
    int32_t ValuesCategory;
    uint8_t Index;
    void *Owner;
    void *Fit;
    /* front-end boards: node handle and the flag that makes the next set do nothing */
    int64_t OstraHandle;
    uint8_t SkipNextSet;
    /* last word written to a write-only register, merged with the next field write */
    uint32_t LastWrittenWord;
    uint8_t HasLastWrittenWord;
} ParameterRecord;

typedef struct ParameterCollection {
    ParameterRecord **Items;
    int32_t Count;
    int32_t FirstCode;
    int32_t LastCode;
} ParameterCollection;

typedef struct ConnectionParameters {
    uint32_t LinkType;
    uint32_t LinkNum;
    uint32_t ChainNode;
    uint32_t VMEBaseAddress;
    char Path[256];
} ConnectionParameters;

/* Board identity and geometry. Written raw into dump files: 872 bytes, fixed offsets. */
typedef struct c_BoardDescriptor_t {
    VELK_DGTZ_BoardInfo_t BoardInfo;
    uint32_t DppCode;
    uint32_t DppRevision;
    char DppName[9];
    uint8_t Reserved181[3];
    double SamplingPeriod;
    int32_t TimeTagBits;
    int32_t EnergyBits;
    uint8_t GroupCount;
    uint8_t ChannelCount;
    uint8_t Reserved202[2];
    uint32_t HVChannelCount;
    uint32_t LVDSGroupCount;
    uint32_t AnalogTraceCount;
    uint32_t DigitalTraceCount;
    uint32_t MonOutCount;
    uint32_t VGACount;
    uint32_t WatchDogCount;
    uint32_t FamilyWord;
    uint32_t MemorySize;
    uint32_t ADCBits;
    char IdentTexts[628];
} c_BoardDescriptor_t;

/* Offsets of the second-generation firmware version texts inside the descriptor. */
#define VELK_DESCR_FW_VERSION_A 269
#define VELK_DESCR_FW_VERSION_B 569

typedef struct TraceRecord {
    uint32_t ProbeId;
    void *Data;
    uint32_t Length;
} TraceRecord;

typedef struct EventWaveforms {
    uint32_t NSamples;
    TraceRecord Analog[3];
    TraceRecord Digital[6];
} EventWaveforms;

typedef struct DppEvent {
    uint16_t Energy;
    uint16_t ShortEnergy;
    uint64_t TimeTag;
    uint32_t Flags;
    EventWaveforms *WaveRecord;
    uint32_t EventWords;
    uint32_t Extras[3];
} DppEvent;

typedef struct ChannelRecord {
    ParameterCollection *Params;
    DppEvent *Events;
    uint32_t NEvents;
    uint32_t EventsCapacity;
    uint8_t WavesAllocated;
    uint64_t PrevTimeTag;
    uint64_t TimeTagRollovers;
    uint64_t PrevExtTimeTag;
    uint64_t ExtRollovers;
    uint64_t TimeCounterA;
    uint64_t TimeCounterB;
    uint32_t EndOfRunState;
    uint8_t FineTimeStampEnabled;
    uint64_t TotalEvents;
    uint64_t MarkerEvents;
    uint64_t LastTimeStamp;
    int32_t AcqStatus;
    double *CFDBuffer;
    uint8_t StopSupported;
    uint8_t MTimeSupported;
    ParameterRecord *StopParams[6];
    uint32_t CFDLength; /* doubles in CFDBuffer */
    /* Varnok: the coarse DC offset of zero offset for each coarse-gain list entry */
    double CoarseGainZeroOffsets[11];
} ChannelRecord;

typedef struct HVQuantityBlock {
    uint32_t CalKind;
    double CalMax, CalMin;
    double CalRegMax, CalRegMin;
    double CalPoints[10]; /* Varnok: up to 5 (x, y) calibration points */
    uint32_t CalPointCount;
    uint32_t FitType;
    double FitC0, FitC1, FitC2;
    double Min, Max, Incr;
} HVQuantityBlock;

typedef struct HVRangeRecord {
    ParameterCollection *Params;
    char RangeCodeName[100];
    char RangeName[100];
    int32_t RangeCode;
    int32_t HVIndex;
    HVQuantityBlock VSet, VMax, ISet, RampUp, RampDown, VMon, IMon;
} HVRangeRecord;

typedef struct HVChannelRecord {
    ParameterCollection *Params;
    HVRangeRecord HVRanges[VELK_MAX_HV_RANGES];
    int32_t HVRangeCount;
    int32_t HVActiveRange;
    double HVMax[VELK_HV_QUANTITIES];
    double HVMin[VELK_HV_QUANTITIES];
    double HVLsb[VELK_HV_QUANTITIES];
    uint32_t HVModelWord;
    int32_t HVPolarity;
    uint32_t HVHandle;
    uint32_t HVIndex;
    uint32_t HVBaseChannel;
} HVChannelRecord;

/* Raw-buffer dump file state. */
typedef struct DumpFile {
    void *File; /* FILE*, null when closed */
    char BaseName[201];
    char FileName[220];
    uint64_t SeqNumber;
    uint32_t HeaderWords[256];
    uint32_t NHeaderWords;
    int64_t DataStart;
    uint8_t Opened;
    uint8_t WriteFailed; /* a record could not be written: the file is incomplete */
} DumpFile;

typedef struct DumpHeaderInfo {
    c_BoardDescriptor_t BrdDescr;
    uint32_t EventsPerChannel[VELK_MAX_CHANNELS];
    uint32_t ROBufferSize;
    uint32_t WaveSamples;
    double *BoardValues;
    double *GroupValues[VELK_MAX_GROUPS];
    double *ChannelValues[VELK_MAX_CHANNELS];
    double *LVDSGroupValues[VELK_MAX_LVDS_GROUPS];
    double *TraceValues[VELK_MAX_TRACES];
    double *HVChannelValues[VELK_MAX_HV_CHANNELS];
    double *HVRangeValues[VELK_MAX_HV_CHANNELS];
    double *MonOutValues[1];
    double *VGAValues[VELK_MAX_VGAS];
    double *WatchDogValues[1];
} DumpHeaderInfo;

struct ScopeEventList;

/* One board. The caller owns the memory, the library everything it points to. */
typedef struct DigitizerContext {
    uint32_t DriverKind;
    int32_t Handle;
    uint64_t OstraDevHandle;
    uint64_t OstraDataHandle;
    uint64_t OstraStatsHandle;
    c_BoardDescriptor_t BrdDescr;
    ConnectionParameters ConnParams;

    ParameterCollection *BoardParams;
    ParameterCollection *GroupParams[VELK_MAX_GROUPS];
    ParameterCollection *LVDSGroupParams[VELK_MAX_LVDS_GROUPS];
    ParameterCollection *TraceParams[VELK_MAX_TRACES];
    ParameterCollection *MonOutParams[1];
    ParameterCollection *VGAParams[VELK_MAX_VGAS];
    ParameterCollection *WatchDogParams[1];
    /* owners of the parameters of entities without a record of their own */
    void *TraceOwners[VELK_MAX_TRACES];

    ChannelRecord Channels[VELK_MAX_CHANNELS];
    HVChannelRecord HVChannels[VELK_MAX_HV_CHANNELS];

    int32_t AcqStatus;
    uint8_t AutoFlush;
    uint8_t FlushAtStop;
    uint64_t LastDataTime;
    uint64_t RunTimeBase;
    uint64_t MaxTimeTag;

    c_mutex_t Mutex;
    uint8_t IsFileDigitizer;
    uint8_t DumpEnabled;
    uint8_t IrqWait;
    uint8_t ReadWaitFlag;
    uint32_t StatusFlags;
    uint32_t OverTempMask;

    uint8_t *ROBuf;
    uint32_t ROAllocSize;
    uint32_t ROSize;

    DumpFile DumpWriter;
    DumpFile ReplayFile;
    DumpHeaderInfo ReplayInfo;
    struct ScopeEventList *ScopeEvents;
    /* ROBuf came from the library's own allocator (fixed sizes, replay boards),
     * not from the digitizer library: the library frees it. */
    uint8_t ROBufLibraryOwned;
} DigitizerContext;

#ifdef __cplusplus
}
#endif

#endif
