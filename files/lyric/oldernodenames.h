/*
 * Brings nodes of older documents up to current names and types by rewriting the caller's two
 * strings in place. The tests run from top to bottom without returning, so one node can pass
 * several: an old intlaw can have both its name and its type replaced. No replacement matches a
 * later test for its class, so renames do not chain.
 */
#pragma once

#include <string>

#include "gableio/gablereader.h"

namespace LyricNames {

// The node names and types that documents of older format versions used
// for what now has another name or type, renamed in place.
inline void renameOlderNode(const GableIO::Reader& reader, const std::string& className,
                            const GableIO::Attributes& attributes, std::string* name, std::string* type)
{
    if (reader.versionIsOlder(5, 0, 1) && className == "postprocessing" && *name == "postprocessing")
        *name = "output";
    if (reader.versionIsOlder(5, 1, 2) && className == "intlaw" && *name == "i0")
        *name = "external";
    if (reader.versionIsOlder(5, 1, 2) && className == "intlaw" && *name == "i1")
        *name = "internal";
    // Only an empty type is filled in; a type that the document wrote stays.
    if (reader.versionIsOlder(5, 0, 1) && className == "image" && type->empty())
        *type = "file";
    if (reader.versionIsOlder(5, 0, 2) && className == "intlaw" && *type == "stacker")
        *type = "advfoil";
    if (reader.versionIsOlder(5, 0, 2) && className == "normalshader" && *type == "bumpmap")
        *type = "heightmap";
    if (reader.versionIsOlder(5, 1, 2) && className == "filter" && *type == "denoise")
        *type = "noisekiller";
    // A blend becomes a switch only when its forcestep attribute is true; other blends keep their
    // type.
    if (reader.versionIsOlder(5, 4, 0) && className == "bsdf" && *type == "blend" &&
        attributes.value("forcestep").toBool())
        *type = "switch";
    if (reader.versionIsOlder(10, 0, 0) && className == "normalshader") {
        if (*type == "switchnormal")
            *type = "switch";
        else if (*type == "uniformnormal")
            *type = "uniform";
        else if (*type == "blendnormal")
            *type = "blend";
    }
}

} // namespace LyricNames
