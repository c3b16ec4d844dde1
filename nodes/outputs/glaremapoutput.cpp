/*
 * Turns a rendered result into the glare-map products: an RGB picture, a false-colour channel
 * picture or a tab-separated table, chosen by m_outputType. The declared parameters fill plain
 * fields, which glareSettings() passes on to the shared GlareMapUtils and channelView() to a
 * temporary ChannelImageOutput that does the channel drawing. getImage8bit() and, with the overlay
 * on, writeResult() first run analyse() and then draw from the state it leaves in GlareMapUtils.
 * That state belongs to the whole process, so both hold its mutex from the analysis until the
 * picture is finished.
 */
#include "nodes/outputs/glaremapoutput.h"

#include <cstdlib>
#include <limits>
#include <mutex>
#include <ostream>

#include "common/common.h"
#include "gabletypes/colortools.h"
#include "gabletypes/gablelog.h"
#include "nodes/outputs/channelimageoutput.h"
#include "nodes/outputs/outputparameters.h"
#include "nodes/outputs/picturewriting.h"

namespace
{
using Value = GableTypes::Value;
using OutputParameters::clamp01;
using OutputParameters::colorSpaceWords;
using OutputParameters::depthWords;
using OutputParameters::nothingToShow;
using OutputParameters::readUnit;
using OutputParameters::readWhite;

// The position of a word in this and the following lists is the value stored in the node's field,
// so the order is part of the contract. Here "contrast" gives 0 and "luminance" 1, the numbers
// Glare::Settings::method expects. The lists are function-local statics, built on first use and
// returned by reference.
const std::vector<std::string>& methodWords()
{
    static const std::vector<std::string> words = {"contrast", "luminance"};
    return words;
}
// The order follows Glare::GlIdx, since readWord() casts the position straight to the enum: "gr"
// is at position 2 and becomes Glare::GR.
const std::vector<std::string>& glareIndexWords()
{
    static const std::vector<std::string> words = {"ugr", "dgp", "gr"};
    return words;
}
// Same order as Glare::PosIdx: "kim" is 0, "guth" is 1.
const std::vector<std::string>& positionIndexWords()
{
    static const std::vector<std::string> words = {"kim", "guth"};
    return words;
}
// The three lists of dependent parameters given to conditional() for "outputtype" follow this
// order too, so a new word needs a list at the same position.
const std::vector<std::string>& outputTypeWords()
{
    static const std::vector<std::string> words = {"rgbimage", "sceneradiance", "table"};
    return words;
}
const std::vector<std::string>& colorWords()
{
    static const std::vector<std::string> words = {"grey", "hue", "thermal"};
    return words;
}

// The field is written before the outcome is known: a value that does not convert still replaces
// the old setting, and only the return value tells the caller.
bool readBool(const Value& value, bool* field)
{
    bool ok = false;
    *field = value.toBool(&ok);
    return ok;
}

// Stored as converted (0 when it does not convert); true only inside [lo, hi].
bool readIntIn(const Value& value, int* field, int lo, int hi)
{
    bool ok = false;
    // With limits 1 and 1000, the number 2000 is stored as 2000 and reported as false, while a
    // text that is no number stores 0.
    const int n = value.toNumber<int>(&ok, 0);
    *field = ok ? n : 0;
    return ok && n >= lo && n <= hi;
}

// Unlike readBool() and readIntIn(), an unknown word leaves the field as it was. The cast lets the
// same function serve int fields and enum fields, provided that the word list is in the order of
// the enum.
template <class Field>
bool readWord(const Value& value, const std::vector<std::string>& words, Field* field)
{
    int index = 0;
    if (!OutputParameters::wordIndex(value, words, &index))
        return false;
    *field = static_cast<Field>(index);
    return true;
}

} // namespace

GlareMapOutput::GlareMapOutput(const std::string& name) : DeclaredNode(name)
{
    // This is the list formats() returns in channel mode; RGB and table mode build their own.
    // ch_writeResult() has a branch for each of these four names, so the two must change together.
    formatList = {"png", "jpg", "exr", "hdr"};
}

