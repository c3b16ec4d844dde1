#pragma once

// Honest conversions of Python numbers for the node side of lyric.gable: an
// integer argument of any size that is checked against the range it is
// stored in (OverflowError when it does not fit, rather than a silent wrap
// or "no matching signature"), and finite reals.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace GableNode
{

// A Python int (or any object with __index__; never a float) before it is
// narrowed: its value when it fits in 64 bits, else the side it overflows.
struct PyInteger
{
    long long value = 0;
    int overflow = 0; // -1: below the signed 64-bit range, +1: above it
    // Above the signed range: the value when it fits in 64 bits unsigned.
    bool fitsUnsigned = false;
    unsigned long long unsignedValue = 0;
};

// The value as a signed 32-bit integer; OverflowError naming the method
// otherwise.
inline int32_t toInt32(const PyInteger& v, const char* method)
{
    if (v.overflow != 0 || v.value < std::numeric_limits<int32_t>::min() ||
        v.value > std::numeric_limits<int32_t>::max())
        throw std::overflow_error(std::string(method) + ": the integer does not fit in 32 bits (" +
                                  std::to_string(std::numeric_limits<int32_t>::min()) + " to " +
                                  std::to_string(std::numeric_limits<int32_t>::max()) + ")");
    return static_cast<int32_t>(v.value);
}

// The value as an unsigned 64-bit integer; OverflowError otherwise.
inline uint64_t toUint64(const PyInteger& v, const char* method)
{
    if (v.overflow == 0 && v.value >= 0)
        return static_cast<uint64_t>(v.value);
    if (v.overflow > 0 && v.fitsUnsigned)
        return v.unsignedValue;
    throw std::overflow_error(std::string(method) + ": the integer does not fit in 64 bits without sign");
}

// A real that must be a number within a range: NaN and infinities raise
// ValueError naming the method and the argument.
inline double finiteReal(double v, const char* method, const char* argument)
{
    if (!std::isfinite(v))
        throw pybind11::value_error(std::string(method) + ": " + argument + " must be a finite number, not " +
                                    (std::isnan(v) ? std::string("nan") : std::string(v > 0 ? "inf" : "-inf")));
    return v;
}

// The elements of an integer index array (triangles, material indices, raw
// int32 data) as int32: any array-like of integers, or of reals that are
// whole numbers, whose values fit; OverflowError for values that do not
// fit, ValueError for reals that are not whole numbers.
pybind11::array_t<int32_t, pybind11::array::c_style | pybind11::array::forcecast> exactInt32Array(const pybind11::handle& source,
                                                                     const char* method, const char* argument);

// A file or folder name: a str, bytes or any os.PathLike (pathlib.Path),
// as UTF-8 text (bytes as they are).
struct FilePath
{
    std::string text;
    const char* c_str() const { return text.c_str(); }
};

} // namespace GableNode

namespace pybind11
{
namespace detail
{
template <>
struct type_caster<GableNode::FilePath>
{
    PYBIND11_TYPE_CASTER(GableNode::FilePath, const_name("Union[str, os.PathLike]"));

    bool load(handle src, bool /*convert*/)
    {
        if (!src || src.is_none())
            return false;
        if (!PyUnicode_Check(src.ptr()) && !PyBytes_Check(src.ptr()) && !hasattr(src, "__fspath__"))
            return false;
        object path = reinterpret_steal<object>(PyOS_FSPath(src.ptr()));
        if (!path) {
            PyErr_Clear();
            return false;
        }
        if (PyBytes_Check(path.ptr())) {
            value.text.assign(PyBytes_AS_STRING(path.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(path.ptr())));
            return refuseNulByte();
        }
        Py_ssize_t size = 0;
        const char* text = PyUnicode_AsUTF8AndSize(path.ptr(), &size);
        if (!text) {
            PyErr_Clear();
            return false;
        }
        value.text.assign(text, static_cast<size_t>(size));
        return refuseNulByte();
    }

    // The engine takes names as C texts, which end at a zero byte: a name
    // holding one would name another file (the part before it), as Python's
    // own file functions refuse it.
    bool refuseNulByte() const
    {
        if (value.text.find('\0') != std::string::npos)
            throw value_error("embedded null byte in the file name '" +
                              value.text.substr(0, value.text.find('\0')) + "\\x00...'");
        return true;
    }

    static handle cast(const GableNode::FilePath& v, return_value_policy, handle)
    {
        return PyUnicode_DecodeUTF8(v.text.data(), static_cast<Py_ssize_t>(v.text.size()), "surrogateescape");
    }
};

template <>
struct type_caster<GableNode::PyInteger>
{
    PYBIND11_TYPE_CASTER(GableNode::PyInteger, const_name("int"));

    bool load(handle src, bool /*convert*/)
    {
        if (!src || PyFloat_Check(src.ptr()))
            return false;
        object index = reinterpret_steal<object>(PyNumber_Index(src.ptr()));
        if (!index) {
            PyErr_Clear();
            return false;
        }
        int overflow = 0;
        value = GableNode::PyInteger{};
        value.value = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
        value.overflow = overflow;
        if (overflow > 0) {
            value.unsignedValue = PyLong_AsUnsignedLongLong(index.ptr());
            value.fitsUnsigned = !PyErr_Occurred();
            PyErr_Clear();
        }
        return true;
    }

    static handle cast(const GableNode::PyInteger& v, return_value_policy, handle)
    {
        return PyLong_FromLongLong(v.value);
    }
};
} // namespace detail
} // namespace pybind11
