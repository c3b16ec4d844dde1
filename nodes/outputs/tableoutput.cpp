#include "nodes/outputs/tableoutput.h"

#include <limits>
#include <ostream>

#include "common/common.h"
#include "gabletypes/gablelog.h"
#include "nodes/outputs/outputparameters.h"

namespace
{
using Value = GableTypes::Value;

const std::vector<std::string>& layoutWords()
{
    static const std::vector<std::string> words = {"xy", "cy", "xc"};
    return words;
}

bool readCoordinate(const Value& value, int* field)
{
    bool ok = false;
    const int n = value.toNumber<int>(&ok, 0);
    *field = n < 0 ? 0 : (n > 65535 ? 65535 : n);
    return ok;
}
} // namespace

TableOutput::TableOutput(const std::string& name) : DeclaredNode(name)
{
    formatList = {"csv"};
}

void TableOutput::declareParameters(Declaration& d)
{
    using P = Parameter;
    using N = TableOutput;
    d.customValue(P(P::Choice_t{}, "quantity", 0, OutputParameters::quantityNames()),
                  [](const N& n, P& p) { p.assignChoiceIndex(n.m_quantity); },
                  [](N& n, const Value& v) { return OutputParameters::wordIndex(v, OutputParameters::quantityNames(), &n.m_quantity); });
    d.customValue(P(P::Choice_t{}, "layout", 0, layoutWords()), [](const N& n, P& p) { p.assignChoiceIndex(n.m_layout); },
                  [](N& n, const Value& v) { return OutputParameters::wordIndex(v, layoutWords(), &n.m_layout); })
        .conditional({{"channel"}, {"x"}, {"y"}});
    d.customValue(P(P::String_t{}, "channel", std::string()), [](const N& n, P& p) { p.assignString(n.m_channel); },
                  [](N& n, const Value& v) {
                      bool ok = false;
                      n.m_channel = v.toString(&ok, 0, "\n");
                      return ok;
                  });
    d.customValue(P(P::Integer_t{}, "x", 0, 0, 65535), [](const N& n, P& p) { p.assignInt(n.m_x); },
                  [](N& n, const Value& v) { return readCoordinate(v, &n.m_x); });
    d.customValue(P(P::Integer_t{}, "y", 0, 0, 65535), [](const N& n, P& p) { p.assignInt(n.m_y); },
                  [](N& n, const Value& v) { return readCoordinate(v, &n.m_y); });
}

// The table is written whole, as it is asked for; cells the result cannot
// give are NaN. A column or row past the result's edge makes every cell NaN:
// the host hears why rather than finding a file of NaN. (A quantity the
// instrument does not measure is told by the result's writing.)
void TableOutput::tellCellsThatAreNoNumbers(const ImageBuffer& r) const
{
    if (m_layout == 1 && m_x >= r.width)
        GABLE_LOG_WARN("Output \"{}\": column x={} lies outside the result ({} pixels wide); its cells are NaN",
                       name(), m_x, r.width);
    else if (m_layout == 2 && m_y >= r.height)
        GABLE_LOG_WARN("Output \"{}\": row y={} lies outside the result ({} pixels high); its cells are NaN",
                       name(), m_y, r.height);
}

bool TableOutput::writeResult(const ImageBuffer& result, std::ostream* stream, const std::string& format) const
{
    if (!stream || format != "csv" || result.channelCount() == 0 || result.dummy) {
        GABLE_LOG_WARN("Wrong result file format for Table Output");
        return false;
    }
    // A result left on the OpenCL device is read from its host copy.
    const ImageBuffer copy = result.onDevice() ? result.copyToHost() : ImageBuffer();
    const ImageBuffer& r = result.onDevice() ? copy : result;
    const int w = r.width, h = r.height, channels = r.channelCount();
    const auto q = static_cast<Gable::Quantity>(m_quantity);
    const int selected = OutputParameters::selectChannel(r, m_channel);
    if (m_layout == 0) // only the "xy" layout shows the named channel
        m_missingChannel.check(r, m_channel, name());
    tellCellsThatAreNoNumbers(r);

    const bool headerRow = m_layout != 1 && !r.xHeader(0).empty();
    const bool headerColumn = m_layout != 2 && !r.yHeader(0).empty();

    // Numbers follow the user's decimal separator; the caller's locale is put
    // back afterwards.
    const std::locale previous = stream->imbue(Gable::systemDecimalLocale());
    std::ostream& out = *stream;
    if (headerRow) {
        if (headerColumn)
            out << '\t';
        for (int x = 0; x < w; ++x)
            out << (x ? "\t" : "") << r.xHeader(x);
        out << '\n';
    }
    auto cell = [&](int c, int x, int y) -> double {
        if (c >= 0)
            return r.lightQuantity(c, x, y, q);
        // A meta channel as stored (no gain, no quantity); NaN where the
        // result has none.
        const PixBuffer<float>* meta = r.constChannel(c);
        if (!meta || !meta->data || x < 0 || y < 0 || static_cast<uint32_t>(x) >= meta->width ||
            static_cast<uint32_t>(y) >= meta->height)
            return std::numeric_limits<double>::quiet_NaN();
        return meta->row(static_cast<uint32_t>(y))[x];
    };
    if (m_layout == 2) {
        for (int c = 0; c < channels; ++c) {
            for (int x = 0; x < w; ++x)
                out << (x ? "\t" : "") << cell(c, x, m_y);
            out << '\n';
        }
    } else {
        for (int y = 0; y < h; ++y) {
            if (headerColumn)
                out << r.yHeader(y) << '\t';
            if (m_layout == 1)
                for (int c = 0; c < channels; ++c)
                    out << (c ? "\t" : "") << cell(c, m_x, y);
            else
                for (int x = 0; x < w; ++x)
                    out << (x ? "\t" : "") << cell(selected, x, y);
            out << '\n';
        }
    }
    out.flush();
    stream->imbue(previous);
    // A stream that failed (a full disk, a file that did not open) is no
    // table written.
    return stream->good();
}
