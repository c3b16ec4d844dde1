#pragma once

// What the node library logs while a test runs, as one text of lines (the
// tests link the library's code, so its log is the process's).
#include <string>

#include "tests/support/logcapture.h"

inline void startNodeLog()
{
    LogCapture::instance().clear();
}

inline std::string nodeLog()
{
    std::string all;
    for (const std::string& line : LogCapture::instance().take())
        all += line + "\n";
    return all;
}