// Each entry joins a Parameter, with its name, default and limits, to two captureless lambdas: one
// copies the field into the Parameter, the other reads a Value into the field and returns whether
// it was accepted. Defaults written here describe the Parameter; these lambdas do not assign them
// to the fields.
void GlareMapOutput::declareParameters(Declaration& d)
{
    using P = Parameter;
    using N = GlareMapOutput;
    d.customValue(P(P::Choice_t{}, "method", 0, methodWords()), [](const N& n, P& p) { p.assignChoiceIndex(n.m_method); },
                  [](N& n, const Value& v) { return readWord(v, methodWords(), &n.m_method); });
    // The setter's answer depends on the conversion alone; the limits 2 and 1000000 are stated on
    // the Parameter and not compared here, unlike the integers that go through readIntIn().
    d.customValue(P(P::Integer_t{}, "minarea", 200, 2, 1000000), [](const N& n, P& p) { p.assignInt(n.m_minArea); },
                  [](N& n, const Value& v) {
                      bool ok = false;
                      n.m_minArea = v.toNumber<int>(&ok, 0);
                      return ok;
                  });
    // The meaning of this number depends on "method". With "contrast" it multiplies the median
    // luminance, so 20 at a median of 50 puts the threshold at 1000; with "luminance" 20 is the
    // threshold itself.
    d.customValue(P(P::Real_t{}, "value", 20.0, 0.0, 1000000.0, 2), [](const N& n, P& p) { p.assignReal(n.m_value); },
                  [](N& n, const Value& v) {
                      bool ok = false;
                      n.m_value = v.toNumber<float>(&ok, 0.f);
                      return ok;
                  });
    d.customValue(P(P::Choice_t{}, "glareindex", 0, glareIndexWords()),
                  [](const N& n, P& p) { p.assignChoiceIndex(n.m_glareIndex); },
                  [](N& n, const Value& v) { return readWord(v, glareIndexWords(), &n.m_glareIndex); });
    d.customValue(P(P::Choice_t{}, "positionindex", 0, positionIndexWords()),
                  [](const N& n, P& p) { p.assignChoiceIndex(n.m_positionIndex); },
                  [](N& n, const Value& v) { return readWord(v, positionIndexWords(), &n.m_positionIndex); });
    d.customValue(P(P::Bool_t{}, "overlay", false), [](const N& n, P& p) { p.assignBool(n.m_overlay); },
                  [](N& n, const Value& v) { return readBool(v, &n.m_overlay); });
    d.customValue(P(P::Bool_t{}, "overlayidx", false), [](const N& n, P& p) { p.assignBool(n.m_overlayIdx); },
                  [](N& n, const Value& v) { return readBool(v, &n.m_overlayIdx); });
    d.customValue(P(P::Bool_t{}, "drawinfo", false), [](const N& n, P& p) { p.assignBool(n.m_drawInfo); },
                  [](N& n, const Value& v) { return readBool(v, &n.m_drawInfo); });
    d.customValue(P(P::Bool_t{}, "drawgminfo", false), [](const N& n, P& p) { p.assignBool(n.m_drawGmInfo); },
                  [](N& n, const Value& v) { return readBool(v, &n.m_drawGmInfo); });
    // One list of parameter names for each output type, in the order of outputTypeWords(). The
    // table has an empty list because none of these settings affects it.
    d.customValue(P(P::Choice_t{}, "outputtype", 0, outputTypeWords()),
                  [](const N& n, P& p) { p.assignChoiceIndex(n.m_outputType); },
                  [](N& n, const Value& v) { return readWord(v, outputTypeWords(), &n.m_outputType); })
        .conditional({{"colorspace", "depth", "xwhite", "ywhite", "hcc"},
                      {"quantity", "channel", "colors", "rangemax", "logarithmic", "logdecades", "legend", "grid", "gridx", "gridy"},
                      {}});

    // RGB mode.
    d.customValue(P(P::Choice_t{}, "colorspace", 0, colorSpaceWords()),
                  [](const N& n, P& p) { p.assignChoiceIndex(n.m_colorSpace); },
                  [](N& n, const Value& v) {
                      // The value is turned into text first so that the short spelling "adobe" can
                      // be replaced by the listed word "adobergb"; the text is then wrapped in a
                      // Value again for readWord().
                      std::string text = v.toString(nullptr, 0, "\n");
                      if (text == "adobe")
                          text = "adobergb";
                      return readWord(Value(text), colorSpaceWords(), &n.m_colorSpace);
                  })
        .alias("primaries");
    d.customValue(P(P::Choice_t{}, "depth", 0, depthWords()), [](const N& n, P& p) { p.assignChoiceIndex(n.m_depth); },
                  [](N& n, const Value& v) { return readWord(v, depthWords(), &n.m_depth); });
    // The default appears twice, in the Parameter and as the argument of readUnit(), and both must
    // be changed together. "xwhite" and "ywhite" set the two halves of m_white, which the name
    // "white" in setParameter() sets in one call.
    d.customValue(P(P::Real_t{}, "xwhite", 0.31271, 0.0, 1.0, 4), [](const N& n, P& p) { p.assignReal(n.m_white.x); },
                  [](N& n, const Value& v) { return readUnit(v, 0.31271f, &n.m_white.x); });
    d.customValue(P(P::Real_t{}, "ywhite", 0.32902, 0.0, 1.0, 4), [](const N& n, P& p) { p.assignReal(n.m_white.y); },
                  [](N& n, const Value& v) { return readUnit(v, 0.32902f, &n.m_white.y); });
    d.customValue(P(P::Real_t{}, "hcc", 0.5, 0.0, 1.0, 2), [](const N& n, P& p) { p.assignReal(n.m_hcc); },
                  [](N& n, const Value& v) { return readUnit(v, 0.5f, &n.m_hcc); })
        .alias("perceptualcolor");

    // Channel mode.
    d.customValue(P(P::Choice_t{}, "quantity", 2, OutputParameters::quantityNames()),
                  [](const N& n, P& p) { p.assignChoiceIndex(n.m_quantity); },
                  [](N& n, const Value& v) { return readWord(v, OutputParameters::quantityNames(), &n.m_quantity); });
    // The empty default is a valid setting: channelView() and magicAutoRangeValue() replace it
    // with the name of the variance channel.
    d.customValue(P(P::String_t{}, "channel", std::string()), [](const N& n, P& p) { p.assignString(n.m_channel); },
                  [](N& n, const Value& v) {
                      bool ok = false;
                      n.m_channel = v.toString(&ok, 0, "\n");
                      return ok;
                  });
    d.customValue(P(P::Choice_t{}, "colors", 0, colorWords()), [](const N& n, P& p) { p.assignChoiceIndex(n.m_colors); },
                  [](N& n, const Value& v) { return readWord(v, colorWords(), &n.m_colors); });
    d.customValue(P(P::Real_t{}, "rangemax", 1.0, 1e-30, 1e30, 2), [](const N& n, P& p) { p.assignReal(n.m_rangeMax); },
                  [](N& n, const Value& v) {
                      bool ok = false;
                      const float f = v.toNumber<float>(&ok, 0.f);
                      n.m_rangeMax = ok ? f : 0.f;
                      // Zero and negative numbers are stored but reported as refused. The
                      // comparison is also false for NaN, so that is refused without a test of its
                      // own.
                      return ok && f > 0.f;
                  });
    d.customValue(P(P::Bool_t{}, "logarithmic", false), [](const N& n, P& p) { p.assignBool(n.m_logarithmic); },
                  [](N& n, const Value& v) { return readBool(v, &n.m_logarithmic); });
    d.customValue(P(P::Integer_t{}, "logdecades", 1, 1, 30), [](const N& n, P& p) { p.assignInt(n.m_logDecades); },
                  [](N& n, const Value& v) { return readIntIn(v, &n.m_logDecades, 1, 30); });
    d.customValue(P(P::Bool_t{}, "legend", false), [](const N& n, P& p) { p.assignBool(n.m_legend); },
                  [](N& n, const Value& v) { return readBool(v, &n.m_legend); });
    d.customValue(P(P::Bool_t{}, "grid", false), [](const N& n, P& p) { p.assignBool(n.m_grid); },
                  [](N& n, const Value& v) { return readBool(v, &n.m_grid); });
    d.customValue(P(P::Integer_t{}, "gridx", 30, 1, 1000), [](const N& n, P& p) { p.assignInt(n.m_gridX); },
                  [](N& n, const Value& v) { return readIntIn(v, &n.m_gridX, 1, 1000); });
    d.customValue(P(P::Integer_t{}, "gridy", 30, 1, 1000), [](const N& n, P& p) { p.assignInt(n.m_gridY); },
                  [](N& n, const Value& v) { return readIntIn(v, &n.m_gridY, 1, 1000); });
}

