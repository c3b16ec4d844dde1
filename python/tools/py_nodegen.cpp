// Build tool of the Python module: writes, from the node library's built-in
// node-class description, one binding source per node category with the
// class-resolution header into a folder, and the header of typed node
// classes. A category named on the command line that the description holds
// no class of gets a source with its empty submodule, so that the module's
// sources are always the same.

#include "gablenode_c.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <binding folder> <typed node header> [category ...]\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    gableNode_register();
    gableNode_generatePythonBindings(folder.c_str());
    gableNode_generateCppWrapperNodes(argv[2]);
    for (int i = 3; i < argc; ++i) {
        const std::string category = argv[i];
        const std::string path = folder + "/gable_" + category + ".cpp";
        if (std::filesystem::exists(path))
            continue;
        std::ofstream out(path, std::ios::out | std::ios::trunc);
        out << "// No node class of this category is described.\n\n"
            << "#include <pybind11/pybind11.h>\n\n#include <string>\n\nnamespace py = pybind11;\n\n"
            << "py::module_ py_" << category << "(py::module_& py_module, const std::string /*module_name*/)\n{\n"
            << "    return py_module.def_submodule(\"" << category << "\");\n}\n";
        if (!out) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], path.c_str());
            return 1;
        }
    }
    return std::filesystem::exists(folder + "/nodes_downcaster.hpp") ? 0 : 1;
}
