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

    // The callable, for the collector of reference cycles.
    PyObject* object() const { return m_function.ptr(); }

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

// A script's callbacks often hold what holds their renderer or server (a
// bound method of the object that keeps it, a closure over it): a reference
// cycle through the engine's side, which the collector of reference cycles
// finds only when it is shown the callables. visitSlot shows it the Python
// callable of one callback slot.
template <typename Slot>
int visitSlot(const Slot& slot, visitproc visit, void* arg)
{
    return slot.visit([&](const auto& function) {
        const PyCallable* callable = function.template target<PyCallable>();
        return callable && callable->object() ? visit(callable->object(), arg) : 0;
    });
}

// The C++ object of a Python object of a bound class; null while it is not
// constructed (the collector may look at it before or after).
template <typename T>
T* constructedValue(PyObject* self)
{
    auto* instance = reinterpret_cast<py::detail::instance*>(self);
    const py::detail::value_and_holder vh = instance->get_value_and_holder();
    return vh.holder_constructed() ? vh.template value_ptr<T>() : nullptr;
}

// The type setup (py::custom_type_setup) of a bound class T whose callback
// slots `visitAll(const T&, visit, arg)` shows to the collector and
// `clearAll(T&)` empties, which frees such a cycle: the object's release
// then stops what it runs.
template <typename T, int (*visitAll)(const T&, visitproc, void*), void (*clearAll)(T&)>
void collectableCallbacks(PyHeapTypeObject* heapType)
{
    PyTypeObject* type = &heapType->ht_type;
    type->tp_flags |= Py_TPFLAGS_HAVE_GC;
    // The object leaves the collector before it is destroyed: the release of
    // its engine object gives up the interpreter lock, and a collection run
    // meanwhile by another thread would otherwise find it, unreferenced, and
    // destroy it a second time.
    type->tp_dealloc = [](PyObject* self) {
        PyObject_GC_UnTrack(self);
        py::detail::pybind11_object_dealloc(self);
    };
    type->tp_traverse = [](PyObject* self, visitproc visit, void* arg) {
        Py_VISIT(Py_TYPE(self));
        const T* value = constructedValue<T>(self);
        return value ? visitAll(*value, visit, arg) : 0;
    };
    type->tp_clear = [](PyObject* self) {
        if (T* value = constructedValue<T>(self))
            clearAll(*value);
        return 0;
    };
}

} // namespace Gable
