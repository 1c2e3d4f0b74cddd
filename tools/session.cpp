#include "session.h"

#include "errors.h"
#include "plugins.h"

#include <cstdio>

namespace krs::tool {

void report(const std::string& message) { std::fprintf(stderr, "krs: %s\n", message.c_str()); }

Session::Session(const CommonOptions& options)
{
    if (!m_library.ok()) {
        report("the library did not start: " + describeResult(m_library.result()));
        return;
    }
    // A plug-in that does not start is reported; the work may not need it.
    for (const std::string& problem : startPlugins(KRSGetInstanceW(), options))
        report(problem);
    m_ok = true;
}

}  // namespace krs::tool