// Handles two names that are not among the declared parameters before passing the rest to the base
// class.
bool GlareMapOutput::setParameter(const std::string& name, const GableTypes::Value& value)
{
    if (name == "white")
        return readWhite(value, &m_white);
    // Accepted without reading the value, so a host that sets it gets success and nothing changes.
    if (name == "enabled")
        return true;
    return DeclaredNode::setParameter(name, value);
}

// GlareMapUtils::compute() calls this through its template overload when analyse() passes the node
// itself. The settings are a copy, so the analysis works on one fixed set of values.
Glare::Settings GlareMapOutput::glareSettings() const
{
    Glare::Settings s;
    s.method = m_method;
    s.value = m_value;
    s.minarea = m_minArea;
    s.glareindex = m_glareIndex;
    s.positionindex = m_positionIndex;
    return s;
}

// The formats follow the bit depth: 8 bits fit jpg and png, 16 bits png alone, and the remaining
// depths use the floating-point formats.
std::vector<std::string> GlareMapOutput::rgb_formats() const
{
    switch (m_depth) {
    case Depth8:
        return {"jpg", "png"};
    case Depth16:
        return {"png"};
    default:
        // hdr is offered for sRGB and XYZ only; with another colour space the list is just exr.
        if (m_colorSpace == GableTypes::ColorSpaceSRGB || m_colorSpace == GableTypes::ColorSpaceXYZ)
            return {"exr", "hdr"};
        return {"exr"};
    }
}

