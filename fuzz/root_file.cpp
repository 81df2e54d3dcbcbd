// Fuzz target: the ROOT-file reader on one file: keys and directories, every object class
// it reads, and the entries of every tree.
#include "FuzzInput.h"
#include "RootReadAll.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rootfile::test::readEverything(velkfuzz::inputFile(data, size, ".root"));
    return 0;
}
