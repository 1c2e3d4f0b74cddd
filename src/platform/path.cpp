#include <krs/platform/path.h>

namespace krs::platform {

bool isPathSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

namespace {

// Index just past the last separator: where the file name begins.
size_t nameStart(std::u16string_view path)
{
    for (size_t i = path.size(); i > 0; --i) {
        if (isPathSeparator(path[i - 1]))
            return i;
    }
    return 0;
}

}  // namespace

PathParts splitPath(std::u16string_view path)
{
    PathParts parts;
    const size_t start = nameStart(path);
    parts.folder.assign(path.substr(0, start));
    const std::u16string_view file = path.substr(start);
    // The extension starts at the last dot of the file name, even when that
    // dot is the first character (".profile" is all extension), as the
    // Windows runtime splits it.
    const size_t dot = file.rfind(u'.');
    if (dot == std::u16string_view::npos) {
        parts.name.assign(file);
        return parts;
    }
    parts.name.assign(file.substr(0, dot));
    parts.extension.assign(file.substr(dot));
    return parts;
}

std::u16string extensionOf(std::u16string_view path)
{
    std::u16string extension = splitPath(path).extension;
    if (!extension.empty())
        extension.erase(0, 1);
    return extension;
}

std::u16string folderOf(std::u16string_view path)
{
    return std::u16string(path.substr(0, nameStart(path)));
}

bool endsWithSeparator(std::u16string_view path)
{
    return !path.empty() && isPathSeparator(path.back());
}

std::u16string joinPath(std::u16string_view folder, std::u16string_view name)
{
    std::u16string joined(folder);
    // An empty folder means "here": a separator would turn the name into a
    // path from the root.
    if (!joined.empty() && !endsWithSeparator(joined))
        joined += kPathSeparator;
    joined += name;
    return joined;
}

}  // namespace krs::platform
