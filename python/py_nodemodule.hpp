#pragma once

// Registration of the node side of lyric.gable, called by the module's
// start-up in this order: py_node before the engine starts, then (after the
// node library's registry is filled) py_nodeclasses, the geometries and
// instances, and py_scene.

#include <pybind11/pybind11.h>

#include <string>

namespace GableNode
{
// CNodeHandler and Node into the submodule nodes.
void py_node(pybind11::module_& nodes, const std::string& package);
// The category submodules of nodes with their node classes and docstrings.
void py_nodeclasses(pybind11::module_& nodes);
// CSceneHandler and Scene into nodes, and Renderer.start(scene) of the module.
void py_scene(pybind11::module_& nodes, pybind11::module_& gable);
} // namespace GableNode
