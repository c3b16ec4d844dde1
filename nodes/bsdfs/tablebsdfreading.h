#pragma once

#include <cstdint>
#include <exception>
#include <vector>

#include "gableio/gablereader.h"
#include "gabletypes/gablevalue.h"

// Reading shared by the table BSDFs: their one-column table parameters and
// the choice between the older element layout of a scene document and the
// declared parameters.
namespace TableBsdfReading {

// The rows of column 0 of a table value, each converted by convert(cell,
// &ok). One flag serves the table and every row: the result is the last
// row's conversion (true for a table without rows). A table without a
// column gives null cells, which do not convert.
template <class T, class Convert>
bool readColumn(const GableTypes::Value& value, std::vector<T>* out, Convert convert)
{
    out->clear();
    bool ok = false;
    const GableTypes::Value::TablePtr table = value.toTableList(&ok);
    if (!ok || !table)
        return false;
    for (uint64_t row = 0; row < table->numRows(); ++row) {
        const GableTypes::Value cell = table->numColumns() > 0 ? table->value(0u, row) : GableTypes::Value();
        out->push_back(convert(cell, &ok));
    }
    return ok;
}

// Reads a node's element: first as the older layout (readLegacy), and when
// that fails, after reset() has dropped what it left, again from the
// element's start through the declared parameters (readDeclared). Without
// a saved start there is no second try.
template <class Legacy, class Reset, class Declared>
bool readLegacyOrDeclared(GableIO::Reader* reader, Legacy readLegacy, Reset reset, Declared readDeclared)
{
    if (!reader)
        return false;
    bool saved = true;
    try {
        reader->saveState();
    } catch (const std::exception&) {
        saved = false;
    }
    if (readLegacy(reader))
        return true;
    reset();
    if (!saved)
        return false;
    reader->restoreState();
    return readDeclared(reader);
}

} // namespace TableBsdfReading
