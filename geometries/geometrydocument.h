#pragma once

#include "geometries/abstractgeometry.h"

#include <memory>
#include <string>

namespace GableIO {
class Reader;
class Writer;
}

// What the "geometry" element needs of the code that owns concrete
// geometries and nodes: making a geometry of a type, material links and
// material nodes, and the geometry's parameters. The element itself is read
// and written by GeometryDocument over these hooks only, so that it builds
// into every deliverable that reads scene documents.
class GeometryDocumentFactory
{
public:
    virtual ~GeometryDocumentFactory();

    // A new empty geometry of the document type, or null for an unknown
    // type; it is given back to destroyGeometry unless the read succeeds.
    virtual AbstractGeometry* createGeometry(const std::string& type) const = 0;
    virtual void destroyGeometry(AbstractGeometry* geometry) const = 0;
    // A link node to the material named target, or null.
    virtual AbstractGeometry::NodePtr materialLink(const std::string& target) const = 0;
    // Reads the node element the reader stands on; null (error possibly
    // raised on the reader) unless it is a material.
    virtual AbstractGeometry::NodePtr readMaterial(GableIO::Reader* reader) const = 0;
    // True for a link node, whose target is then stored in *target.
    virtual bool linkTarget(const AbstractSceneNode& node, std::string* target) const = 0;
    virtual void writeMaterial(const AbstractSceneNode& node, GableIO::Writer* writer) const = 0;
    // The geometry's parameters: as attributes of the open element when
    // asAttributes, else as child elements (table lists always as elements).
    virtual void writeParameters(const AbstractGeometry& geometry, GableIO::Writer* writer) const = 0;
};

namespace GeometryDocument {

// Reads a "geometry" element (the reader stands on its start): a new
// geometry that the caller owns, or null on an error, which is raised on
// the reader.
AbstractGeometry* read(GableIO::Reader* reader, const GeometryDocumentFactory& factory);
void write(const AbstractGeometry& geometry, GableIO::Writer* writer, const GeometryDocumentFactory& factory);

} // namespace GeometryDocument
