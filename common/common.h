// The engine's process-wide runtime state: the OpenCL context, the work
// directory and the eight base spectra, with engine initialisation and a few
// small free helpers.
#pragma once

#include <cstdint>
#include <locale>
#include <memory>
#include <string>

#include "core/opencl/context.h"
#include "core/opencl/devicechoice.h"

class AbstractSpectrum;

namespace Gable {
// Defined with the render result (core/imagebuffer.h).
enum Quantity : int32_t;
enum Response : int32_t;
} // namespace Gable

class Common {
public:
    using SpectrumPtr = std::shared_ptr<AbstractSpectrum const>;

    // Engine start-up, any number of times:
    //  - with openCL on, lists the devices and, when one is chosen, replaces
    //    the process-wide context by a new one on it (OpenCL errors leave as
    //    cl::Error, with the context and the base spectra untouched);
    //  - reloads the eight base spectra from the embedded resources;
    //  - registers the built-in node classes and the scene file formats;
    //  - logs the device of a valid context.
    // True when the green primary is positive at 550 nm and, with openCL on,
    // a non-empty device name labels one of the listed devices (a name that
    // labels none is logged as an error naming the devices there are).
    static bool initialize(bool openCL, std::string deviceName);
    // The same with the device list given by lister (tests hand in their
    // own list).
    static bool initialize(bool openCL, std::string deviceName, const opencl::DeviceLister& lister);

    // Not valid until an initialisation chose a device.
    static opencl::Context& clContext();

    static const std::string& workDir();
    // The canonical absolute path with forward slashes when path is
    // absolute and names an existing entry, else the empty text.
    static void setWorkDir(const std::string& path);

    // The base spectra, null until the first initialisation. They are never
    // prepared or changed: readers use their unprepared values or prepare
    // copies.
    static SpectrumPtr _cie1931_xbar_2deg;
    static SpectrumPtr _cie1931_ybar_2deg;
    static SpectrumPtr _cie1931_zbar_2deg;
    static SpectrumPtr _cie1951_ybar_scotopic;
    static SpectrumPtr _D65;
    static SpectrumPtr _primaryR;
    static SpectrumPtr _primaryG;
    static SpectrumPtr _primaryB;

    static std::string _workDir;
};

namespace Gable {

// The unit text of a measured quantity in a channel response ("W/m²",
// "cd/m²", ...); "A.U." for every combination without a unit.
std::string unitName(Quantity quantity, Response response);

// The locale of the user's environment, or the default locale when it
// cannot be made.
std::locale systemDecimalLocale();

bool startswith(const std::string& text, const std::string& prefix);

} // namespace Gable

// The text's zero-terminated characters.
const char* printable(const std::string& text);

// The name's trailing number plus one ("1" when it has none), padded on the
// left with "0" up to width characters. The rest of the name is dropped.
std::string incrementName(const std::string& name, int width);
