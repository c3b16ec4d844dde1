#pragma once

#include <string>

#include "gableio/gablereader.h"
#include "gabletypes/gablevalue.h"

namespace NodeLib {

// An attribute's text as documents hold it: list items on their own lines.
inline std::string attributeText(const GableTypes::Value& v)
{
    return v.toString(nullptr, 0, "\n");
}

// Steps the reader to its next token. False at the end of the data (raising
// the error unless one was raised already) or when the step raised one.
inline bool readNextToken(GableIO::Reader* reader)
{
    if (reader->atEnd()) {
        if (!reader->hasError())
            reader->raiseError("Unexpected end of Lyric Format data");
        return false;
    }
    reader->readNext();
    return !reader->hasError();
}

} // namespace NodeLib
