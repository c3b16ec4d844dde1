// The Python classes Raw, Image8bitInfo and Raw.quantity.

#include "gable_bindings.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

namespace Gable
{
namespace
{

using RawPtr = std::shared_ptr<GableRaw>;

// A result that a callback kept past its return reads nothing: every use
// says so instead of answering as an empty result. A call waits here for the
// uses of other threads it conflicts with (UnlockedUse); one through a
// non-const result may change it.
const GableRaw& ensureLive(const GableRaw& r, bool writes = false)
{
    waitForUnlockedUses(r, writes);
    if (r.lentAndGone)
        throw std::runtime_error("Raw: this result was lent to a callback and is gone since the callback returned; "
                                 "keep raw.copy() to use it later");
    return r;
}

GableRaw& ensureLive(GableRaw& r)
{
    ensureLive(std::as_const(r), true);
    return r;
}

// Methods that give the interpreter lock up while the engine works on the
// result (see UnlockedUse); what the engine logged meanwhile has reached the
// message callback when they return.
template <typename R, typename... A>
auto unlockedUse(R (*f)(const GableRaw&, A...))
{
    return [f](const GableRaw& r, A... a) -> R {
        ensureLive(r);
        UnlockedUse use(r, false);
        UnlockedUntilHeard unlocked;
        return f(r, std::forward<A>(a)...);
    };
}

template <typename R, typename... A>
auto unlockedUse(R (GableRaw::*f)(A...))
{
    return [f](GableRaw& r, A... a) -> R {
        ensureLive(r);
        UnlockedUse use(r, true);
        UnlockedUntilHeard unlocked;
        return (r.*f)(std::forward<A>(a)...);
    };
}

// The writers take any path-like file name.
bool writeResult(const GableRaw& r, const GableNode::FilePath& file, const std::string& format)
{
    return r.writeResult(file.text, format);
}
bool writeRaw(const GableRaw& r, const GableNode::FilePath& file, const std::string& format)
{
    return r.writeRaw(file.text, format);
}
bool writeAuto(const GableRaw& r, const GableNode::FilePath& file) { return r.writeAuto(file.text); }

template <typename R, typename... A>
auto live(R (GableRaw::*f)(A...) const)
{
    return [f](const GableRaw& r, A... a) -> R { return (ensureLive(r).*f)(std::forward<A>(a)...); };
}

template <typename R, typename... A>
auto live(R (GableRaw::*f)(A...))
{
    return [f](GableRaw& r, A... a) -> R {
        ensureLive(r);
        return (r.*f)(std::forward<A>(a)...);
    };
}

template <typename R, typename Self, typename... A>
auto live(R (*f)(Self&, A...))
{
    return [f](Self& r, A... a) -> R {
        ensureLive(r);
        return f(r, std::forward<A>(a)...);
    };
}

// The rectangle's corners may lie anywhere, as far as the help's example
// (1e100 for the whole image): the engine clamps them to the image once they
// are in its integer range.
double unifiedGlareRating(const GableRaw& r, double x1, double y1, double x2, double y2)
{
    const auto corner = [](double v) {
        if (std::isnan(v))
            throw py::value_error("getUGR: a corner coordinate is NaN");
        return int(std::clamp(v, double(std::numeric_limits<int>::min()), double(std::numeric_limits<int>::max())));
    };
    return r.getUGR(corner(x1), corner(y1), corner(x2), corner(y2));
}

const GableRaw& required(const py::object& other) { return ensureLive(requiredArg<GableRaw>(other, "Raw")); }

// A result read from a file: a file that cannot be opened raises OSError
// (FileNotFoundError for a missing one), a file that holds no result (not a
// result file, or one without pixels) ValueError; the engine's log tells
// more.
GableRaw readResult(GableRaw (*read)(const std::string&), const std::string& path, const char* method)
{
    errno = 0;
    if (std::FILE* file = std::fopen(path.c_str(), "rb"))
        std::fclose(file);
    else {
        PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
        throw py::error_already_set();
    }
    GableRaw raw = read(path);
    if (!raw.isValid() || raw.width() <= 0 || raw.height() <= 0)
        throw py::value_error(std::string(method) + ": \"" + path + "\" holds no render result");
    return raw;
}

// Element count of a w x h x c array, refused when it does not fit.
py::ssize_t elementCount(int w, int h, int c)
{
    if (w <= 0 || h <= 0 || c <= 0)
        return 0;
    const unsigned long long n = static_cast<unsigned long long>(w) * static_cast<unsigned long long>(h) *
                                 static_cast<unsigned long long>(c);
    if (n > static_cast<unsigned long long>(std::numeric_limits<py::ssize_t>::max()) / sizeof(float))
        throw py::value_error("Raw.pixels: the result is too large for one array");
    return static_cast<py::ssize_t>(n);
}

std::string quantityName(Quantity q)
{
    switch (q) {
    case Quantity::Raw: return "Raw";
    case Quantity::SensorIrradiance: return "SensorIrradiance";
    case Quantity::SceneRadiance: return "SceneRadiance";
    case Quantity::SceneIrradiance: return "SceneIrradiance";
    case Quantity::SensorPower: return "SensorPower";
    case Quantity::SensorExposure: return "SensorExposure";
    case Quantity::ComputedBSDF: return "ComputedBSDF";
    }
    // Raw.quantity is made from any int.
    return "quantity " + std::to_string(static_cast<int>(q));
}

// Empty when the result's instrument gives `quantity`; otherwise the
// quantities it does give ("Raw" when none), for a message.
std::string quantitiesInstead(const GableRaw& raw, Quantity quantity)
{
    std::string offered;
    for (int i = 0; i < raw.getQuantityCount(); ++i) {
        const Quantity q = raw.getQuantity(i);
        if (q == quantity)
            return {};
        offered += std::string(offered.empty() ? "" : ", ") + quantityName(q);
    }
    return offered.empty() ? std::string("Raw") : offered;
}

py::array_t<float> pixels(GableRaw& raw, Quantity quantity)
{
    // A quantity the result's instrument does not give would come back as
    // an array of NaN: say so instead, with what it does give.
    if (quantity != Quantity::Raw && raw.width() > 0 && raw.height() > 0)
        if (const std::string offered = quantitiesInstead(raw, quantity); !offered.empty())
            throw py::value_error("Raw.pixels: the result's instrument gives no " + quantityName(quantity) +
                                  " (it gives " + offered + ")");
    const int w = raw.width();
    const int h = raw.height();
    const int c = raw.channelCount();
    // A result without pixels (a rendering stopped before its scene was
    // ready, a result file that held none) gives the empty array, whose sum
    // reads 0 as if the scene were dark: the script is warned.
    if (w <= 0 || h <= 0) {
        const std::string text = "Raw.pixels: the result holds no pixels (" + std::to_string(std::max(w, 0)) + " x " +
                                 std::to_string(std::max(h, 0)) +
                                 "; a rendering stopped before it rendered any, or a result file that held none): "
                                 "the array is empty, not a reading";
        if (PyErr_WarnEx(PyExc_RuntimeWarning, text.c_str(), 1) != 0)
            throw py::error_already_set();
    }
    const py::ssize_t n = elementCount(w, h, c);
    std::vector<float> values(static_cast<size_t>(n));
    if (n > 0) {
        // A large result takes a while: other Python threads go on meanwhile.
        UnlockedUse use(raw, false);
        InterpreterUnlocked release;
        size_t k = 0;
        for (int x = 0; x < w; ++x)
            for (int y = 0; y < h; ++y)
                for (int ch = 0; ch < c; ++ch)
                    values[k++] = static_cast<float>(raw.getLightQuantity(ch, x, y, quantity));
    }
    return vectorToNumpy(std::move(values), {std::max(w, 0), std::max(h, 0), std::max(c, 0)});
}

py::array_t<float> metaPixels(GableRaw& raw, const std::string& name)
{
    if (name == "snr")
        raw.generateSNR();
    // An absent channel raises: an empty array read as "no samples" or "no
    // depth" would pass for a result.
    if (!raw.hasMetaChannel(name)) {
        const bool known = name == "variance" || name == "spp" || name == "snr" || name == "depth";
        throw py::value_error("Raw.metaPixels: " +
                              (known ? "this result holds no meta channel \"" + name + "\""
                                     : "\"" + name + "\" is no meta channel") +
                              "; the meta channels are \"variance\", \"spp\", \"snr\" and \"depth\"");
    }
    const int w = raw.width();
    const int h = raw.height();
    const int index = raw.channelIndex(name);
    std::vector<float> values;
    const py::ssize_t n = elementCount(w, h, 1);
    values.reserve(static_cast<size_t>(n));
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y)
            values.push_back(static_cast<float>(raw.getLightQuantity(index, x, y, Quantity::Raw)));
    return vectorToNumpy(std::move(values), {std::max(w, 0), std::max(h, 0)});
}

// A channel or a pixel outside the result reads NaN, which a sum or a mean
// carries on without a word: it raises IndexError instead. The meta
// channels are -1 to -4 ("variance", "spp", "snr", "depth") when the result
// holds them.
double lightQuantity(const GableRaw& raw, int channel, int x, int y, Quantity quantity)
{
    if (raw.isValid()) {
        static const char* const meta[] = {"variance", "spp", "snr", "depth"};
        const bool held = channel >= 0 ? channel < raw.channelCount()
                                       : channel >= -4 && raw.hasMetaChannel(meta[-channel - 1]);
        if (!held)
            throw py::index_error("Raw.getLightQuantity: the result has no channel " + std::to_string(channel) +
                                  " (channels 0 to " + std::to_string(raw.channelCount() - 1) +
                                  ", and -1 to -4 for the meta channels it holds)");
        if (x < 0 || x >= raw.width() || y < 0 || y >= raw.height())
            throw py::index_error("Raw.getLightQuantity: the pixel (" + std::to_string(x) + ", " + std::to_string(y) +
                                  ") lies outside the result's " + std::to_string(raw.width()) + " x " +
                                  std::to_string(raw.height()) + " pixels");
        // A quantity the result's instrument does not give reads NaN, as
        // the engine answers; the script is warned which quantity it asked
        // for and which the instrument gives (once per calling line, as
        // Python shows a warning, so a loop over the pixels warns once).
        if (quantity != Quantity::Raw)
            if (const std::string offered = quantitiesInstead(raw, quantity); !offered.empty()) {
                const std::string text = "Raw.getLightQuantity: the result's instrument gives no " +
                                         quantityName(quantity) + " (it gives " + offered + "): the value is NaN";
                if (PyErr_WarnEx(PyExc_RuntimeWarning, text.c_str(), 1) != 0)
                    throw py::error_already_set();
            }
    }
    return raw.getLightQuantity(channel, x, y, quantity);
}

py::array getImage8bit(GableRaw& raw)
{
    const Image8bitInfo info = raw.getImage8bitInfo();
    if (!info.succeed || info.width <= 0 || info.height <= 0 || info.stride < info.width * 4 ||
        info.alignment <= 0)
        return py::array_t<double>(std::vector<py::ssize_t>{0});
    const size_t alignment = static_cast<size_t>(info.alignment);
    size_t size = static_cast<size_t>(info.stride) * static_cast<size_t>(info.height);
    size = (size + alignment - 1) / alignment * alignment;
    raw.image8bit.reset();
    void* memory = std::aligned_alloc(alignment, size);
    if (!memory)
        throw std::bad_alloc();
    std::memset(memory, 0, size);
    raw.image8bit.reset(static_cast<unsigned char*>(memory));
    // An output that draws no picture (a glare map refusing the result, a
    // table) gives the empty array, as a result without a picture does,
    // rather than the zeroed memory; the engine logs why.
    if (!gableRawGetImage8bit(raw.handle, raw.image8bit.get()))
        return py::array_t<double>(std::vector<py::ssize_t>{0});
    py::array_t<uint8_t> image({static_cast<py::ssize_t>(info.height), static_cast<py::ssize_t>(info.width),
                                static_cast<py::ssize_t>(4)});
    uint8_t* out = image.mutable_data();
    for (int y = 0; y < info.height; ++y)
        std::memcpy(out + static_cast<size_t>(y) * static_cast<size_t>(info.width) * 4,
                    raw.image8bit.get() + static_cast<size_t>(y) * static_cast<size_t>(info.stride),
                    static_cast<size_t>(info.width) * 4);
    return image;
}

} // namespace

