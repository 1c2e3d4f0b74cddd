#include <krs/platform/module.h>

#include "posix/module_internal.h"
#include "posix/native_path.h"
#include "posix/oserror.h"

#include <krs/platform/error.h>
#include <krs/platform/text.h>

#include <charconv>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <unordered_map>
#include <vector>

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

// Module handles are the dynamic loader's handles. The layer's handles are
// checked, never followed, but the loader would follow a stale one into freed
// memory. So every handle the layer meets is remembered with the name the
// loader knows its module by, and checked before use: it is live while
// opening that name without loading still gives the same handle. The check
// costs one lookup in the loader; modules are looked up when they are
// started, not per packet.
//
// A host may load a plug-in module with the loader itself and start it with
// the loader's handle, which the layer has never seen. Such a handle is taken
// when it is one of the loader's loaded objects: on this system the handle is
// the object's link_map, so it is compared with the entries of the loader's
// list of objects, pointer to pointer, and nothing is read through the
// handle itself until it has been found there.

namespace krs::platform {

namespace {

using posix::canonicalPath;
using posix::nativePath;

std::mutex g_handlesLock;
std::unordered_map<void*, std::string>& knownHandles()
{
    static auto* handles = new std::unordered_map<void*, std::string>;  // outlives static destructors
    return *handles;
}

// The program's own handle; the loader counts no use of it that matters, as
// the program is never unloaded.
void* programHandle()
{
    static void* const handle = [] {
        void* h = dlopen(nullptr, RTLD_LAZY);
        if (h)
            dlclose(h);
        return h;
    }();
    return handle;
}

link_map* linkMapOf(void* handle)
{
    link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0)
        return nullptr;
    return map;
}

ModuleHandle remember(void* handle)
{
    if (handle != programHandle()) {
        const link_map* map = linkMapOf(handle);
        std::string name = map && map->l_name ? map->l_name : "";
        std::lock_guard lock(g_handlesLock);
        knownHandles()[handle] = std::move(name);
    }
    return static_cast<ModuleHandle>(handle);
}

// The name of the loader's object whose handle this is, or nothing when it
// is none of them. The handle is only compared with the entries of the
// loader's list, never read. The list is walked inside the loader's own
// iteration of its objects, during which it holds the list still, so that no
// entry is unloaded while it is compared or its name copied. Only the
// objects of the default namespace are walked: a module loaded into a
// namespace of its own (dlmopen) is not taken.
std::optional<std::string> loadedObjectName(const void* handle)
{
    link_map* const first = linkMapOf(programHandle());
    if (!first || !handle)
        return std::nullopt;
    struct Walk {
        link_map* first;
        const void* wanted;
        std::optional<std::string> name;
    } walk{first, handle, std::nullopt};
    dl_iterate_phdr(
        [](dl_phdr_info*, size_t, void* context) {
            auto* walk = static_cast<Walk*>(context);
            for (const link_map* map = walk->first; map; map = map->l_next) {
                if (map != walk->wanted)
                    continue;
                walk->name.emplace(map->l_name ? map->l_name : "");
                break;
            }
            return 1;  // one walk of the list is all it takes
        },
        &walk);
    if (walk.name && walk.name->empty())
        return std::nullopt;  // the program, which has no name to probe by
    return walk.name;
}

// The loader handle behind a module, checked and held for the time of one
// call: it is live while opening the name it was loaded under, without
// loading, still gives the same handle. The probe's own reference keeps the
// module loaded until the call is done, so another thread's release cannot
// unload it between the check and the use.
class LiveHandle {
public:
    explicit LiveHandle(ModuleHandle module)
    {
        void* const handle = module;
        if (!handle || handle == programHandle()) {
            m_handle = programHandle();
            return;
        }
        std::optional<std::string> known;
        {
            std::lock_guard lock(g_handlesLock);
            const auto found = knownHandles().find(handle);
            if (found != knownHandles().end())
                known = found->second;
        }
        if (known && probe(handle, *known))
            return;
        // A remembered module that has been unloaded since may have left its
        // handle to another module the loader has loaded meanwhile (the
        // loader reuses the memory), which the loader's list tells.
        const std::optional<std::string> loaded = loadedObjectName(handle);
        if (!loaded || !probe(handle, *loaded)) {
            if (known) {
                std::lock_guard lock(g_handlesLock);
                const auto found = knownHandles().find(handle);
                if (found != knownHandles().end() && found->second == *known)
                    knownHandles().erase(found);
            }
            return;
        }
        std::lock_guard lock(g_handlesLock);
        knownHandles()[handle] = *loaded;
    }
    ~LiveHandle()
    {
        if (m_probe)
            dlclose(m_probe);
    }
    LiveHandle(const LiveHandle&) = delete;
    LiveHandle& operator=(const LiveHandle&) = delete;

