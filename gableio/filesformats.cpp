/*
 * Keeps one process-wide table of file name extensions per file type, filled by registration in
 * lower case and queried by exact match; one mutex guards the creation of the single instance and
 * another guards the table.
 */
#include "gableio/filesformats.h"

namespace GableIO {

SupportedFormats* SupportedFormats::m_instance = nullptr;
std::mutex SupportedFormats::m_mutex;

SupportedFormats* SupportedFormats::instance()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (!m_instance)
        m_instance = new SupportedFormats();
    return m_instance;
}

void SupportedFormats::registerFormat(FileType type, std::string const& extension)
{
    std::string lower = extension;
    // Folds only ASCII letters, whatever the locale: "PNG" is stored as "png", other bytes stay as
    // they are.
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    std::lock_guard<std::mutex> guard(m_lock);
    m_formats[type].insert(std::move(lower));
}

void SupportedFormats::registerFormats(FileType type, std::list<std::string> const& extensions)
{
    // The lock is taken anew for each extension, so other threads can see a half-registered list.
    for (std::string const& extension : extensions)
        registerFormat(type, extension);
}

bool SupportedFormats::isFormatSupported(FileType type, std::string const& extension) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_formats.find(type);
    return it != m_formats.end() && it->second.count(extension) != 0;
}

std::list<std::string> SupportedFormats::getSupportedFormats(FileType type) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_formats.find(type);
    if (it == m_formats.end())
        return {};
    return std::list<std::string>(it->second.begin(), it->second.end());
}

} // namespace GableIO
