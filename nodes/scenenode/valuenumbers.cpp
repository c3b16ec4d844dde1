#include "nodes/scenenode/valuenumbers.h"

#include <cstdlib>
#include <vector>

namespace ValueNumbers {

bool read(const GableTypes::Value& v, float* out, int count, bool integerLists)
{
    if (v.type() == GableTypes::Value::String) {
        const std::string text = v.toString();
        const char* p = text.c_str();
        for (int i = 0; i < count; ++i) {
            char* end = nullptr;
            const double d = std::strtod(p, &end);
            if (end == p)
                return false;
            out[i] = static_cast<float>(d);
            p = end;
        }
        return true;
    }
    if ((integerLists && v.type() == GableTypes::Value::Int32List) || v.type() == GableTypes::Value::FloatList ||
        v.type() == GableTypes::Value::DoubleList) {
        const std::vector<double> list = v.toDoubleList();
        if (list.size() != static_cast<size_t>(count))
            return false;
        for (int i = 0; i < count; ++i)
            out[i] = static_cast<float>(list[static_cast<size_t>(i)]);
        return true;
    }
    return false;
}

bool readUvScale(const GableTypes::Value& v, float* out, bool singleScalesAll)
{
    float s[3];
    if (read(v, s, 3)) {
        out[0] = s[0];
        out[1] = s[1];
        out[2] = s[2];
        return true;
    }
    bool ok = false;
    const float one = v.toNumber<float>(&ok, 0.f);
    if (!ok)
        return false;
    out[0] = out[1] = one;
    out[2] = singleScalesAll ? one : 1.f;
    return true;
}

} // namespace ValueNumbers
