#pragma once

// Helpers of the spectrum tests: the measured tables read straight from the
// shared data folder (wavelength in nm, value), linear interpolation and a
// trapezoid integral of our own, and a log capture.

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "gableio/gablereader.h"
#include "gabletypes/gablelog.h"
#include "tests/support/logcapture.h"
#include "nodes/scenenode/abstractscenenode.h"

namespace SpectrumTest {

using Table = std::vector<std::pair<double, double>>; // (nm, value)

inline Table readTable(const std::string& file)
{
    Table t;
    std::ifstream in(std::string(GABLE_TEST_DATA_DIR) + "/" + file);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream row(line);
        double nm = 0, v = 0;
        if (row >> nm >> v)
            t.emplace_back(nm, v);
    }
    return t;
}

// Linear between rows, constant beyond the ends.
inline double interpolate(const Table& t, double nm)
{
    if (t.empty())
        return 0.0;
    if (nm <= t.front().first)
        return t.front().second;
    if (nm >= t.back().first)
        return t.back().second;
    for (size_t i = 1; i < t.size(); ++i)
        if (nm <= t[i].first) {
            const double f = (nm - t[i - 1].first) / (t[i].first - t[i - 1].first);
            return t[i - 1].second * (1.0 - f) + t[i].second * f;
        }
    return t.back().second;
}

// Reads the first node element of an XML document whose root holds body;
// *error gets the reader's error ("" for none).
inline AbstractSceneNode::Ptr readFirst(const std::string& body, std::string* error)
{
    std::istringstream stream("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<lyricroot version=\"12.2.8\">\n" +
                              body + "\n</lyricroot>\n");
    auto reader = GableIO::Reader::createFormatReader(&stream, true);
    AbstractSceneNode::Ptr node;
    if (reader && reader->openScene("lyricroot")) {
        while (!reader->atEnd() && !reader->hasError()) {
            reader->readNext();
            if (reader->isStartElement()) {
                node = AbstractSceneNode::readNodeFromScene(reader.get());
                break;
            }
        }
    }
    *error = reader && reader->hasError() ? reader->errorString() : std::string();
    return node;
}


} // namespace SpectrumTest
