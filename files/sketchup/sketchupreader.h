#pragma once

#include <atomic>
#include <string>

#include "common/elementmask.h"

class LyricReader;

// The importer of SketchUp models. It hands nodes, geometries and instances
// to the walker's hooks; the walker makes the model's folder the working
// directory during parse. This build has no SketchUp library: parse reports
// that the importer is not available.
class SketchupReader
{
public:
    // path uses backslash separators.
    SketchupReader(const std::string& path, LyricReader* walker, Gable::ElementMask mask,
                   const std::atomic<bool>* abortFlag, const std::string& prefix);

    // False when the model could not be imported.
    bool parse();

private:
    std::string m_path;
    LyricReader* m_walker;
    Gable::ElementMask m_mask;
    const std::atomic<bool>* m_abortFlag;
    std::string m_prefix;
};
