#pragma once

#include <atomic>
#include <string>

#include "common/elementmask.h"

class LyricReader;

// The importer of CAD files. It hands what it builds to the walker's hooks
// (addGeometry, addObject). This build has no CAD-import bridge: parse
// reports that the importer is not available.
class CADReader
{
public:
    // path uses backslash separators.
    CADReader(const std::string& path, LyricReader* walker, Gable::ElementMask mask,
              const std::atomic<bool>* abortFlag, const std::string& prefix);

    // False when the file could not be imported.
    bool parse();

private:
    std::string m_path;
    LyricReader* m_walker;
    Gable::ElementMask m_mask;
    const std::atomic<bool>* m_abortFlag;
    std::string m_prefix;
};