// The answer follows the current settings: a change of output type, and in RGB mode of depth or
// colour space, can change it. A list fetched earlier may therefore no longer apply.
std::vector<std::string> GlareMapOutput::formats() const
{
    switch (m_outputType) {
    case RgbMode:
        return rgb_formats();
    case TableMode:
        return {"csv"};
    default:
        return formatList;
    }
}

// For RGB mode this is the union of what rgb_formats() can return over all depths and colour
// spaces, so it stays the same when those settings change. The other modes have no such variation
// and use formats().
std::vector<std::string> GlareMapOutput::writtenFormats() const
{
    if (m_outputType == RgbMode)
        return {"jpg", "png", "exr", "hdr"};
    return formats();
}

bool GlareMapOutput::writeResult(const ImageBuffer& result, std::ostream* stream, const std::string& format) const
{
    if (!stream)
        return false;
    // Without the overlay, and for the table, the product does not depend on the analysis, so it
    // is written directly: no lock is taken here and no new JSON table is handed over.
    if (!m_overlay || (m_outputType != RgbMode && m_outputType != ChannelMode))
        return writeProduct(result, stream, format);
    // A written picture marks the sources of the result it shows: the
    // analysis runs for that result first, as for the display picture (a
    // saved file is often the only picture a host makes). A result the
    // analysis cannot take is written without marks, never with those of
    // another result.
    GlareMapUtils& glare = GlareMapUtils::getInstance();
    // Held across both the analysis and the writing. The mutex is recursive, which lets compute()
    // and overlayChannelPicture() lock it again on this thread without a deadlock.
    std::lock_guard<std::recursive_mutex> lock(glare.mutex());
    if (analyse(result))
        return writeProduct(result, stream, format);
    // This function is const, so the overlay is switched off on a copy; the node keeps its own
    // setting for the next result.
    GlareMapOutput unmarked(*this);
    unmarked.m_overlay = false;
    return unmarked.writeProduct(result, stream, format);
}

