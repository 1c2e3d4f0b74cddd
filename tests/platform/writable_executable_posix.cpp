#include "platform/writable_executable.h"

#include <fstream>
#include <sstream>
#include <string>

namespace krs::test {

bool anyWritableExecutableMemory()
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    bool read = false;
    while (std::getline(maps, line)) {
        read = true;
        std::istringstream fields(line);
        std::string range, permissions;
        fields >> range >> permissions;
        if (permissions.size() >= 3 && permissions[1] == 'w' && permissions[2] == 'x')
            return true;
    }
    // A list that could not be read proves nothing: say so.
    return !read;
}

}  // namespace krs::test
