// Read-data formats of the front-end endpoints: the JSON field list parsed
// into the order and types that VELK_Ostra_ReadData fills.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velkostra {

enum class FieldType { U8, U16, U32, U64, I32, SizeT, Double };

enum class FieldKind {
    Channel,
    Timestamp,
    FineTimestamp,
    Energy,
    EnergyShort,
    Flags,
    AnalogType,
    Analog,
    DigitalType,
    Digital,
    WaveformSize,
    Statistic
};

struct Field {
    FieldKind kind;
    FieldType type;
    bool array;
    uint32_t probe; // 0-based probe slot of the trace fields
};

// False with a message on malformed JSON, an unknown field name or type.
bool parseReadDataFormat(const char *json, std::vector<Field> &fields, std::string &error);

bool hasWaveforms(const std::vector<Field> &fields);

} // namespace velkostra
