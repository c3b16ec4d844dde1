/*
 * Converts numbers to and from text under one shared "C" locale object, made on first use; where
 * that object cannot be made, the current locale applies instead.
 */
#include "platform/numeric.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>

#include <locale.h>

namespace platform {

namespace {

locale_t cLocale()
{
    static locale_t const locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return locale;
}

} // namespace

double strtodC(char const* text, char** end)
{
    locale_t c = cLocale();
    return c ? strtod_l(text, end, c) : std::strtod(text, end);
}

float strtofC(char const* text, char** end)
{
    locale_t c = cLocale();
    return c ? strtof_l(text, end, c) : std::strtof(text, end);
}

std::string formatG(double value)
{
    char buf[64];
    CNumericScope cNumbers;
    int n = std::snprintf(buf, sizeof buf, "%g", value);
    // The longest %g text, such as -1.23457e-308, has 13 characters, so n stays within buf.
    return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

CNumericScope::CNumericScope()
{
    if (locale_t c = cLocale())
        m_previous = uselocale(c);
}

CNumericScope::~CNumericScope()
{
    // Null means the constructor switched nothing, so there is no locale to put back.
    if (m_previous)
        uselocale(static_cast<locale_t>(m_previous));
}

} // namespace platform
