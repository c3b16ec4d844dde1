#include "files/cad/cadreader.h"

#include "gabletypes/gablelog.h"

CADReader::CADReader(const std::string& path, LyricReader* walker, Gable::ElementMask mask,
                     const std::atomic<bool>* abortFlag, const std::string& prefix)
    : m_path(path), m_walker(walker), m_mask(mask), m_abortFlag(abortFlag), m_prefix(prefix)
{
}

bool CADReader::parse()
{
    GABLE_LOG_ERROR("CADReader::parse : the CAD importer is not available, \"{}\" is not imported", m_path);
    return false;
}