// The glare analysis of the result, its table handed over. The caller holds
// the analysis lock for as long as it reads the analysis state.
bool GlareMapOutput::analyse(const ImageBuffer& result) const
{
    GlareMapUtils& glare = GlareMapUtils::getInstance();
    // The order matters: check_conditions() turns away unsuitable results before compute() touches
    // the shared state. On either failure setJsonResult() is not reached, so the table handed over
    // earlier stays.
    if (!glare.check_conditions(result) || !glare.compute(result, *this))
        return false;
    setJsonResult(glare.m_json);
    return true;
}

// Chooses the writer by output type and does no analysis itself. With the overlay on, the caller
// must have run analyse() for this same result and must still hold the analysis lock.
bool GlareMapOutput::writeProduct(const ImageBuffer& result, std::ostream* stream, const std::string& format) const
{
    switch (m_outputType) {
    case RgbMode:
        return rgb_writeResult(result, stream, format);
    case ChannelMode:
        return ch_writeResult(result, stream, format);
    case TableMode:
        return t_writeResult(result, stream, format);
    default:
        GABLE_LOG_WARN("GlareMap : Something wrong happened");
        return false;
    }
}

// Draws into the caller's memory. The analysis runs even with the overlay off, because the JSON
// table is handed over here as well. A result that cannot be analysed gives no picture at all,
// whereas writeResult() still writes one without marks.
bool GlareMapOutput::getImage8bit(const ImageBuffer& result, unsigned char* memory) const
{
    if (!memory)
        return false;
    GlareMapUtils& glare = GlareMapUtils::getInstance();
    // The analysis and the pictures that read it run as one: another
    // thread's analysis must not change the state in between.
    std::lock_guard<std::recursive_mutex> lock(glare.mutex());
    if (!analyse(result))
        return false;
    switch (m_outputType) {
    case RgbMode:
        return rgb_getImage8bit(result, memory);
    case ChannelMode: {
        bool converted = false;
        const OutputBuffer picture = ch_image8bit(result, memory, &converted);
        // Only a picture that was drawn is reported, so that a host never
        // shows memory the conversion left alone.
        return converted && picture.width != 0;
    }
    // In table mode the analysis above has already handed over its JSON table, although the call
    // returns false for want of a picture.
    default:
        GABLE_LOG_WARN("Output \"{}\" of type \"glaremap\" draws no 8-bit picture: its \"outputtype\" is \"table\"",
                       name());
        return false;
    }
}

// An empty vector means that there is no profile; the channel picture has none because its colours
// are a scale of values.
std::vector<char> GlareMapOutput::getImage8bitICCProfile() const
{
    return m_outputType == RgbMode ? rgb_getImage8bitICCProfile() : std::vector<char>();
}

float GlareMapOutput::magicAutoRangeValue(const ImageBuffer& result) const
{
    // A temporary view with just the quantity and the channel name set. The range, the node's own
    // "rangemax" included, is left out because this call is what proposes one.
    ChannelImageOutput view("glaremap");
    view.m_quantity = m_quantity;
    // The empty name, the default, ranges the variance.
    view.m_channel = m_channel.empty() ? ImageBuffer::metaChannelName(ImageBuffer::MetaVariance) : m_channel;
    return view.magicAutoRangeValue(result);
}

// ---------------------------------------------------------------------------
// Table mode

