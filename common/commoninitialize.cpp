// Engine initialisation: the OpenCL device, the base spectra, the node
// classes and the file formats.
#include <list>
#include <mutex>

#include "common/common.h"
#include "common/conf.h"
#include "gableio/filesformats.h"
#include "gableio/gablereader.h"
#include "gabletypes/gablelog.h"
#include "nodes/scenenode/abstractscenenode.h"
#include "nodes/spectra/basespectra.h"
#include "nodes/spectra/tabulatedspectrum.h"

namespace {

struct BaseSpectrumEntry {
    Common::SpectrumPtr* global;
    const char* nodeName;
    const char* resourcePath;
    int shared; // its place among the spectra the node families share
};

// In loading order.
const BaseSpectrumEntry baseSpectra[] = {
    {&Common::_cie1931_xbar_2deg, "cie1931_xbar_2deg", "/data/cie1931_xbar_2deg.txt", BaseSpectra::XBar},
    {&Common::_cie1931_ybar_2deg, "cie1931_ybar_2deg", "/data/cie1931_ybar_2deg.txt", BaseSpectra::YBar},
    {&Common::_cie1931_zbar_2deg, "cie1931_zbar_2deg", "/data/cie1931_zbar_2deg.txt", BaseSpectra::ZBar},
    {&Common::_cie1951_ybar_scotopic, "cie1951_ybar_scotopic", "/data/cie1951_ybar_scotopic.txt",
     BaseSpectra::ScotopicYBar},
    {&Common::_D65, "D65", "/data/illuminant_d65.txt", BaseSpectra::D65},
    {&Common::_primaryR, "primaryR", "/data/primary_r.txt", BaseSpectra::PrimaryR},
    {&Common::_primaryG, "primaryG", "/data/primary_g.txt", BaseSpectra::PrimaryG},
    {&Common::_primaryB, "primaryB", "/data/primary_b.txt", BaseSpectra::PrimaryB},
};

void registerFileFormats()
{
    GableIO::SupportedFormats* formats = GableIO::SupportedFormats::instance();
    // Scene documents.
    formats->registerFormats(GableIO::FileType::Scene, {"lyxml", "lybin", "lyxmlz", "lybinz"});
    // SketchUp models.
    formats->registerFormats(GableIO::FileType::Scene, {"skp"});
    // CAD models, read through the CAD-import bridge.
    formats->registerFormats(GableIO::FileType::Scene,
                             {"3dm", "sat", "prt", "asm", "igs", "iges", "jt", "vda", "CATPart", "CATProduct",
                              "model", "x_t", "x_b", "xmt", "par", "sldprt", "sldasm", "step", "stp", "ipt",
                              "iam", "dwg", "3dxml", "cgr", "gltf"});
}

// The bounds on outside documents, from the user's settings when they hold
// them (a positive whole number of bytes); the defaults otherwise.
void applyDocumentLimits()
{
    auto bound = [](const char* key, uint64_t current) {
        const nlohmann::json v = Conf::getInstance().get(std::string(key));
        if (v.is_null())
            return current;
        if (v.is_number_unsigned() && v.get<uint64_t>() > 0)
            return v.get<uint64_t>();
        GABLE_LOG_WARN("Common::initialize : setting {} must be a positive number of bytes; {} is kept", key, current);
        return current;
    };
    GableIO::Reader::Limits limits = GableIO::Reader::limits();
    limits.maxValueSize = bound("settings/2024/documentMaxValueSize", limits.maxValueSize);
    limits.maxInflatedSize = bound("settings/2024/documentMaxInflatedSize", limits.maxInflatedSize);
    GableIO::Reader::setLimits(limits);
}

} // namespace

bool Common::initialize(bool openCL, std::string deviceName)
{
    return initialize(openCL, std::move(deviceName), &opencl::Device::getNamedDevices);
}

bool Common::initialize(bool openCL, std::string deviceName, const opencl::DeviceLister& lister)
{
    // Hosts may initialise again at any time, also while another thread
    // renders: one initialisation at a time, and the base spectra, which
    // every preparation reads without a lock, are loaded once and never
    // replaced (they come from the same resources every time).
    static std::mutex initializing;
    std::lock_guard<std::mutex> lock(initializing);

    // First, so that an OpenCL error leaves before anything else changed. A
    // device asked for by a name that none has fails the call (after the
    // rest of the initialisation), with an error that names the devices.
    bool deviceMissing = false;
    opencl::applyDeviceChoice(clContext(), openCL, deviceName, lister, &deviceMissing);

    // A missing resource gives an empty spectrum, 0 everywhere.
    static std::once_flag spectraLoaded;
    std::call_once(spectraLoaded, [] {
        for (const BaseSpectrumEntry& entry : baseSpectra) {
            auto spectrum = std::make_shared<const TabulatedSpectrum>(entry.nodeName, entry.resourcePath);
            *entry.global = spectrum;
            BaseSpectra::set(entry.shared, spectrum);
        }
    });

    // Each node family registers its classes from the one list there.
    AbstractSceneNode::registerBuiltInTypes();
    registerFileFormats();
    applyDocumentLimits();

    opencl::logContextDevice(clContext());

    return !deviceMissing && _primaryG && _primaryG->valueUnprepared(5.5e-7f) > 0.0f;
}
