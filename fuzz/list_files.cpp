// Fuzz target: an imported list file through the list reader's open and the import
// probe (every record, as the replay reads them). The first input byte picks the
// format (CSV, BIN, ROOT), the rest is the file.
#include "FuzzInput.h"

#include "acquisition/EventBuffer.h"
#include "acquisition/ImportedListReaderThread.h"
#include "common/LocalizedException.h"
#include "dpp/Configuration.h"

#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    static Configuration configuration;
    Configuration::initialize_i(&configuration);
    static EventBuffer buffer(kEventBufferHalfSize, kEventBufferDurationMs, placeholderEvent());
    static const char *const suffixes[] = {".csv", ".bin", ".root"};
    configuration.importFilePath =
        QString::fromStdString(velkfuzz::inputFile(data + 1, size - 1, suffixes[data[0] % 3]));
    try {
        ImportedListReaderThread reader(nullptr, buffer);
        ImportedListInfo info;
        reader.GetInfoFromFile(info);
    } catch (const LocalizedException &) {
        // the refusal the controller gets
    }
    return 0;
}
