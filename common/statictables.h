#pragma once

#include <array>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

/// The decimal form of `value`, padded on the left with "0" up to `width`
/// characters (never cut; a minus sign comes after the padding, as a
/// standard stream writes it).
template <typename T>
std::string numToStr(T value, int width)
{
    std::ostringstream out;
    out.width(width);
    out.fill('0');
    out << value;
    return out.str();
}

/// A readable memory size: the byte count divided by 1024 while it is above
/// 16384, with the unit reached ("16385" bytes gives "16 kB").
template <typename T>
struct to_memstr {
    static constexpr std::array<const char*, 5> units{"B", "kB", "MB", "GB", "TB"};

    explicit to_memstr(T bytes)
    {
        T value = bytes;
        std::size_t unit = 0;
        while (value > T(16384) && unit < units.size() - 1) {
            value /= T(1024);
            ++unit;
        }
        text = std::to_string(value) + " " + units[unit];
    }

    operator std::string() const { return text; }
    const std::string& str() const { return text; }

    std::string text;
};

template <typename T>
std::ostream& operator<<(std::ostream& out, const to_memstr<T>& size)
{
    return out << size.text;
}

/// An output stream that hands every written byte, unbuffered and in order,
/// to a callback. A callback that returns false refuses the byte; the stream
/// then fails and passes nothing more.
class CallbackOStream : public std::ostream {
public:
    using Callback = bool (*)(void* user, char c);

    class StreamBuf : public std::streambuf {
    public:
        StreamBuf(void* user, Callback callback);
        ~StreamBuf() override;

    protected:
        int_type overflow(int_type c) override;

    private:
        void* m_user;
        Callback m_callback;
    };

    CallbackOStream(void* user, Callback callback);
    ~CallbackOStream() override;

private:
    StreamBuf m_buf;
};

/// Base of weather data sets. Nothing derives from it yet.
class AbstractWeatherData {
public:
    explicit AbstractWeatherData(const std::string& name);
    virtual ~AbstractWeatherData();

    virtual bool load() = 0;
    virtual std::size_t count() const = 0;

protected:
    std::string m_name;
    std::vector<std::vector<double>> m_values;
};
