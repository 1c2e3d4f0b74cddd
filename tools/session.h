#pragma once

#include "cli.h"
#include "commands.h"

#include <memory>
#include <string>

namespace krs::tool {

// The library with the plug-ins started, for one processing command. When
// it cannot start, ok() is false and the cause has been reported.
class Session {
public:
    explicit Session(const CommonOptions& options);
    bool ok() const { return m_ok; }

private:
    Library m_library;
    bool m_ok = false;
};

// Prints "krs: message" on standard error.
void report(const std::string& message);

}  // namespace krs::tool
