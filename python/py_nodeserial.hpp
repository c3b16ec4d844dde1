#pragma once

// Scene documents of single objects (a node, a geometry, an instance) handed
// to Python: as text, or written into a Python file-like object.

#include <pybind11/pybind11.h>

#include <cstdint>
#include <functional>
#include <string>

namespace GableNode
{
namespace py = pybind11;

// The bytes of a document array made by the node library, freed afterwards:
// `size` bytes when it is not zero (binary documents hold zero bytes), else
// the zero-terminated text. A null array throws std::logic_error.
std::string takeDocument(char* array, int32_t size);

// Whether a file-like object takes bytes: a BytesIO, or a file whose mode
// holds a "b". An object without "write" and "flush" raises a TypeError that
// names `call` (the Python method, as in "Node::dump").
bool fileTakesBytes(const py::object& file, const char* call);

// Writes a document into a file-like object (it must have "write" and
// "flush"): binary when the object is a BytesIO or its mode holds a "b",
// XML text otherwise. The document goes where the object stands, as any
// write does (nothing is sought: pipes take it, and earlier output stays).
// `serialize` makes the document (its argument: binary).
void writeDocument(const py::object& file, const std::function<std::string(bool binary)>& serialize);

} // namespace GableNode
