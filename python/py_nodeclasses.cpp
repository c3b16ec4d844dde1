// The category submodules of lyric.gable.nodes: each holds the Python
// classes of one node category, registered by the generated binding sources.

#include "py_nodemodule.hpp"

#include <string>
#include <utility>

namespace py = pybind11;

// Generated, one per node category.
py::module_ py_intlaw(py::module_& py_module, const std::string module_name);
// These declarations stand in the global namespace, outside GableNode, because a function's
// namespace is part of its linked name. Moved into GableNode, they would name different functions,
// and the table in py_nodeclasses would no longer link against the generated definitions. Code
// inside GableNode still finds them unqualified, since name lookup goes outward to the global
// scope.
py::module_ py_instrument(py::module_& py_module, const std::string module_name);
py::module_ py_emitter(py::module_& py_module, const std::string module_name);
py::module_ py_dielectricfunc(py::module_& py_module, const std::string module_name);
py::module_ py_filter(py::module_& py_module, const std::string module_name);
py::module_ py_layer(py::module_& py_module, const std::string module_name);
py::module_ py_material(py::module_& py_module, const std::string module_name);
py::module_ py_colloid(py::module_& py_module, const std::string module_name);
py::module_ py_text(py::module_& py_module, const std::string module_name);
py::module_ py_scalarshader(py::module_& py_module, const std::string module_name);
py::module_ py_spectrum(py::module_& py_module, const std::string module_name);
py::module_ py_sensor(py::module_& py_module, const std::string module_name);
py::module_ py_roughness(py::module_& py_module, const std::string module_name);
py::module_ py_scattering(py::module_& py_module, const std::string module_name);
py::module_ py_normalshader(py::module_& py_module, const std::string module_name);
py::module_ py_image(py::module_& py_module, const std::string module_name);
py::module_ py_output(py::module_& py_module, const std::string module_name);
py::module_ py_avspectrum(py::module_& py_module, const std::string module_name);
py::module_ py_medium(py::module_& py_module, const std::string module_name);
py::module_ py_filtershader(py::module_& py_module, const std::string module_name);
py::module_ py_setup(py::module_& py_module, const std::string module_name);
py::module_ py_bsdf(py::module_& py_module, const std::string module_name);
py::module_ py_environment(py::module_& py_module, const std::string module_name);
// The const on the by-value module_name is not part of the function's type, so a definition that
// takes a plain std::string matches as well. The return type and the reference to the module do
// count: a function that differs there cannot be stored as a Category.
py::module_ py_rtf(py::module_& py_module, const std::string module_name);

