#pragma once

#include <ios>
#include <memory>
#include <ostream>
#include <string>

namespace GableIO {

class FileOStream;

// Writes one file so that its name never shows a partial one. The bytes go
// into a temporary file in the target's folder, which commit() flushes,
// syncs, closes and only then renames over the target; a write that fails
// or is discarded (also by the destructor) leaves the target as it was.
//
// What the target already is decides how it is written:
// - a regular file, or nothing: through the temporary file (a replaced
//   file keeps its permission bits);
// - a symbolic link: the file it names, the same way (the link stays);
// - a folder: refused;
// - anything else (a character device such as /dev/null, a pipe): written
//   in place, never replaced.
class AtomicFileWriter {
public:
    explicit AtomicFileWriter(std::string const& path,
                              std::ios_base::openmode mode = std::ios_base::out | std::ios_base::binary);
    ~AtomicFileWriter();

    AtomicFileWriter(AtomicFileWriter const&) = delete;
    AtomicFileWriter& operator=(AtomicFileWriter const&) = delete;

    // False when nothing can be written (error() tells why).
    bool isOpen() const { return m_stream != nullptr; }
    // The stream to write into; only while isOpen().
    std::ostream& stream();
    // True when the target is written in place (a device, a pipe).
    bool inPlace() const { return m_inPlace; }

    // Completes the file under its name. False, with error() set and no
    // partial file left, when any step failed.
    bool commit();
    // Drops what was written (a temporary file is removed).
    void discard();

    std::string const& path() const { return m_path; }
    // Why the last step failed (the system's text for the error), empty
    // when nothing failed.
    std::string const& error() const { return m_error; }

    // The errno of the stream's last failed write, 0 when none failed.
    int lastStreamError() const;

    // Marks the writing as failed for a cause of the caller's (the data
    // could not be encoded); commit() then fails with that text.
    void fail(std::string const& cause);

private:
    void setError(int err);

    std::string m_path;       // as given
    std::string m_target;     // the file that ends up written
    std::string m_temporary;  // empty when writing in place
    std::string m_temporaryName; // its name within the folder
    std::string m_name;       // the target's name within the folder
    int m_folder = -1;        // the target's folder, open while writing
    std::unique_ptr<FileOStream> m_stream;
    int m_descriptor = -1;
    bool m_inPlace = false;
    std::string m_error;
};

} // namespace GableIO
