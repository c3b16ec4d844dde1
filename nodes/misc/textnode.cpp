/*
 * Stores text as separate lines, moves them to and from scene documents, and interprets them as
 * IES photometric data on request. Both ways of adding lines keep line feeds out of the stored
 * entries, so one entry is one line everywhere, including the line numbers that parsing reports.
 * Reading a document appends to what the node already holds. Parsing leaves the stored lines
 * alone: it works on trimmed copies, checks header and counts first, and only then slices the
 * number list into angles and candelas.
 */
#include "nodes/misc/textnode.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>

#include "gableio/gablereader.h"
#include "gableio/gablewriter.h"
#include "gabletypes/gablelog.h"
#include "platform/numeric.h"

namespace {
std::string textOf(const GableTypes::Value& v)
{
    if (v.type() == GableTypes::Value::String)
        return v.stringData();
    return v.toString(nullptr, 0, "\n");
}

std::string trimmed(const std::string& s)
{
    const char* blanks = " \t\n\v\f\r";
    const size_t a = s.find_first_not_of(blanks);
    if (a == std::string::npos)
        return std::string();
    const size_t b = s.find_last_not_of(blanks);
    return s.substr(a, b - a + 1);
}

// A double read from the start of the token, rounded to float; false when
// there is no number or it is not finite as a float. `whole` tells whether
// the number took the whole token.
bool tokenNumber(const std::string& token, float* out, bool* whole)
{
    const char* begin = token.c_str();
    char* end = nullptr;
    const double d = platform::strtodC(begin, &end);
    if (end == begin)
        return false;
    // Finiteness is tested after narrowing because a value such as 1e39 is finite as a double but
    // too large for a float.
    const float f = static_cast<float>(d);
    if (!std::isfinite(f))
        return false;
    *out = f;
    *whole = *end == '\0';
    return true;
}

// Reads the leading decimal digits only, so "3.7" gives 3 and a token without leading digits gives
// 0. Values too large saturate, which the range check on the angle counts then refuses.
long long tokenInteger(const std::string& token) { return std::strtoll(token.c_str(), nullptr, 10); }

bool strictlyIncreasing(const std::vector<float>& v)
{
    // Empty and one-element lists pass. Equal neighbours fail.
    for (size_t i = 1; i < v.size(); ++i)
        if (!(v[i] > v[i - 1]))
            return false;
    return true;
}
} // namespace

std::string TextNode::text() const
{
    std::string out;
    for (size_t i = 0; i < m_lines.size(); ++i) {
        if (i)
            out += '\n';
        out += m_lines[i];
    }
    return out;
}

void TextNode::appendLine(const std::string& line)
{
    std::string l = line;
    for (char& c : l)
        if (c == '\n')
            c = ' ';
    m_lines.push_back(std::move(l));
}