    // Null when the handle names no module that is loaded.
    void* get() const { return m_handle; }

private:
    // The loader compares the names of loaded modules before it searches any
    // folder, so this finds the module by the name it was loaded under even
    // when that name is relative and the current folder has changed.
    bool probe(void* handle, const std::string& name)
    {
        if (m_probe)
            dlclose(m_probe);
        m_probe = name.empty() ? nullptr : dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD);
        if (m_probe != handle)
            return false;
        m_handle = handle;
        return true;
    }

    void* m_handle = nullptr;
    void* m_probe = nullptr;
};

// The file mapped at address, as the kernel names it: absolute, whatever name
// the module was loaded under.
std::optional<std::string> mappedFileName(const void* address)
{
    const auto where = reinterpret_cast<uintptr_t>(address);
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        // start-end perms offset device inode path
        const char* const begin = line.data();
        const char* const end = begin + line.size();
        uintptr_t low = 0;
        uintptr_t high = 0;
        auto parsed = std::from_chars(begin, end, low, 16);
        if (parsed.ec != std::errc() || parsed.ptr == end || *parsed.ptr != '-')
            continue;
        parsed = std::from_chars(parsed.ptr + 1, end, high, 16);
        if (parsed.ec != std::errc() || where < low || where >= high)
            continue;
        std::istringstream fields(std::string(parsed.ptr, end));
        std::string perms, offset, device, inode, file;
        fields >> perms >> offset >> device >> inode;
        std::getline(fields >> std::ws, file);
        if (file.empty() || file[0] != '/')
            return std::nullopt;
        return canonicalPath(file);  // fails for " (deleted)" files, as it should
    }
    return std::nullopt;
}

// A loaded module whose file name (without folder) is name: Windows finds a
// module by its bare name, where the loader knows only full names and
// sonames.
void* loadedByBaseName(const std::string& name)
{
    struct Search {
        const std::string* name;
        std::string found;
    } search{&name, {}};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* context) {
            auto* search = static_cast<Search*>(context);
            const std::string_view full = info->dlpi_name ? info->dlpi_name : "";
            const size_t slash = full.rfind('/');
            if (slash == std::string_view::npos || full.substr(slash + 1) != *search->name)
                return 0;
            search->found.assign(full);
            return 1;
        },
        &search);
    if (search.found.empty())
        return nullptr;
    return dlopen(search.found.c_str(), RTLD_LAZY | RTLD_NOLOAD);
}

}  // namespace

namespace posix {

SymbolLookup ownSymbol(ModuleHandle module, const char* name, void** address)
{
    const LiveHandle live(module);
    void* const handle = live.get();
    const link_map* const own = handle ? linkMapOf(handle) : nullptr;
    if (!own)
        return SymbolLookup::InvalidHandle;
    if (!name)
        return SymbolLookup::NotFound;
    void* const symbol = dlsym(handle, name);
    if (!symbol) {
        dlerror();
        return SymbolLookup::NotFound;
    }
    Dl_info info{};
    link_map* holder = nullptr;
    if (!dladdr1(symbol, &info, reinterpret_cast<void**>(&holder), RTLD_DL_LINKMAP) ||
        holder != own)
        return SymbolLookup::NotFound;
    *address = symbol;
    return SymbolLookup::Found;
}

}  // namespace posix

