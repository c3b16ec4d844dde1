#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "nodes/scenenode/noderegistration.h"

// The photometric web of an IES file (LM-63): angles in degrees as written,
// strictly increasing, and the candelas of horizontal index h and vertical
// index v at h * nV + v, the file's multiplier applied.
struct IesValues
{
    enum IesPhotometricType : uint32_t { TypeA = 0, TypeB = 1, TypeC = 2 };

    uint32_t photometricType = 0;
    std::vector<float> horizontalAngles;
    std::vector<float> verticalAngles;
    std::vector<float> candelas;
    // False when the text was refused; the other fields then mean nothing.
    bool valid = false;
    // Numbers followed by other text in their token are read up to it
    // ("78O" reads 78, "0,5" reads 0): the first such token, its line in
    // the text (counted from 1) and how many tokens there are of that kind.
    std::string lenientToken;
    size_t lenientLine = 0;
    size_t lenientCount = 0;
};

// Free text held line by line (class "text", type "default"); inside the
// engine it carries the IES data of the IES emitters. In documents each
// line is one "ln" element with the line as its attribute "v"; character
// data inside the element is read as lines too.
class TextNode : public SceneNodeFamily<TextNode>
{
public:
    static constexpr const char* classNameLiteral = "text";
    static constexpr const char* typeNameStatic = "default";

    explicit TextNode(const std::string& name) : SceneNodeFamily(name) {}

    AbstractSceneNode* clone() const override { return new TextNode(*this); }
    std::string typeName() const override { return typeNameStatic; }
    void writeToSceneInternal(GableIO::Writer* writer) const override;
    bool readFromScene(GableIO::Reader* reader) override;
    RawDataTypes rawDataTypes() const override { return {{"", RawText}}; }

    const std::vector<std::string>& lines() const { return m_lines; }
    // The lines joined by line feeds (none after the last).
    std::string text() const;
    // One line; line feeds inside it become blanks.
    void appendLine(const std::string& line);
    // The text split at line feeds as line reads would give it: no empty
    // last line after a final line feed, carriage returns kept.
    void appendText(const std::string& text);
    void setText(const std::string& text);

    // The lines read as an IES photometric file of the formats LM-63-2002 or
    // LM-63-1995. A refused text logs its reason and gives valid false.
    IesValues parseIesValues() const;

private:
    std::vector<std::string> m_lines;
};