namespace GableNode
{
namespace
{
using Category = py::module_ (*)(py::module_&, const std::string);

// The documentation texts of the submodules, as they appear in the module.
const std::pair<const char*, const char*> categoryDocs[] = {
    {"intlaw",
     "\nAn interface law models the polarized reflection and transmission coefficients of a surface, as a function of "
     "the incident vector. The most known one is given by Fresnel equations, corresponding to a raw interface "
     "between two refractive indices. Reflection and transmission may differ from Fresnel equations if the surface "
     "is not a simple refractive index jump, for instance when a thin film is inserted.\n"},
    {"instrument",
     "\nInstruments are the \u201cprobes\u201d in your scene. They gather light and generate the result images. No "
     "simulation can be run without an instrument.\nYou may define multiple instruments, for instance several "
     "cameras. The active instrument for the simulation is chosen using the lyric.gable.nodes.setup\n"},
    {"emitter", "\nAn emitter defines the light emission properties of a surface. It is assigned to a material.\n"},
    {"dielectricfunc",
     "\nDielectric function A dielectric function describes volumetric optical properties. Currently, this includes "
     "refractive index and light absorption properties, generalized to complex refractive indices or, equivalently, "
     "permittivity (also called dielectric function).\n"},
    {"filter",
     "\nA filter performs a post treatment step on the buffer image or table. They are chained in the output node, "
     "which defines the full post treatment."},
    {"layer",
     "\nA Layer set is an object which stores layer visibility and materials overrides.\nDefining multiple layer set "
     "objects allows storing various scene configurations and recalling them quickly.\n"},
    {"material",
     "\nMaterials control the optical properties of geometry surfaces, such as reflectance, glossiness, roughness, "
     "transparency or light emittance.\nWhen exporting the scene from a CAD software, each surface is given a "
     "material name. Some basic materials (generally diffuse) with the matching names are created in the process. "
     "After loading the scene in Lyric\u2122, you can edit these materials, to give them more realistic properties. "
     "You can also link them to existing materials, or import previously exported Lyric\u2122 materials.\n"},
    {"colloid",
     "\nThe colloid node allows to define a particle distribution. This node is only used in the Mie medium .\n"},
    {"text", ""},
    {"scalarshader",
     "\nA scalar shader returns a scalar real value as a function of shading parameters (UV coordinates, "
     "world-space position and normal, etc\u2026). For instance, it may describe thickness of a coating, or the "
     "roughness of a surface.\n"},
    {"spectrum",
     "\nA spectrum element describes a wavelength-dependent parameter. They are used for describing light sources, "
     "material properties, instrument sensivities, \u2026\n"},
    {"sensor",
     "\nA sensor provide a list of named spectral response functions, which will convert spectral simulation result "
     "to integrated channel values. For instance, CIE XYZ observer spectra will be used for generating absolute "
     "colorimetry pictures. Various other data can be generated : eye cell response, spectral pictures using bucket "
     "channels, energy\u2026\n"},
    {"roughness",
     "\nA roughness node describes a 2D surface slope distribution. It may model a broad range of surface finishes, "
     "including anisotropic and measure-based ones.\n"},
    {"scattering", "\nScattering The scattering node controls the volumic scattering properties of a medium.\n"},
    {"normalshader",
     "\nA normal shader alters the surface normal of a geometry, as a function of the original normal and shading "
     "parameters (UV coordinates, world-space position, etc\u2026). For instance, it may be used to model small "
     "distortions over a glazing, without the need to distort the geometry.\n"},
    {"image",
     "\nImages allow loading image files for used in various object properties, such as surface textures.\n"},
    {"output",
     "\nOutput defines how simulation data are displayed on screen and saved to result files. It may include a list "
     "of filter nodes.\nOutput may be modified on the fly during render, using the output toolbox, or by right "
     "clicking on the result tab.\n"},
    {"avspectrum",
     "\nAn angle variable spectrum describes, as its name suggests, a spectrum that depends on an angle, generally "
     "an angle of incidence. It is used by various nodes, such as Mixed tabulated interface law or Tabulated "
     "scattering.\n"},
    {"medium",
     "\nMedia control the optical properties of volumes, such as refractive index and light extinction.\nTo fill a "
     "closed geometry volume with a medium, the geometry must be assigned a material, and this material must define "
     "that the surface marks the entrance to a different medium.\n"},
    {"filtershader",
     "\nA filter shader returns a spectrum as a function of shading parameters (UV coordinates, world-space position "
     "and normal, etc\u2026). For instance, it may describe the spectral color of a diffuse material, and this color "
     "may vary across the object\u2019s surface.\n"},
    {"setup",
     "\nA Setup is an object which defines the main simulation parameters.\nDefining multiple setup objects allows "
     "storing various simulation scenarii and recalling them quickly. The active setup is chosen using "
     "lyric.gable.Scene.setActiveSetup\n"},
    {"bsdf",
     "\nA BSDF or Bidirectional scattering distribution function is a general representation of the reflective and "
     "transmissive optical properties of surfaces.\nThe terms BRDF and BTDF are often used for reflection and "
     "transmission. BSDF is a generic term for both.\n"},
    {"environment",
     "\nEnvironments are light sources located at infinity. They describe light coming from outside your scene, such "
     "as daylight. The other type of light source in Lyric\u2122 is a geometry object whose material has light "
     "emission properties.\nYou may define multiple environments, for instance several weather conditions for "
     "daylight. The active environment is chosen using the lyric.gable.nodes.setup.\n"},
    {"rtf",
     "\nA RTF, or Ray Transfer Function, is constructed using a fitting method that finds a polynomial as an "
     "interpolating function.\nThis node is exclusively used for the Imported camera Node and contains all "
     "associated data and information.\nThese data are generated by the Camera importer and cannot be edited like "
     "other parameters.\n"},
};
} // namespace

// Works in two passes over two separate tables: the first calls the registration function of each
// category, the second looks the resulting submodules up by name in nodes and sets their
// docstrings. The passes cannot be merged by index or swapped, because the second needs attributes
// that exist only once the first has run. The caller must hold the interpreter lock, as both
// passes work on Python objects. An exception from either pass goes straight to the caller, and
// nothing here undoes the categories registered before it.
void py_nodeclasses(py::module_& nodes)
{
    // The name is read from the module object rather than written out, so it follows whatever name
    // the module was created with: for a module whose __name__ is "a.b", each category function
    // receives "a.b". The value is the parent's name, not the category's, and it is passed by
    // value, so each call works on its own copy.
    const std::string name = py::str(nodes.attr("__name__"));
    // Holds the same 24 categories as categoryDocs, here as functions and there as names. The
    // compiler does not compare the two tables, so a new category needs three edits: a declaration
    // above, an entry here and an entry in categoryDocs. With the entry here left out, the lookup
    // of its documentation raises AttributeError and the whole registration fails; with the
    // documentation left out, the category is registered and just gets no text from this function.
    // The order here is the order of registration, while the order of categoryDocs only decides
    // when a text is set.
    const Category categories[] = {
        py_intlaw,  py_instrument,   py_emitter,   py_dielectricfunc, py_filter,       py_layer,
        py_material, py_colloid,     py_text,      py_scalarshader,   py_spectrum,     py_sensor,
        py_roughness, py_scattering, py_normalshader, py_image,       py_output,       py_avspectrum,
        py_medium,  py_filtershader, py_setup,     py_bsdf,           py_environment,  py_rtf,
    };
    // The module_ that each call returns is dropped. The next loop therefore depends on the
    // function having attached its submodule to nodes, under the very name that categoryDocs uses:
    // py_intlaw has to leave an attribute "intlaw" behind.
    for (Category category : categories)
        category(nodes, name);
    // Here category is the submodule's name, not a function as in the loop above. The assignment
    // goes through the attribute accessor and so sets __doc__ on the submodule object itself,
    // replacing a docstring that its registration may have given it. py::str decodes the text as
    // UTF-8, which matters for the quotes, ellipses and trademark signs in the table: the compiler
    // has to encode narrow string literals as UTF-8. Python keeps its own copy of the text.
    for (const auto& [category, doc] : categoryDocs)
        nodes.attr(category).attr("__doc__") = py::str(doc);
}

} // namespace GableNode
