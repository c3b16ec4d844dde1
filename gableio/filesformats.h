#pragma once

#include <list>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace GableIO {

enum class FileType : int {
    Scene = 0, // scene documents and other files a scene can be read from
    Image = 1, // image files
};

// The process-wide list of file name extensions the engine can open, per
// kind of file. Extensions are stored in lower case, without a dot. Every
// operation is guarded, so lookups may run while another thread registers.
class SupportedFormats {
public:
    static SupportedFormats* instance();

    void registerFormat(FileType type, std::string const& extension);
    void registerFormats(FileType type, std::list<std::string> const& extensions);
    // Compares byte for byte: ask with the lower-case name without a dot.
    bool isFormatSupported(FileType type, std::string const& extension) const;
    // In ascending byte order.
    std::list<std::string> getSupportedFormats(FileType type) const;

private:
    SupportedFormats() = default;
    SupportedFormats(SupportedFormats const&) = delete;
    SupportedFormats& operator=(SupportedFormats const&) = delete;

    std::map<FileType, std::set<std::string>> m_formats;
    mutable std::mutex m_lock;

    static SupportedFormats* m_instance;
    static std::mutex m_mutex;
};

} // namespace GableIO
