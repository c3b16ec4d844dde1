#pragma once

// Binding functions of the module lyric.gable and the helpers they share.

#include "gable_wrappers.hpp"
#include "py_values.hpp"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <string>
#include <vector>

namespace Gable
{
namespace py = pybind11;

// The package that holds the module; docstrings name members under it.
inline const std::string packageName = "lyric";

// A wrapper argument given as a Python object: None raises RuntimeError (as
// for any reference argument), another type TypeError; the engine is not called.
template <typename W>
W& requiredArg(const py::object& object, const char* method)
{
    if (object.is_none())
        throw std::runtime_error("");
    if (!py::isinstance<W>(object))
        throw py::type_error(std::string(method) + ": incompatible argument of type " +
                             std::string(py::str(py::type::handle_of(object).attr("__name__"))));
    return object.cast<W&>();
}

// Registers the Python handle base class over CHandler<T>.
template <typename T>
py::class_<CHandler<T>, std::shared_ptr<CHandler<T>>> bindHandle(py::module_& m, const char* name)
{
    py::class_<CHandler<T>, std::shared_ptr<CHandler<T>>> base(m, name);
    base.def(
            "isIdentical",
            [name](const CHandler<T>& self, const py::object& other) {
                return self.isIdentical(requiredArg<CHandler<T>>(other, name));
            },
            "Does this handler use the same C pointer ")
        .def("isValid", &CHandler<T>::isValid, "Does this handler uses a valid C pointer");
    return base;
}

// A float32 numpy array over `values` (moved, not copied), C-contiguous with
// the given shape; a capsule owns the values and frees them with the array.
inline py::array_t<float> vectorToNumpy(std::vector<float>&& values, const std::vector<py::ssize_t>& shape)
{
    auto* owned = new std::vector<float>(std::move(values));
    py::capsule owner(owned, [](void* p) { delete static_cast<std::vector<float>*>(p); });
    std::vector<py::ssize_t> strides(shape.size());
    py::ssize_t step = static_cast<py::ssize_t>(sizeof(float));
    for (size_t i = shape.size(); i-- > 0;) {
        strides[i] = step;
        step *= shape[i];
    }
    return py::array_t<float>(shape, strides, owned->data(), owner);
}

// The bytes of an optional text or bytes argument, refusing a size beyond
// them: the engine must never read past the Python object.
inline const char* checkedBytes(const std::optional<std::string>& data, uint64_t size, const char* method)
{
    const uint64_t available = data ? data->size() : 0;
    if (size > available)
        throw py::value_error(std::string(method) + ": size " + std::to_string(size) +
                              " is larger than the data (" + std::to_string(available) + " bytes)");
    return data ? data->data() : nullptr;
}

// A text handed to the engine as a C text, which ends at a zero byte: one
// that holds a zero byte would reach it cut short (a parameter set to
// another value than given), so it is refused with ValueError.
inline const char* cText(const std::string& text, const char* method, const char* argument)
{
    if (text.find('\0') != std::string::npos)
        throw py::value_error(std::string(method) + ": " + argument + " holds a null byte (\"" +
                              text.substr(0, text.find('\0')) + "\\x00...\"); the engine would read \"" +
                              text.substr(0, text.find('\0')) + "\"");
    return text.c_str();
}

// The call guard of a method whose engine call may take long: the
// interpreter lock is given up during the call (engine threads may be
// waiting for it), and what the call logged has reached the message
// callback before the method returns, so that a failure's answer never
// overtakes the message that explains it.
class UnlockedUntilHeard
{
public:
    UnlockedUntilHeard() = default;
    UnlockedUntilHeard(const UnlockedUntilHeard&) = delete;
    UnlockedUntilHeard& operator=(const UnlockedUntilHeard&) = delete;
    // Runs before the lock is taken again.
    ~UnlockedUntilHeard() { catchUpMessages(); }

private:
    InterpreterUnlocked m_release;
};

// Uses of a result from several Python threads. Calls that hold the
// interpreter lock are serialised by it; a call that gives it up while the
// engine works on the result (a file write, a filter) is counted on the
// result, and the calls that would conflict with it wait until it has ended:
// a reader waits for an unlocked writer, a writer for every unlocked use.
// Both run with the interpreter lock held and give it up while they wait.
inline void waitForUnlockedUses(const GableRaw& raw, bool writes)
{
    const auto clear = [&] { return !raw.unlockedWriter && (!writes || raw.unlockedReaders == 0); };
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(raw.useMutex);
            if (clear())
                return;
        }
        // The use's mutex is let go before the interpreter lock is taken
        // again: a use that ends takes it while holding the other.
        InterpreterUnlocked release;
        std::unique_lock<std::mutex> lock(raw.useMutex);
        raw.useEnded.wait(lock, clear);
    }
}

// One use of a result without the interpreter lock, from its construction
// (with the lock held, after the conflicting uses have ended) to its end.
class UnlockedUse
{
public:
    UnlockedUse(const GableRaw& raw, bool writes) : m_raw(raw), m_writes(writes)
    {
        waitForUnlockedUses(raw, writes);
        std::lock_guard<std::mutex> lock(raw.useMutex);
        if (writes)
            raw.unlockedWriter = true;
        else
            ++raw.unlockedReaders;
    }
    UnlockedUse(const UnlockedUse&) = delete;
    UnlockedUse& operator=(const UnlockedUse&) = delete;
    ~UnlockedUse()
    {
        std::lock_guard<std::mutex> lock(m_raw.useMutex);
        if (m_writes)
            m_raw.unlockedWriter = false;
        else
            --m_raw.unlockedReaders;
        m_raw.useEnded.notify_all();
    }

private:
    const GableRaw& m_raw;
    bool m_writes;
};

void py_global(py::module_& m, const std::string& package);
void py_raw(py::module_& m, const std::string& package);
void py_renderer(py::module_& m, const std::string& package);

} // namespace Gable