bool GlareMapOutput::t_writeResult(const ImageBuffer& result, std::ostream* stream, const std::string& format) const
{
    if (!stream || format != "csv" || nothingToShow(result)) {
        GABLE_LOG_WARN("Wrong result file format for Table Output");
        return false;
    }
    // A result left on the OpenCL device is read from its host copy.
    const ImageBuffer copy = result.onDevice() ? result.copyToHost() : ImageBuffer();
    // The reference avoids copying a result that is already in host memory. copy has to live as
    // long as r, because the channel pointer taken below points into it.
    const ImageBuffer& r = result.onDevice() ? copy : result;
    // The empty channel name: the variance meta channel as stored, without
    // the result's gain; NaN cells where the result has none.
    const int channel = r.channelIndex("");
    const PixBuffer<float>* meta = r.constChannel(channel);
    // Decided once from the first row: if that row has a name, every row gets a name cell, even an
    // empty one, and the columns stay aligned.
    const bool named = !r.yHeader(0).empty();
    // Sets how the numbers are formatted. The locale stays on the caller's stream after the
    // return.
    stream->imbue(Gable::systemDecimalLocale());
    std::ostream& out = *stream;
    for (int y = 0; y < r.height; ++y) {
        if (named)
            out << r.yHeader(y) << '\t';
        for (int x = 0; x < r.width; ++x) {
            double v = std::numeric_limits<double>::quiet_NaN();
            // The channel has its own size, so the position is checked against it as well as
            // against the result. Cells it does not cover are written as NaN, which keeps each row
            // at r.width values. x and y start at 0, so the casts to unsigned lose nothing.
            if (meta && meta->data && static_cast<uint32_t>(x) < meta->width && static_cast<uint32_t>(y) < meta->height)
                v = meta->row(static_cast<uint32_t>(y))[x];
            // The tab goes before every cell but the first, so no row ends in one: the values 1,
            // 2, 3 in a row named a are written as a, 1, 2, 3 with three tabs between them.
            out << (x ? "\t" : "") << v;
        }
        out << '\n';
    }
    // Buffered text has to be pushed out before the state is tested; otherwise a failed write
    // could show up only after success was returned.
    out.flush();
    // A stream that failed (a full disk, a file that did not open) is no
    // table written.
    return stream->good();
}

// ---------------------------------------------------------------------------
// Channel mode

namespace
{
// The channel output that draws the channel mode's picture: the node's
// channel settings, the empty name standing for the variance.
ChannelImageOutput channelView(const GlareMapOutput& node)
{
    // A new view is built for each call, so a changed setting applies from the next picture on. A
    // channel setting added to the node has no effect on the picture until it is copied here too.
    ChannelImageOutput view("glaremap");
    view.m_quantity = node.m_quantity;
    view.m_channel = node.m_channel.empty() ? ImageBuffer::metaChannelName(ImageBuffer::MetaVariance) : node.m_channel;
    view.m_colors = node.m_colors;
    view.m_rangeMax = node.m_rangeMax;
    view.m_logarithmic = node.m_logarithmic;
    view.m_logDecades = node.m_logDecades;
    view.m_legend = node.m_legend;
    view.m_grid = node.m_grid;
    view.m_gridX = node.m_gridX;
    view.m_gridY = node.m_gridY;
    return view;
}

// Blends the glare map of the last analysis into the source pixels of an
// 8-bit B, G, R, A picture: half the colour, half the source's colour. The
// maps of an analysis of another size are not used.
void overlayChannelPicture(AbstractOutput::OutputBuffer& picture)
{
    GlareMapUtils& glare = GlareMapUtils::getInstance();
    // Callers such as getImage8bit() already hold this lock; taking it again also covers a direct
    // call of ch_image8bit() while another thread is analysing.
    std::lock_guard<std::recursive_mutex> lock(glare.mutex());
    const cv::Mat& map = glare.m_glaremap;
    const cv::Mat& index = glare.m_indexmap;
    // These tests are what make the row pointers below valid: three bytes per map pixel, one per
    // label, and equal sizes for all three images. If one fails, for instance because no analysis
    // has run yet, the picture is left unmarked.
    if (map.empty() || picture.empty() || map.type() != CV_8UC3 || index.type() != CV_8UC1 ||
        map.cols != static_cast<int>(picture.width) || map.rows != static_cast<int>(picture.height) ||
        index.size() != map.size())
        return;
    for (int y = 0; y < map.rows; ++y) {
        const cv::Vec3b* colour = map.ptr<cv::Vec3b>(y);
        const uint8_t* label = index.ptr<uint8_t>(y);
        unsigned char* px = picture.row(static_cast<uint32_t>(y));
        // The picture advances four bytes per pixel, but three are blended, so alpha keeps its
        // value. The sum is formed as int and cannot overflow a byte: 200 and 101 give 301, halved
        // and rounded down to 150. Both images store blue, green, red, so no channels are swapped.
        for (int x = 0; x < map.cols; ++x, px += 4)
            if (label[x] != 0)
                for (int c = 0; c < 3; ++c)
                    px[c] = static_cast<unsigned char>((px[c] + colour[x][c]) / 2);
    }
}
} // namespace

