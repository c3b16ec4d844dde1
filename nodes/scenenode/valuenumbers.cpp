/*
 * Converts between parameter values and plain floats: fixed-length number lists, uv scales, and
 * two-column tables in both directions. The readers report failure by returning false and throw
 * nothing of their own. The uv scale and pair readers collect into a local first and touch the
 * caller's data only on success; the general reader can leave a partly filled array when a text
 * ends early.
 */
#include "nodes/scenenode/valuenumbers.h"
#include "platform/numeric.h"

#include <cstdlib>
#include <vector>

namespace ValueNumbers {

bool read(const GableTypes::Value& v, float* out, int count, bool integerLists)
{
    // Each conversion starts where the last one stopped. No progress means no number was found: "1
    // 2" with count 3 fails at i = 2, after out[0] and out[1] were written.
    if (v.type() == GableTypes::Value::String) {
        const std::string text = v.toString();
        const char* p = text.c_str();
        for (int i = 0; i < count; ++i) {
            char* end = nullptr;
            const double d = platform::strtodC(p, &end);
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
        // The length is compared before anything is stored, so a list of the wrong length leaves
        // out untouched.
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
    // A failed read may have filled part of s, which is why it does not write to out directly. The
    // single number is tried next: 2 gives (2, 2, 2) or (2, 2, 1).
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

bool readPairs(const GableTypes::Value& v, const char* first, const char* second,
               const std::function<bool(float, float)>& accept, std::vector<std::pair<float, float>>* rows)
{
    if (v.type() != GableTypes::Value::TableList)
        return false;
    bool ok = false;
    const GableTypes::Value::TablePtr table = v.toTableList(&ok);
    if (!table || !ok)
        return false;
    // Rows gather here and move to the caller only after the last one is accepted, so a refusal in
    // a late row discards the earlier ones too.
    std::vector<std::pair<float, float>> read;
    read.reserve(static_cast<size_t>(table->numRows()));
    for (uint64_t row = 0; row < table->numRows(); ++row) {
        bool firstOk = false, secondOk = false;
        const float a = table->value(first, row).toNumber<float>(&firstOk, 0.f);
        const float b = table->value(second, row).toNumber<float>(&secondOk, 0.f);
        if (!firstOk || !secondOk || !accept(a, b))
            return false;
        read.emplace_back(a, b);
    }
    *rows = std::move(read);
    return true;
}

GableTypes::Value::Table pairTable(const char* first, const char* second,
                                   const std::vector<std::pair<float, float>>& rows)
{
    GableTypes::Value::Table table{first, second};
    // The rows must exist before the cells are set. Columns are addressed by position, 0 for first
    // and 1 for second.
    table.resizeRows(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        table.set(0u, i, GableTypes::Value(rows[i].first));
        table.set(1u, i, GableTypes::Value(rows[i].second));
    }
    return table;
}

} // namespace ValueNumbers
