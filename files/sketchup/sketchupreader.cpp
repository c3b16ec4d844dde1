#include "files/sketchup/sketchupreader.h"

#include "gabletypes/gablelog.h"

SketchupReader::SketchupReader(const std::string& path, LyricReader* walker, Gable::ElementMask mask,
                               const std::atomic<bool>* abortFlag, const std::string& prefix)
    : m_path(path), m_walker(walker), m_mask(mask), m_abortFlag(abortFlag), m_prefix(prefix)
{
}

bool SketchupReader::parse()
{
    GABLE_LOG_ERROR("SketchupReader::parse : the SketchUp importer is not available, \"{}\" is not imported",
                    m_path);
    return false;
}
