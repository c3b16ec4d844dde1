/*
 * Holds a picture whose pixels stand in the scene document itself. The texture data is the node's
 * only state: readFromScene creates it, writeToSceneInternal writes it back, and prepareType
 * prepares that same object in place.
 */
#include "nodes/images/inlineimage.h"

#include <cstdint>

#include "core/parameter.h"
#include "core/preparedata.h"
#include "gableio/gablereader.h"
#include "gableio/gablewriter.h"
#include "gabletypes/gablelog.h"
#include "textures/texturedata.h"

void InlineImage::writeMetatype(GableIO::Writer* writer) const
{
    // The node itself has no parameters; the node library learns the
    // payload's attributes from this description.
    writer->startElement("type");
    writer->addAttribute("name", GableTypes::Value("inline"));
    Parameter(Parameter::Integer_t{}, "width", 0, 0, INT32_MAX).exportListing(writer);
    Parameter(Parameter::Integer_t{}, "height", 0, 0, INT32_MAX).exportListing(writer);
    Parameter(Parameter::Choice_t{}, "format", 0, {"undefined", "mono32f", "rgb32f", "sp32f", "xyz32f"})
        .exportListing(writer);
    // The attributes of "type" must be written before this nested element opens. The two
    // endElement calls below close "rawdata" first and then "type".
    writer->startElement("rawdata");
    writer->addAttribute("name", GableTypes::Value(""));
    writer->addAttribute("type", GableTypes::Value("float"));
    writer->endElement();
    writer->endElement();
}

bool InlineImage::readFromScene(GableIO::Reader* reader)
{
    if (!reader)
        return false;
    // The result replaces the former texture even when it is null, so a failed read leaves the
    // node without a picture, and prepareType then refuses it.
    m_texture = AbstractTextureData::readInline(reader);
    return m_texture != nullptr;
}

void InlineImage::writeToSceneInternal(GableIO::Writer* writer) const
{
    if (m_texture)
        m_texture->writeInline(writer);
}

bool InlineImage::prepareType(const PrepareData& data) const
{
    if (!m_texture) {
        GABLE_LOG_ERROR("No data in inline image");
        return false;
    }
    return m_texture->prepare(data);
}
