/*
 * Stores one lens description as child elements of its node and reads it back. Reading goes over
 * the same element twice: the first pass fills m_info from the raw-data children and hands the
 * lists to parseCoeffs, then the reader is rewound and the base class reads the rest. Writing puts
 * the raw-data elements out first and leaves the remainder to the base class. The element names
 * are spelled out in the table, in the writer and in the reader, so a new entry has to be added in
 * all three places.
 */
#include "nodes/rtf/rawdatartf.h"

#include <charconv>
#include <exception>

#include "gableio/gablereader.h"
#include "gableio/gablewriter.h"
#include "gabletypes/gablelog.h"

using GableTypes::Value;

namespace {

// The raw-data entries in declaration order.
struct RawEntry
{
    const char* name;
    AbstractSceneNode::RawDataType type;
};

// These types are only what rawDataTypes reports. readFromScene picks its parse call by element
// name, so changing a type here does not change how that element is read there.
constexpr RawEntry kRawEntries[] = {
    {"wavelength", AbstractSceneNode::RawDouble},
    {"termr", AbstractSceneNode::RawInt},
    {"termdx", AbstractSceneNode::RawInt},
    {"termdy", AbstractSceneNode::RawInt},
    {"outx", AbstractSceneNode::RawDoublePrecision},
    {"outy", AbstractSceneNode::RawDoublePrecision},
    {"outz", AbstractSceneNode::RawDoublePrecision},
    {"outdx", AbstractSceneNode::RawDoublePrecision},
    {"outdy", AbstractSceneNode::RawDoublePrecision},
    {"outdz", AbstractSceneNode::RawDoublePrecision},
    {"thresholdRtf", AbstractSceneNode::RawDoublePrecision},
    {"isPlanar", AbstractSceneNode::RawInt},
    {"yMaxInput", AbstractSceneNode::RawDouble},
    {"isOutputDirZUniformByPart", AbstractSceneNode::RawInt},
    {"zInput", AbstractSceneNode::RawDouble},
    {"isBeams", AbstractSceneNode::RawInt},
    {"outputRadius", AbstractSceneNode::RawDouble},
    {"passPlaneDistance", AbstractSceneNode::RawDouble},
    {"yref", AbstractSceneNode::RawDoublePrecision},
    {"cx", AbstractSceneNode::RawDoublePrecision},
    {"cy", AbstractSceneNode::RawDoublePrecision},
    {"rx", AbstractSceneNode::RawDoublePrecision},
    {"ry", AbstractSceneNode::RawDoublePrecision},
};

// Lens coefficients must come back exactly as they were: the binary form
// keeps the doubles themselves, the text form the shortest decimal that
// reads back to the same double (the default text format keeps only six
// digits).
Value doublesValue(const std::vector<double>& values, bool binary)
{
    if (binary)
        return Value(values);
    std::string text;
    char buffer[32];
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0)
            text += '\t';
        // The longest shortest-form double, such as -2.2250738585072014e-308, takes 24 characters,
        // so the buffer is large enough and the error code of the result is not consulted.
        const auto result = std::to_chars(buffer, buffer + sizeof(buffer), values[i]);
        // to_chars writes no terminating zero, so the end of the number comes from result.ptr.
        // {0.1, 2.5} becomes "0.1", a tab and "2.5"; an empty vector becomes an empty string.
        text.append(buffer, result.ptr);
    }
    return Value(std::move(text));
}

void writeEntry(GableIO::Writer* writer, const char* name, const Value& value)
{
    if (writer->startElement(name) && writer->addValue(value))
        writer->endElement();
}

} // namespace

AbstractSceneNode::RawDataTypes RawDataRtf::rawDataTypes() const
{
    RawDataTypes types;
    for (const RawEntry& e : kRawEntries)
        types.emplace(e.name, e.type);
    return types;
}

void RawDataRtf::writeToSceneInternal(GableIO::Writer* writer) const
{
    if (!writer)
        return;
    const bool binary = writer->isBinary();
    const CustomInstrumentTools::CameraNodeInfo& c = m_info;
    // Single numbers take the same path as the lists, as vectors of one element, so that they too
    // keep their full precision in the text form.
    const auto one = [binary](double v) { return doublesValue({v}, binary); };
    // m_info is const here, so the lookup uses find, which cannot insert a missing key. A missing
    // key is passed on as an empty list, not left out.
    const auto coefficients = [&c](const char* name) {
        const auto it = c.coefficients.find(name);
        return it == c.coefficients.end() ? std::vector<double>() : it->second;
    };
    const auto terms = [&c](const char* name) {
        const auto it = c.terms.find(name);
        return it == c.terms.end() ? std::vector<int>() : std::vector<int>(it->second.begin(), it->second.end());
    };

    writeEntry(writer, "passPlaneDistance", one(c.passPlaneDistance));
    writeEntry(writer, "yref", doublesValue(c.vignetting.yref, binary));
    writeEntry(writer, "cx", doublesValue(c.vignetting.cx, binary));
    writeEntry(writer, "cy", doublesValue(c.vignetting.cy, binary));
    writeEntry(writer, "rx", doublesValue(c.vignetting.rx, binary));
    writeEntry(writer, "ry", doublesValue(c.vignetting.ry, binary));
    writeEntry(writer, "zInput", one(c.zInput));
    writeEntry(writer, "thresholdRtf", doublesValue(c.thresholdRtf, binary));
    writeEntry(writer, "yMaxInput", one(c.yMaxInput));
    // The polynomial and the flags, without which the node would read back
    // as a lens that cannot be evaluated.
    writeEntry(writer, "wavelength", one(c.wavelength));
    for (const char* name : {"termr", "termdx", "termdy"})
        writeEntry(writer, name, Value(terms(name)));
    for (const char* name : {"outx", "outy", "outz", "outdx", "outdy", "outdz"})
        writeEntry(writer, name, doublesValue(coefficients(name), binary));
    // Flags go out as 1 or 0; the reader takes any nonzero number as set.
    writeEntry(writer, "isPlanar", Value(c.isPlanar ? 1 : 0));
    writeEntry(writer, "isOutputDirZUniformByPart",
               Value(std::vector<int>(c.isOutputDirZUniformByPart.begin(), c.isOutputDirZUniformByPart.end())));
    writeEntry(writer, "isBeams", Value(c.isBeams ? 1 : 0));
    writeEntry(writer, "outputRadius", one(c.outputRadius));

    AbstractSceneNode::writeToSceneInternal(writer);
}

