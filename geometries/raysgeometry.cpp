/*
 * Treats each ray as one primitive and answers the geometry queries by indexing three parallel
 * lists. readData fills the lists and checks their lengths; prepareType then makes the intensities
 * non-negative and sums them, so it has to run before the total is used. writeData cuts long lists
 * into several elements of the same name, which readData joins again by appending.
 */
#include "geometries/raysgeometry.h"

#include "gableio/gablereader.h"
#include "gableio/gablewriter.h"
#include "gabletypes/gablelog.h"

#include <cmath>

using GableMath::Mat3;
using GableMath::Vec2;
using GableMath::Vec3;

Mat3<float> RaysGeometry::uvDifferentialSpace(int i, const Vec2<float>&) const
{
    const Vec3<float>& d = directions.at(static_cast<size_t>(i));
    // Only the direction is filled in; the zeros give u and v no change with position.
    return Mat3<float>(d.x, d.y, d.z, 0, 0, 0, 0, 0, 0);
}

Vec3<float> RaysGeometry::tangentVector(int i, const Vec2<float>&) const
{
    const Vec3<float>& d = directions.at(static_cast<size_t>(i));
    // Leaves out the smaller of x and y so that a nonzero direction cannot give a zero vector: (0,
    // 1, 0) yields (0, 0, 1), where the other form would vanish. Either form is perpendicular to d
    // because its two products cancel.
    Vec3<float> t = d.y * d.y > d.x * d.x ? Vec3<float>(0.0f, -d.z, d.y) : Vec3<float>(-d.z, 0.0f, d.x);
    return t.normalized();
}

Vec2<float> RaysGeometry::samplePrimitiveArea(int i, float, float, const GableMath::Transformation&, float* pdf) const
{
    // The reciprocal of primitiveArea: an intensity of 4 gives -0.25. A null pdf skips the lookup.
    if (pdf)
        *pdf = -1.0f / intensities.at(static_cast<size_t>(i));
    return Vec2<float>(0.0f, 0.0f);
}

bool RaysGeometry::prepareType(const PrepareData&)
{
    // Summed in double so that small intensities are not lost against a large running total.
    double sum = 0.0;
    for (float& v : intensities) {
        // Stored back in place, so preparing again changes nothing.
        v = std::fabs(v);
        sum += v;
    }
    m_totalIntensity = static_cast<float>(sum);
    if (origins.size() != directions.size() || directions.size() != intensities.size()) {
        GABLE_LOG_ERROR("Mismatching number of origins, directions and intensities in rays geometry {}", name);
        return false;
    }
    return true;
}

namespace {

void flush(GableIO::Writer* writer, const char* name, std::vector<double>& buffer)
{
    writer->startElement(name);
    writer->addValue(GableTypes::Value(buffer));
    writer->endElement();
    buffer.clear();
}

} // namespace

void RaysGeometry::writeData(GableIO::Writer* writer) const
{
    writer->startElement("data");
    std::vector<double> buffer;
    for (int pass = 0; pass < 2; ++pass) {
        const auto& list = pass == 0 ? origins : directions;
        for (size_t i = 0; i < list.size(); ++i) {
            buffer.push_back(list[i].x);
            buffer.push_back(list[i].y);
            buffer.push_back(list[i].z);
            // Tested after a whole ray, so no ray is split: a full piece holds 65538 values, or
            // 21846 rays. The last piece goes out at whatever size it has, and an empty list
            // writes no element.
            if (buffer.size() > 65537 || i + 1 == list.size())
                flush(writer, pass == 0 ? "origins" : "directions", buffer);
        }
    }
    for (size_t i = 0; i < intensities.size(); ++i) {
        buffer.push_back(intensities[i]);
        if (buffer.size() > 65537 || i + 1 == intensities.size())
            flush(writer, "intensities", buffer);
    }
    writer->endElement();
}

bool RaysGeometry::readData(GableIO::Reader* reader)
{
    const std::string dataName = reader->name();
    std::vector<float> o, d;
    for (;;) {
        if (reader->atEnd()) {
            // An error already raised keeps its own message.
            if (!reader->hasError())
                reader->raiseError("Unexpected end of Lyric Format data");
            return false;
        }
        reader->readNext();
        if (reader->isStartElement()) {
            const std::string element = reader->name();
            if (element == "origins")
                reader->parse_floatlist(std::back_inserter(o));
            else if (element == "directions")
                reader->parse_floatlist(std::back_inserter(d));
            else if (element == "intensities")
                reader->parse_floatlist(std::back_inserter(intensities));
            else {
                reader->raiseError("Unknown element in <%s> : <%s>", dataName.c_str(), element.c_str());
                reader->exitXmlElement();
                return false;
            }
        } else if (reader->isEndElement()) {
            // Each list parser has to consume its own end tag, because the first one seen here
            // ends the loop.
            break;
        }
    }
    if (o.size() % 3 != 0) {
        reader->raiseError("Number of origin coordinates must be a multiple of 3");
        return false;
    }
    for (size_t i = 0; i < o.size(); i += 3)
        origins.emplace_back(o[i], o[i + 1], o[i + 2]);
    if (d.size() % 3 != 0) {
        reader->raiseError("Number of normal directions must be a multiple of 3");
        return false;
    }
    for (size_t i = 0; i < d.size(); i += 3)
        directions.emplace_back(d[i], d[i + 1], d[i + 2]);
    if (directions.size() == origins.size() && intensities.size() == directions.size())
        return true;
    reader->raiseError("Mismatching number of origins, directions and intensities in %s", dataName.c_str());
    return false;
}