void TextNode::appendText(const std::string& text)
{
    size_t start = 0;
    while (start < text.size()) {
        // "a\n\nb" adds "a", an empty line and "b", while "a\n" adds only "a". An empty text adds
        // nothing.
        const size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            m_lines.push_back(text.substr(start));
            return;
        }
        m_lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

void TextNode::setText(const std::string& text)
{
    m_lines.clear();
    appendText(text);
}

void TextNode::writeToSceneInternal(GableIO::Writer* writer) const
{
    for (const std::string& line : m_lines) {
        writer->startElement("ln");
        writer->addAttribute("v", GableTypes::Value(line));
        writer->endElement();
    }
}

bool TextNode::readFromScene(GableIO::Reader* reader)
{
    if (!reader)
        return false;
    for (;;) {
        if (reader->atEnd()) {
            // An error already pending in the reader is kept rather than replaced by this more
            // general one.
            if (!reader->hasError())
                reader->raiseError("Unexpected end of Lyric Format data");
            return false;
        }
        reader->readNext();
        if (reader->hasError())
            return false;
        if (reader->isStartElement()) {
            const std::string element = reader->name();
            bool hasV = false;
            for (const GableIO::Attribute& a : reader->attributes())
                hasV = hasV || a.name == "v";
            // Refusing here does not roll back: lines appended from earlier elements stay in the
            // node.
            if (element != "ln" || !hasV) {
                reader->raiseError("Unexpected <%s> tag", element.c_str());
                return false;
            }
            appendLine(textOf(reader->attributes().value("v")));
            // Leaving the "ln" element here keeps its end from reaching the branch below, which
            // takes an end element as the end of the whole text node.
            reader->exitXmlElement();
            if (reader->hasError())
                return false;
        } else if (reader->isData()) {
            // Character data starts a new entry each time; it is never joined to the line before
            // it.
            appendText(textOf(reader->value()));
        } else if (reader->isEndElement()) {
            return true;
        }
    }
}

IesValues TextNode::parseIesValues() const
{
    IesValues r;
    std::vector<std::string> lines;
    lines.reserve(m_lines.size());
    // One copy per stored line, blank ones included, so that index + 1 remains the line number.
    // Trimming also drops the carriage return of files with CR LF line ends, which would otherwise
    // defeat the exact header comparison.
    for (const std::string& l : m_lines)
        lines.push_back(trimmed(l));

    if (lines.empty() || (lines[0] != "IESNA:LM-63-2002" && lines[0] != "IESNA:LM-63-1995")) {
        GABLE_LOG_ERROR("Only LM-63-2002 and LM-63-1995 IES formats are supported");
        return r;
    }
    // Skips the bracketed keyword lines after the header. A blank line ends the skipping too and
    // is then refused by the TILT test.
    size_t tilt = 1;
    while (tilt < lines.size() && !lines[tilt].empty() && lines[tilt][0] == '[')
        ++tilt;
    if (tilt >= lines.size() || lines[tilt].compare(0, 4, "TILT") != 0) {
        GABLE_LOG_ERROR("Missing expected TILT line in IES data");
        return r;
    }
    // With the TILT line at index 3, the numbers start at index 8 for "TILT=INCLUDE", which passes
    // over four more lines, and at index 4 for other TILT lines.
    const size_t first = tilt + (lines[tilt] == "TILT=INCLUDE" ? 5 : 1);
    // Line boundaries do not matter to the values; each token keeps its
    // line for the report of a lenient reading.
    std::vector<std::string> tokens;
    std::vector<size_t> tokenLines;
    for (size_t i = first; i < lines.size(); ++i) {
        std::istringstream stream(lines[i]);
        std::string t;
        while (stream >> t) {
            tokens.push_back(t);
            tokenLines.push_back(i + 1);
        }
    }
    std::vector<float> numbers(tokens.size());
    for (size_t i = 0; i < tokens.size(); ++i) {
        bool whole = true;
        if (!tokenNumber(tokens[i], &numbers[i], &whole)) {
            GABLE_LOG_ERROR("Non-numerical value found in IES data");
            return r;
        }
        // The counter advances only for partly read tokens, because the left operand is tested
        // first. Its old value of 0 marks the first one, whose text and line are kept.
        if (!whole && r.lenientCount++ == 0) {
            r.lenientToken = tokens[i];
            r.lenientLine = tokenLines[i];
        }
    }
    // Must precede the fixed indices used below, the highest of which is 12 constants past the
    // first token.
    if (tokens.size() < 13) {
        GABLE_LOG_ERROR("Missing constants in IES data");
        return r;
    }
    const long long nV = tokenInteger(tokens[3]);
    const long long nH = tokenInteger(tokens[4]);
    // The upper bound also keeps nV * nH far inside the range of long long, so the size check
    // below cannot overflow.
    if (nV < 0 || nV > 65535 || nH < 0 || nH > 65535) {
        GABLE_LOG_ERROR("Wrong number of vertical or horizontal angles in IES data");
        return r;
    }
    // The match must be exact, so surplus numbers are refused as well. With nV = 3 and nH = 2 the
    // total is 13 + 3 + 2 + 6 = 24 tokens.
    if (static_cast<long long>(tokens.size()) != 13 + nV + nH + nV * nH) {
        GABLE_LOG_ERROR("Wrong number of data points in IES data");
        return r;
    }
    // The file's codes run opposite to the enum: 1 selects TypeC, whose value is 2, and 3 selects
    // TypeA, whose value is 0.
    switch (tokenInteger(tokens[5])) {
    case 1: r.photometricType = IesValues::TypeC; break;
    case 2: r.photometricType = IesValues::TypeB; break;
    case 3: r.photometricType = IesValues::TypeA; break;
    default: GABLE_LOG_ERROR("Wrong IES type : must be 1, 2 or 3"); return r;
    }
    // Starts of the three consecutive blocks. For nV = 3 and nH = 2 they are 13, 16 and 18,
    // leaving tokens 18 to 23 as candelas.
    const size_t v0 = 13, h0 = v0 + static_cast<size_t>(nV), c0 = h0 + static_cast<size_t>(nH);
    r.verticalAngles.assign(numbers.begin() + static_cast<long>(v0), numbers.begin() + static_cast<long>(h0));
    if (!strictlyIncreasing(r.verticalAngles)) {
        GABLE_LOG_ERROR("Vertical angles are not strictly increasing in IES data");
        return r;
    }
    r.horizontalAngles.assign(numbers.begin() + static_cast<long>(h0), numbers.begin() + static_cast<long>(c0));
    if (!strictlyIncreasing(r.horizontalAngles)) {
        GABLE_LOG_ERROR("Horizontal angles are not strictly increasing in IES data");
        return r;
    }
    // A multiplier of zero or below counts as 1.
    const float multiplier = numbers[2] > 0.f ? numbers[2] : 1.f;
    r.candelas.assign(numbers.begin() + static_cast<long>(c0), numbers.end());
    for (float& c : r.candelas)
        c *= multiplier;
    // Set last, so each earlier return hands back a result still marked invalid, even if some
    // lists are already filled.
    r.valid = true;
    return r;
}
