#pragma once

// A host application (a CAD program, a Python script calling
// locale.setlocale) may give the whole process a locale whose numbers take a
// decimal comma. Test machines install only the C locales, so the German one
// is compiled from the system's locale sources into a folder of this
// process's own under the tests' temporary folder.

#include <clocale>
#include <cstdlib>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace TestSupport {

// Switches the process's LC_NUMERIC to a decimal-comma locale; false, and the
// locale left as it was, when the locale cannot be made on this machine.
inline bool setCommaNumericLocale()
{
    static const std::string folder = [] {
        const char* base = std::getenv("GABLE_TEST_TMP");
        std::string parent = base && *base ? base : "/tmp";
        ::mkdir(parent.c_str(), 0700);
        std::string pattern = parent + "/locales-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            return std::string();
        // localedef reports warnings of the sources with a non-zero status:
        // whether the locale loads is what counts.
        const std::string command =
            "localedef -i de_DE -f UTF-8 '" + pattern + "/de_DE.UTF-8' >/dev/null 2>&1";
        (void)std::system(command.c_str());
        return pattern;
    }();
    if (folder.empty())
        return false;
    ::setenv("LOCPATH", folder.c_str(), 1);
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8"))
        return false;
    if (std::localeconv()->decimal_point[0] != ',') {
        std::setlocale(LC_NUMERIC, "C");
        return false;
    }
    return true;
}

// The decimal-comma numbers for a scope, the C locale's again after it.
class CommaNumericLocale
{
public:
    CommaNumericLocale() : m_active(setCommaNumericLocale()) {}
    ~CommaNumericLocale()
    {
        if (m_active)
            std::setlocale(LC_NUMERIC, "C");
    }
    CommaNumericLocale(const CommaNumericLocale&) = delete;
    CommaNumericLocale& operator=(const CommaNumericLocale&) = delete;
    bool active() const { return m_active; }

private:
    bool m_active;
};

} // namespace TestSupport
