/*
 * Turns the JSON text of a read-data format into a list of Field records in the order of the text,
 * the order in which VELK_Ostra_ReadData takes its pointers. The parser walks jsmn's flat token
 * array with a single index, which skip moves past each value, nested or not. Names and types are
 * then looked up in fixed tables, and the first unknown one ends the parse with a message. No
 * state is kept between calls.
 */
#include "ReadDataFormat.h"

#include <cstring>
#include <string_view>

#define JSMN_STATIC
#include <jsmn.h>

namespace velkostra {

namespace {

// A field with name, type and dim takes 7 tokens, so 73 such fields plus the array fill 512
// exactly. Text that needs more gives a negative count and fails the parse.
constexpr int kMaxTokens = 512;

// A view into json, without the quotes of a string; it must not outlive that text.
std::string_view tokenText(const char *json, const jsmntok_t &t) {
    return std::string_view(json + t.start, static_cast<size_t>(t.end - t.start));
}

// Tokens spanned by t and its contents.
int skip(const jsmntok_t *tokens, int i, int count) {
    // Tokens still to pass: each one takes itself off and adds its children. For {"a":1} the count
    // goes 1, 1, 1, 0 over three tokens.
    int pending = 1;
    while (pending > 0 && i < count) {
        const jsmntok_t &t = tokens[i++];
        pending += t.size - 1; // keys have their value as their one child
    }
    return i;
}

// Matches exactly, case included; type stays unchanged when nothing matches.
bool typeOf(std::string_view name, FieldType &type) {
    static const struct {
        const char *name;
        FieldType type;
    } kTypes[] = {{"U8", FieldType::U8},        {"U16", FieldType::U16},
                  {"U32", FieldType::U32},      {"U64", FieldType::U64},
                  {"I32", FieldType::I32},      {"SIZE_T", FieldType::SizeT},
                  {"DOUBLE", FieldType::Double}};
    for (const auto &t : kTypes)
        if (name == t.name) {
            type = t.type;
            return true;
        }
    return false;
}

// "ANALOG_PROBE_2_TYPE" and the like: kind and 0-based slot.
bool probeField(std::string_view name, const char *prefix, uint32_t slots, FieldKind value,
                FieldKind type, Field &f) {
    const size_t n = std::strlen(prefix);
    if (name.substr(0, n) != prefix || name.size() < n + 1)
        return false;
    const char digit = name[n];
    // One digit is the whole slot number: with 2 slots only '1' and '2' pass, giving 0 and 1.
    // "ANALOG_PROBE_12" gets past this check but fails later, on the leftover "2".
    if (digit < '1' || digit > static_cast<char>('0' + slots))
        return false;
    f.probe = static_cast<uint32_t>(digit - '1');
    const std::string_view rest = name.substr(n + 1);
    if (rest.empty()) {
        f.kind = value;
        return true;
    }
    if (rest == "_TYPE") {
        f.kind = type;
        return true;
    }
    return false;
}

bool kindOf(std::string_view name, Field &f) {
    static const struct {
        const char *name;
        FieldKind kind;
    } kFields[] = {{"CHANNEL", FieldKind::Channel},
                   {"TIMESTAMP", FieldKind::Timestamp},
                   {"FINE_TIMESTAMP", FieldKind::FineTimestamp},
                   {"ENERGY", FieldKind::Energy},
                   {"ENERGY_SHORT", FieldKind::EnergyShort},
                   {"FLAGS_HIGH_PRIORITY", FieldKind::Flags},
                   {"WAVEFORM_SIZE", FieldKind::WaveformSize},
                   {"REAL_TIME_NS", FieldKind::Statistic},
                   {"DEAD_TIME_NS", FieldKind::Statistic},
                   {"LIVE_TIME_NS", FieldKind::Statistic},
                   {"TRIGGER_CNT", FieldKind::Statistic},
                   {"SAVED_EVENT_CNT", FieldKind::Statistic}};
    // Fields that are not probes keep slot 0. The five statistics names share one kind, so the
    // Field does not tell which of them was asked for.
    f.probe = 0;
    for (const auto &k : kFields)
        if (name == k.name) {
            f.kind = k.kind;
            return true;
        }
    return probeField(name, "ANALOG_PROBE_", 2, FieldKind::Analog, FieldKind::AnalogType, f) ||
           probeField(name, "DIGITAL_PROBE_", 4, FieldKind::Digital, FieldKind::DigitalType, f);
}

} // namespace

bool parseReadDataFormat(const char *json, std::vector<Field> &fields, std::string &error) {
    jsmn_parser parser;
    jsmn_init(&parser);
    jsmntok_t tokens[kMaxTokens];
    const int count = jsmn_parse(&parser, json, std::strlen(json), tokens, kMaxTokens);
    // Empty text gives 0 and broken JSON a negative count; tokens[0] is read only once there is a
    // token.
    if (count < 1 || tokens[0].type != JSMN_ARRAY) {
        error = "the read-data format is not a JSON array";
        return false;
    }
    // A text that is no array leaves the old list alone. A later error leaves the fields parsed up
    // to there, so the list counts only when true is returned.
    fields.clear();
    int i = 1;
    for (int item = 0; item < tokens[0].size; ++item) {
        if (i >= count || tokens[i].type != JSMN_OBJECT) {
            error = "a read-data format field is not an object";
            return false;
        }
        const int members = tokens[i].size;
        ++i;
        std::string_view name, type;
        bool array = false;
        // The second condition keeps the value's token inside the parsed range. Unknown keys are
        // passed over with their whole value.
        for (int m = 0; m < members && i + 1 < count; ++m) {
            const std::string_view key = tokenText(json, tokens[i]);
            const jsmntok_t &value = tokens[i + 1];
            if (key == "name")
                name = tokenText(json, value);
            else if (key == "type")
                type = tokenText(json, value);
            else if (key == "dim")
                array = tokenText(json, value) != "0";
            i = skip(tokens, i + 1, count);
        }
        // A missing name or type is an empty view here and fails the lookup like an unknown one. A
        // missing dim means a single value, and any dim other than 0 an array.
        Field f{};
        if (!kindOf(name, f)) {
            error = "unknown read-data field '" + std::string(name) + "'";
            return false;
        }
        if (!typeOf(type, f.type)) {
            error = "unknown read-data type '" + std::string(type) + "'";
            return false;
        }
        f.array = array;
        fields.push_back(f);
    }
    return true;
}

// Only the probe samples count; a format with just WAVEFORM_SIZE or probe types has no waveforms.
bool hasWaveforms(const std::vector<Field> &fields) {
    for (const Field &f : fields)
        if (f.kind == FieldKind::Analog || f.kind == FieldKind::Digital)
            return true;
    return false;
}

} // namespace velkostra
