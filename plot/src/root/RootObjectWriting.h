#pragma once

#include "RootFileWriter.h"
#include "RootRecords.h"
#include "core/Graph.h"
#include "core/Histogram1D.h"
#include "core/Histogram2D.h"

#include <QString>

// Writing the layer's histograms and graphs into an open ROOT file, through
// the ROOT file module's records.

// Where an object goes: a directory of a file the caller has opened (ROOT's
// current directory).
struct RootDirectory {
    rootfile::RootFileWriter *file = nullptr;
    rootfile::RootFileWriter::DirectoryId dir = rootfile::RootFileWriter::kTop;
};

// The name an object is stored under: blanks, "-" and "#" removed, "[" and
// "]" turned into "_".
QString cleanedObjectName(const QString &name);

rootfile::Th1dRecord toRootRecord(const velk::root::Histogram1D &histo);
rootfile::Th2iRecord toRootRecord(const velk::root::Histogram2I &histo);
rootfile::GraphRecord toRootRecord(const velk::root::Graph &graph);

// One object under its own name; a null file is refused.
rootfile::RootStatus writeRootObject(const RootDirectory &where,
                                     const velk::root::Histogram1D &histo);
rootfile::RootStatus writeRootObject(const RootDirectory &where,
                                     const velk::root::Histogram2I &histo);
rootfile::RootStatus writeRootObject(const RootDirectory &where, const velk::root::Graph &graph);
