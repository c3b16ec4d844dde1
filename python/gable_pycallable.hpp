#pragma once

// A Python callable stored in a C++ callback: every call, copy and
// destruction takes the interpreter lock (also on threads Python has never
// seen). An exception raised by the callable is reported through Python's
// hook for unraisable exceptions and never leaves the call.

#include <pybind11/pybind11.h>

#include <cstring>
#include <exception>
#include <string>
#include <utility>

namespace Gable
{
namespace py = pybind11;

// Texts handed to a Python callable. The engine's messages may quote bytes of
// a damaged document that are no UTF-8: they reach the callable with those
// bytes replaced, where a strict decoding would raise inside the call and the
// message would never arrive. A null text is None.
inline py::object callbackText(const char* text, size_t size)
{
    PyObject* decoded = PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(size), "replace");
    if (!decoded)
        throw py::error_already_set();
    return py::reinterpret_steal<py::object>(decoded);
}
inline py::object callbackArgument(const char* text)
{
    return text ? callbackText(text, std::strlen(text)) : py::none();
}
inline py::object callbackArgument(const std::string& text) { return callbackText(text.data(), text.size()); }
template <typename T>
T&& callbackArgument(T&& value)
{
    return std::forward<T>(value);
}

class PyCallable
{
public:
    explicit PyCallable(py::object function) : m_function(std::move(function)) {}
    PyCallable(const PyCallable& other)
    {
        py::gil_scoped_acquire gil;
        m_function = other.m_function;
    }
    PyCallable& operator=(const PyCallable&) = delete;
    ~PyCallable()
    {
        if (!Py_IsInitialized()) {
            // The interpreter is gone: its objects cannot be touched any more.
            m_function.release();
            return;
        }
        py::gil_scoped_acquire gil;
        m_function = py::object();
    }

    template <typename... Args>
    void operator()(Args&&... args) const
    {
        if (!Py_IsInitialized())
            return;
        py::gil_scoped_acquire gil;
        try {
            m_function(callbackArgument(std::forward<Args>(args))...);
        } catch (py::error_already_set& e) {
            e.discard_as_unraisable(m_function);
        } catch (const std::exception& e) {
            PyErr_SetString(PyExc_RuntimeError, e.what());
            PyErr_WriteUnraisable(m_function.ptr());
        }
    }

private:
    py::object m_function;
};

// The callable of a Python argument: None gives an empty function, any other
// callable is wrapped; a non-callable is refused with TypeError.
template <typename Function>
Function wrapCallable(const py::object& object)
{
    if (object.is_none())
        return Function();
    if (!PyCallable_Check(object.ptr()))
        throw py::type_error("the callback must be callable or None");
    return Function(PyCallable(object));
}

} // namespace Gable