// Returns false on a null reader, on a reader error and when saving or restoring the position
// throws. After a failure m_info may already hold part of the new description.
bool RawDataRtf::readFromScene(GableIO::Reader* reader)
{
    if (!reader)
        return false;
    try {
        // Marks the position before any child is consumed, because the loop below moves past
        // children that the base class still has to read.
        reader->saveState();
    } catch (const std::exception& e) {
        reader->raiseError("Cannot read the lens data: %s", e.what());
        return false;
    }

    CustomInstrumentTools::CameraNodeInfo& c = m_info;
    // Emptied first, so that a list absent from the document ends up empty and does not keep the
    // terms of an earlier read. The index operator also creates missing keys, so all three term
    // lists and all six coefficient lists exist from here on.
    for (const char* name : {"termdy", "termdx", "termr"})
        c.terms[name].clear();
    for (const char* name : {"outdz", "outdy", "outdx", "outz", "outy", "outx"})
        c.coefficients[name].clear();

    const auto ints = [reader]() {
        const std::vector<int> v = reader->parse_intlist();
        return std::vector<int32_t>(v.begin(), v.end());
    };
    const auto flag = [reader]() { return reader->parse_double() != 0.0; };

    // The raw-data elements are direct children of the node's element; the
    // framework's reading below takes everything else.
    while (!reader->atEnd()) {
        reader->readNext();
        if (reader->hasError())
            return false;
        // The first end tag seen here is taken as the node's own. This relies on each branch below
        // using up its child together with the child's end tag; a branch that left it unread would
        // end the loop early.
        if (reader->isEndElement())
            break;
        if (!reader->isStartElement())
            continue;
        const std::string element = reader->name();
        if (element == "wavelength")
            c.wavelength = reader->parse_double();
        else if (element == "termr" || element == "termdx" || element == "termdy")
            c.terms[element] = ints();
        else if (element == "outx" || element == "outy" || element == "outz" || element == "outdx" ||
                 element == "outdy" || element == "outdz")
            c.coefficients[element] = reader->parse_doublelist();
        else if (element == "thresholdRtf")
            c.thresholdRtf = reader->parse_doublelist();
        else if (element == "isPlanar")
            c.isPlanar = flag();
        else if (element == "yMaxInput")
            c.yMaxInput = reader->parse_double();
        else if (element == "isOutputDirZUniformByPart")
            c.isOutputDirZUniformByPart = ints();
        else if (element == "zInput")
            c.zInput = reader->parse_double();
        else if (element == "isBeams")
            c.isBeams = flag();
        else if (element == "outputRadius")
            c.outputRadius = reader->parse_double();
        else if (element == "passPlaneDistance")
            c.passPlaneDistance = reader->parse_double();
        else if (element == "yref")
            c.vignetting.yref = reader->parse_doublelist();
        else if (element == "cx")
            c.vignetting.cx = reader->parse_doublelist();
        else if (element == "cy")
            c.vignetting.cy = reader->parse_doublelist();
        else if (element == "rx")
            c.vignetting.rx = reader->parse_doublelist();
        else if (element == "ry")
            c.vignetting.ry = reader->parse_doublelist();
        else
            reader->exitXmlElement();
        // Checked after each child, so that a value that fails to parse stops the reading before
        // parseCoeffs works on incomplete lists.
        if (reader->hasError())
            return false;
    }
    // The loop can also finish through atEnd, which skips the checks inside it.
    if (reader->hasError())
        return false;

    // Has to wait until the loop is done, since the term and coefficient elements may come in any
    // order. Without termdx entries the call is left out.
    if (!c.terms["termdx"].empty())
        c.parseCoeffs();

    try {
        // Without this step the base class would start behind the children consumed above and miss
        // its own parameters and child nodes.
        reader->restoreState();
    } catch (const std::exception& e) {
        reader->raiseError("Cannot read the lens data: %s", e.what());
        return false;
    }
    return AbstractSceneNode::readFromScene(reader);
}
