#pragma once

#include "gableio/gablereader.h"

namespace NodeLib {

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
