/*
 * Passes each character written to a stream to a callback: the buffer has no storage, so overflow
 * runs for every one.
 */
#include "common/statictables.h"

CallbackOStream::StreamBuf::StreamBuf(void* user, Callback callback)
    : m_user(user)
    , m_callback(callback)
{
}

CallbackOStream::StreamBuf::~StreamBuf() = default;

CallbackOStream::StreamBuf::int_type CallbackOStream::StreamBuf::overflow(int_type c)
{
    if (traits_type::eq_int_type(c, traits_type::eof()) || c < 0 || c > 255 || !m_callback)
        return traits_type::eof();
    if (m_callback(m_user, static_cast<char>(c)))
        return c;
    return traits_type::eof();
}

CallbackOStream::CallbackOStream(void* user, Callback callback)
    : std::ostream(nullptr)
    , m_buf(user, callback)
{
    // The base is built before m_buf, so it starts without a buffer; setting one here also clears
    // the error state that left.
    rdbuf(&m_buf);
}

CallbackOStream::~CallbackOStream() = default;

// The name argument is not kept: data sets name themselves when loaded.
AbstractWeatherData::AbstractWeatherData(const std::string& /*name*/) {}

AbstractWeatherData::~AbstractWeatherData() = default;