// The overlay comes last because it blends into finished pixels. No analysis is started here: the
// marks are those of the last one, so the caller must have run it for this result.
bool GlareMapOutput::ch_image8bitCPU(OutputBuffer& out, const ImageBuffer& result) const
{
    if (nothingToShow(result))
        return false;
    if (!channelView(*this).image8bitCPU(out, result))
        return false;
    if (m_overlay)
        overlayChannelPicture(out);
    return true;
}

// Like ch_image8bitCPU(), but drawn through the view's image8bit(), which is given the caller's
// memory or null; the writers below pass null and use the returned buffer. converted is optional
// and tells whether the view drew the picture.
AbstractOutput::OutputBuffer GlareMapOutput::ch_image8bit(const ImageBuffer& result, unsigned char* destination,
                                                         bool* converted) const
{
    bool ok = false;
    OutputBuffer picture = channelView(*this).image8bit(result, destination, &ok);
    // Marks are blended only into a picture that was really drawn, never into memory the view left
    // untouched.
    if (ok && m_overlay)
        overlayChannelPicture(picture);
    if (converted)
        *converted = ok;
    return picture;
}

// Returns false for a format name it does not know. jpg and png take the 8-bit picture and can
// show the overlay; exr and hdr come from the result through the channel view and carry no marks,
// even though writeResult() has run the analysis.
bool GlareMapOutput::ch_writeResult(const ImageBuffer& result, std::ostream* stream, const std::string& format) const
{
    if (!stream)
        return false;
    if (format == "jpg")
        return ch_writeResultImageJPG(result, stream);
    if (format == "png")
        return ch_writeResultImagePNG(result, stream);
    if (format == "exr")
        return ch_writeResultImageEXR(result, stream);
    if (format == "hdr")
        return ch_writeResultImageHDR(result, stream);
    return false;
}

bool GlareMapOutput::ch_writeResultImageJPG(const ImageBuffer& result, std::ostream* stream) const
{
    if (nothingToShow(result))
        return false;
    bool converted = false;
    const OutputBuffer picture = ch_image8bit(result, nullptr, &converted);
    // Both conditions are needed: a buffer may exist although the conversion failed, and its
    // content must not end up in a file.
    if (picture.empty() || !converted)
        return false;
    return PictureWriting::writeJpg(picture, stream);
}

bool GlareMapOutput::ch_writeResultImagePNG(const ImageBuffer& result, std::ostream* stream) const
{
    if (nothingToShow(result))
        return false;
    bool converted = false;
    const OutputBuffer picture = ch_image8bit(result, nullptr, &converted);
    if (picture.empty() || !converted)
        return false;
    return PictureWriting::writePng(picture, stream, 8);
}

bool GlareMapOutput::ch_writeResultImageEXR(const ImageBuffer& result, std::ostream* stream) const
{
    // Every spectral channel as it is, without scale or overlay.
    return channelView(*this).writeResultImageEXR(result, stream);
}

// The view writes directly from the result and does not pass through ch_image8bit(), the step that
// would add the overlay.
bool GlareMapOutput::ch_writeResultImageHDR(const ImageBuffer& result, std::ostream* stream) const
{
    return channelView(*this).writeResultImageHDR(result, stream);
}
