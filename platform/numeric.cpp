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
    locale_t c = cLocale();
    locale_t previous = c ? uselocale(c) : static_cast<locale_t>(0);
    int n = std::snprintf(buf, sizeof buf, "%g", value);
    if (c)
        uselocale(previous);
    return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

} // namespace platform