ModuleHandle loadModule(std::u16string_view path)
{
    std::optional<std::string> name = nativePath(path);
    if (!name || name->empty()) {
        setLastError(kErrorModNotFound);
        return nullptr;
    }
    // A path is opened under its canonical name, so that the loader keeps an
    // absolute one that stays right when the current folder changes. A bare
    // name is searched for as the loader searches for libraries.
    if (name->find('/') != std::string::npos) {
        name = canonicalPath(*name);
        if (!name) {
            setLastError(kErrorModNotFound);
            return nullptr;
        }
    }
    void* const handle = dlopen(name->c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        dlerror();
        setLastError(kErrorModNotFound);
        return nullptr;
    }
    return remember(handle);
}

bool releaseModule(ModuleHandle module)
{
    if (!module) {
        setLastError(kErrorInvalidHandle);
        return false;
    }
    const LiveHandle live(module);
    void* const handle = live.get();
    if (!handle || dlclose(handle) != 0) {
        dlerror();
        setLastError(kErrorInvalidHandle);
        return false;
    }
    return true;
}

ModuleHandle findLoadedModule(std::u16string_view path)
{
    std::optional<std::string> name = nativePath(path);
    void* handle = nullptr;
    if (name && !name->empty()) {
        if (name->find('/') == std::string::npos) {
            handle = dlopen(name->c_str(), RTLD_LAZY | RTLD_NOLOAD);
            if (!handle)
                handle = loadedByBaseName(*name);
        } else if ((name = canonicalPath(*name))) {
            handle = dlopen(name->c_str(), RTLD_LAZY | RTLD_NOLOAD);
        }
    }
    if (!handle) {
        dlerror();
        setLastError(kErrorModNotFound);
        return nullptr;
    }
    const ModuleHandle module = remember(handle);
    dlclose(handle);  // the lookup counts no use
    return module;
}

void* moduleSymbol(ModuleHandle module, const char* name)
{
    void* address = nullptr;
    switch (posix::ownSymbol(module, name, &address)) {
    case posix::SymbolLookup::Found:
        return address;
    case posix::SymbolLookup::InvalidHandle:
        setLastError(kErrorInvalidHandle);
        return nullptr;
    case posix::SymbolLookup::NotFound:
        break;
    }
    setLastError(kErrorProcNotFound);
    return nullptr;
}

ModuleHandle moduleFromAddress(const void* address)
{
    Dl_info info{};
    link_map* map = nullptr;
    if (!address || !dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) ||
        !map) {
        setLastError(kErrorModNotFound);
        return nullptr;
    }
    if (map == linkMapOf(programHandle()))
        return static_cast<ModuleHandle>(programHandle());
    void* const handle = map->l_name ? dlopen(map->l_name, RTLD_LAZY | RTLD_NOLOAD) : nullptr;
    if (!handle) {
        dlerror();
        setLastError(kErrorModNotFound);
        return nullptr;
    }
    const ModuleHandle module = remember(handle);
    dlclose(handle);  // the lookup counts no use
    return module;
}

std::optional<std::u16string> moduleFileName(ModuleHandle module)
{
    const LiveHandle live(module);
    void* const handle = live.get();
    if (!handle) {
        setLastError(kErrorInvalidHandle);
        return std::nullopt;
    }
    std::optional<std::string> file;
    const link_map* const map = linkMapOf(handle);
    if (handle == programHandle())
        file = canonicalPath("/proc/self/exe");
    else if (map && map->l_name && map->l_name[0] == '/')
        file = canonicalPath(map->l_name);
    else if (map && map->l_name && std::string_view(map->l_name).find('/') != std::string::npos)
        file = mappedFileName(map->l_ld);  // relative to a folder that may have changed
    if (!file) {
        setLastError(kErrorFileNotFound);
        return std::nullopt;
    }
    return posix::pathFromNative(*file);
}

}  // namespace krs::platform
