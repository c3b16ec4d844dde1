// Texts of scene documents and peers reach the value conversions, the colour
// reader, the string views and the text helpers. None may crash or hang, and
// the round trips that hold for every input are checked.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gabletypes/gablevalue.h"
#include "gabletypes/lyricpath.h"
#include "gabletypes/lyricstring.h"
#include "gabletypes/stringref.h"
#include "gabletypes/tricolor.h"
#include "platform/paths.h"

using namespace GableTypes;

namespace {

// Every list conversion of a text reads it as the classic-locale stream
// does, item by item (a faster reader of plain numbers included): the same
// items bit for bit, and the same success.
template <typename T>
void expectStreamReading(const std::string& text, const std::vector<T>& got, bool gotOk)
{
    bool ok = false;
    const std::vector<T> items = streamReadList<T>(text, &ok);
    if (ok != gotOk || items.size() != got.size() ||
        (!items.empty() && std::memcmp(items.data(), got.data(), items.size() * sizeof(T)) != 0))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
    std::string text(reinterpret_cast<char const*>(data), size);
    Value v(text);

    bool ok = false;
    std::vector<int> ints = v.toIntList(&ok);
    if (ok && Value(Value(ints).toString(nullptr, 3, "\n")).toIntList() != ints)
        std::abort();
    expectStreamReading(text, ints, ok);
    std::vector<unsigned int> uints = v.toUIntList(&ok);
    expectStreamReading(text, uints, ok);
    std::vector<unsigned long long> u64s = v.toUint64List(&ok);
    expectStreamReading(text, u64s, ok);
    std::vector<float> floats = v.toFloatList(&ok);
    expectStreamReading(text, floats, ok);
    std::vector<double> doubles = v.toDoubleList(&ok);
    expectStreamReading(text, doubles, ok);
    v.toBool(&ok);
    std::vector<char> bytes = v.toBinary(&ok);
    if (Value(Value(bytes).toString(nullptr, 0, "\n")).toBinary() != bytes)
        std::abort();
    v.toColor(&ok);
    v.toNumber<int>(&ok);
    v.toNumber<unsigned int>(&ok);
    v.toNumber<double>(&ok);
    v.toVec<float, 3>(&ok);
    Value(text).peekIntList(&ok);
    Value list(std::vector<float>{1.0f});
    list.append(Value(text));
    Value keep(std::vector<double>{1.0});
    keep.setValueKeepType(v);

    TriColor color = TriColor::fromString(text, &ok);
    TriColor::fromString(color.toString(), &ok);

    stringref ref(text);
    ref.split(' ', true);
    ref.split(':', false);
    ref.section(' ', 2);
    ref.trimmed();
    ref.toDouble();
    ref.toInteger<int>(10, &ok);
    ref.toInteger<unsigned short>(10, &ok);
    unsigned long long u = ref.toInteger<unsigned long long>(16, &ok);
    if (ok && u != std::strtoull(text.c_str(), nullptr, 16) && text.find('\0') == std::string::npos &&
        text.find_first_of("xX") == std::string::npos)
        std::abort();
    ref.replace("a", "bb");

    if (base64decode(base64encode(text)) != text)
        std::abort();
    base64decode(text);
    std::wstring wide = utf8_to_utf16(text);
    if (platform::isValidUtf8(text) && utf16_to_utf8(wide) != text)
        std::abort();
    std::string unit;
    toDoubleWithUnit(text, &unit);
    parseDoubleLength(text);
    toBool(text);
    split(text, ',');

    filename(text);
    suffix(text);
    isRelativePath(text);
    canonicalPath(text, {"/nonexistent-base"}, false);
    return 0;
}