void py_raw(py::module_& m, const std::string& package)
{
#include "raw_docs.inc"

    py::class_<Image8bitInfo, std::shared_ptr<Image8bitInfo>>(m, "Image8bitInfo")
        .def_readonly("succeed", &Image8bitInfo::succeed)
        .def_readonly("width", &Image8bitInfo::width)
        .def_readonly("height", &Image8bitInfo::height)
        .def_readonly("stride", &Image8bitInfo::stride)
        .def_readonly("alignment", &Image8bitInfo::alignment)
        .def("__repr__", [](const Image8bitInfo& i) {
            return "Image8bitInfo => width: " + std::to_string(i.width) + " height: " + std::to_string(i.height) +
                   " stride: " + std::to_string(i.stride) + " alignment: " + std::to_string(i.alignment);
        });

    bindHandle<gable_raw_t>(m, "CRawHandler");
    py::class_<GableRaw, CHandler<gable_raw_t>, RawPtr> raw(m, "Raw");

    py::enum_<Quantity>(raw, "quantity", py::arithmetic(), doc_quantity.c_str())
        .value("Raw", Quantity::Raw)
        .value("SensorIrradiance", Quantity::SensorIrradiance)
        .value("SceneRadiance", Quantity::SceneRadiance)
        .value("SceneIrradiance", Quantity::SceneIrradiance)
        .value("SensorPower", Quantity::SensorPower)
        .value("SensorExposure", Quantity::SensorExposure)
        .value("ComputedBSDF", Quantity::ComputedBSDF)
        .export_values();

    auto owned = [](GableRaw&& r) { return std::make_shared<GableRaw>(std::move(r)); };

    raw.def("copy", [owned](const GableRaw& r) { return owned(ensureLive(r).copy()); }, doc_copy.c_str())
        .def("width", live(&GableRaw::width), doc_width.c_str())
        .def("height", live(&GableRaw::height), doc_height.c_str())
        .def("renderTime", live(&GableRaw::renderTime), doc_renderTime.c_str())
        .def("SPS", live(&GableRaw::SPS), doc_SPS.c_str())
        .def("SPP", live(&GableRaw::SPP), doc_SPP.c_str())
        .def("isDraft", live(&GableRaw::isDraft), doc_isDraft.c_str())
        .def("channelCount", live(&GableRaw::channelCount), doc_channelCount.c_str())
        .def("hasChannel", live(&GableRaw::hasChannel), py::arg("name"), doc_hasChannel.c_str())
        .def("hasMetaChannel", live(&GableRaw::hasMetaChannel), py::arg("name"), doc_hasMetaChannel.c_str())
        .def("channelName", live(&GableRaw::channelName), py::arg("idx"), doc_channelName.c_str())
        .def("channelIndex", live(&GableRaw::channelIndex), py::arg("name"), doc_channelIndex.c_str())
        .def("isChannelLuminous", live(&GableRaw::isChannelLuminous), py::arg("idx"), doc_isChannelLuminous.c_str())
        .def("isChannelEnergy", live(&GableRaw::isChannelEnergy), py::arg("idx"), doc_isChannelEnergy.c_str())
        .def("isChannelSpectral", live(&GableRaw::isChannelSpectral), py::arg("idx"), doc_isChannelSpectral.c_str())
        .def("channelWavelength", live(&GableRaw::channelWavelength), py::arg("idx"), doc_channelWavelength.c_str())
        .def("channelResponse", live(&GableRaw::channelResponse), py::arg("idx"), doc_channelResponse.c_str())
        .def("getAutoRangeValue", live(&GableRaw::getAutoRangeValue), doc_getAutoRangeValue.c_str())
        .def("getUGR", live(&unifiedGlareRating), py::arg("x1"), py::arg("y1"), py::arg("x2"), py::arg("y2"),
             doc_getUGR.c_str())
        .def("getInstrumentName", live(&GableRaw::getInstrumentName), doc_getInstrumentName.c_str())
        .def("getInstrumentOutput", live(&GableRaw::getInstrumentOutput), py::arg("idx"), doc_getInstrumentOutput.c_str())
        .def("getOutputName", live(&GableRaw::getOutputName), doc_getOutputName.c_str())
        .def(
            "importOutput",
            [](GableRaw& r, const py::object& other, const std::string& name) {
                ensureLive(r);
                return r.importOutput(required(other), name);
            },
            py::arg("other"), py::arg("output_name"), doc_importOutput.c_str())
        .def("getOutputFormat", live(&GableRaw::getOutputFormat), doc_getOutputFormat.c_str())
        .def("getDefaultFormat", live(&GableRaw::getDefaultFormat), doc_getDefaultFormat.c_str())
        .def("writeResult", unlockedUse(&writeResult), py::arg("filename"), py::arg("format"),
             doc_writeResult.c_str())
        .def(
            "writeResultBytes", [](const GableRaw& r, const std::string& format) { return py::bytes(ensureLive(r).writeResultBytes(format)); },
            py::arg("format"), doc_writeResultBytes.c_str())
        .def("metaPixels", live(&metaPixels), py::arg("name"), doc_metaPixels.c_str())
        .def("getImage8bit", live(&getImage8bit), doc_getImage8bit.c_str())
        .def("pixels", live(&pixels), py::arg("quantity") = Quantity::Raw, doc_pixels.c_str())
        .def("writeRaw", unlockedUse(&writeRaw), py::arg("filename"), py::arg("format"), doc_writeRaw.c_str())
        .def("writeAuto", unlockedUse(&writeAuto), py::arg("filename"), doc_writeAuto.c_str())
        .def_static(
            "readLyraw",
            [owned](const GableNode::FilePath& path) {
                return owned(readResult(GableRaw::readLyraw, path.text, "Raw.readLyraw"));
            },
            py::arg("filename"), doc_readLyraw.c_str())
        .def_static(
            "readOpenExr",
            [owned](const GableNode::FilePath& path) {
                return owned(readResult(GableRaw::readOpenExr, path.text, "Raw.readOpenExr"));
            },
            py::arg("filename"), doc_readOpenExr.c_str())
        .def_static(
            "fromImageNode",
            [owned](const std::optional<std::string>& data, int size) {
                if (size < 0)
                    throw py::value_error("Raw.fromImageNode: size must not be negative");
                GableRaw raw = GableRaw::fromImageNode(
                    checkedBytes(data, static_cast<uint64_t>(size), "Raw.fromImageNode"), size);
                // No bytes give the empty result; bytes that give none are
                // not an image node whose picture loads, which the caller hears.
                if (size > 0 && !raw.isValid())
                    throw py::value_error("Raw.fromImageNode: the data hold no image node whose picture could be "
                                          "loaded (for a picture that did not load, the engine's messages say why)");
                return owned(std::move(raw));
            },
            py::arg("data"), py::arg("size"), doc_fromImageNode.c_str())
        .def("removeChannels", live(&GableRaw::removeChannels), doc_removeChannels.c_str())
        .def("filter", unlockedUse(&GableRaw::filter), py::arg("fast") = false, doc_filter.c_str())
        .def("getImage8bitInfo", live(&GableRaw::getImage8bitInfo), doc_getImage8bitInfo.c_str())
        .def(
            "getImage8bitProfile", [](GableRaw& r) {
                ensureLive(r);
                return py::bytes(r.getImage8bitProfile());
            },
            doc_getImage8bitProfile.c_str())
        .def(
            "getInstrument", [](GableRaw& r) {
                ensureLive(r);
                return py::bytes(r.getInstrument());
            }, doc_getInstrument.c_str())
        .def(
            "setInstrument",
            [](GableRaw& r, const std::optional<std::string>& data, uint64_t size) {
                ensureLive(r);
                return r.setInstrument(checkedBytes(data, size, "Raw.setInstrument"), size);
            },
            py::arg("data"), py::arg("size"), doc_setInstrument.c_str())
        .def(
            "getOutput", [](GableRaw& r) {
                ensureLive(r);
                return py::bytes(r.getOutput());
            }, doc_getOutput.c_str())
        .def(
            "setOutput",
            [](GableRaw& r, const std::optional<std::string>& data, uint64_t size) {
                ensureLive(r);
                return r.setOutput(checkedBytes(data, size, "Raw.setOutput"), size);
            },
            py::arg("data"), py::arg("size"), doc_setOutput.c_str())
        .def("getLightQuantity", live(&lightQuantity), py::arg("chan"), py::arg("x"), py::arg("y"),
             py::arg("quantity"), doc_getLightQuantity.c_str())
        .def("getXHeaderName", live(&GableRaw::getXHeaderName), py::arg("x"), doc_getXHeaderName.c_str())
        .def("getYHeaderName", live(&GableRaw::getYHeaderName), py::arg("y"), doc_getYHeaderName.c_str())
        .def(
            "isCompatible", [](const GableRaw& r, const py::object& other) { return ensureLive(r).isCompatible(required(other)); },
            py::arg("other"), doc_isCompatible.c_str())
        .def("getQuantityCount", live(&GableRaw::getQuantityCount), doc_getQuantityCount.c_str())
        .def("getQuantity", live(&GableRaw::getQuantity), py::arg("idx"), doc_getQuantity.c_str())
        .def(
            "add", [](GableRaw& r, const py::object& other) {
                ensureLive(r);
                return r.add(required(other));
            }, py::arg("other"),
            doc_add.c_str());
    raw.attr("__doc__") = doc_Raw;
}

} // namespace Gable
