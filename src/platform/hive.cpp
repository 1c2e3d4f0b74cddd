/*
 * Holds a registry-like tree of keys and typed values in memory and converts it to and from a
 * line-based text form. Keys sit in one flat list, with an index from case-folded path to list
 * position, so the two have to change together. parse() builds a hive through create() and returns
 * nothing at the first bad line instead of a partial result, while serialize() writes the form
 * that parse() reads. create() takes a path as given; canonicalKeyPath() and storableName() are
 * the checks that a path or value name survives being written out.
 */
#include "hive.h"

#include <krs/platform/text.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <unordered_set>

namespace krs::platform::hive {

namespace {

// parse() compares the whole first line with this, so changing one character makes earlier files
// unreadable.
constexpr std::string_view kHeader = "KRSSTRMU hive 1";
constexpr char16_t kKeySeparator = u'\\';
// The registry's own limit on one value; a file claiming more is not ours.
constexpr size_t kMaxValueSize = size_t{1} << 20;

// Text that comes back the same from its UTF-8 form, without a NUL: the only
// text a line of the file can carry faithfully.
bool survivesUtf8(std::u16string_view text)
{
    if (text.find(u'\0') != std::u16string_view::npos)
        return false;
    return fromUtf8(toUtf8(text)) == text;
}

// True at any depth below the parent, not just for direct children. The separator test keeps
// siblings apart: under "Soft", "Soft\App" has the separator at index 4 and matches, while
// "Software" has 'w' there and does not. Every path except the root itself lies below the empty
// root path.
bool isSubkeyPath(std::u16string_view path, std::u16string_view parent)
{
    if (parent.empty())
        return !path.empty();
    return path.size() > parent.size() && path[parent.size()] == kKeySeparator &&
           equalsIgnoringCase(path.substr(0, parent.size()), parent);
}

// --- writing ---------------------------------------------------------------

constexpr char kHexDigits[] = "0123456789abcdef";

// `special` lists the characters that must be escaped besides '%' and the
// control characters.
void appendEscaped(std::string& out, std::u16string_view text, std::string_view special)
{
    // Works on UTF-8 bytes, so non-ASCII text passes through unescaped. A newline (0x0A) becomes
    // "%0a" and '%' becomes "%25", which keeps each record on one line and makes the escape
    // reversible.
    for (const char c : toUtf8(text)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '%' || byte < 0x20 || byte == 0x7F || special.find(c) != std::string_view::npos) {
            out += '%';
            out += kHexDigits[byte >> 4];
            out += kHexDigits[byte & 0xF];
        } else {
            out += c;
        }
    }
}

void appendHex(std::string& out, const std::vector<uint8_t>& data)
{
    for (const uint8_t byte : data) {
        out += kHexDigits[byte >> 4];
        out += kHexDigits[byte & 0xF];
    }
}

// The text of a REG_SZ value that the `sz` form can carry: UTF-16 with its
// terminator and nothing after it.
std::optional<std::u16string> plainText(const Value& value)
{
    const auto& data = value.data;
    // Data of another type, of odd length or too short for a terminator falls back to the hex form
    // in serialize(), which keeps the bytes exactly.
    if (value.type != 1 || data.size() < 2 || data.size() % 2 != 0)
        return std::nullopt;
    // Leaves out the terminator: 6 bytes give 6 / 2 - 1 = 2 characters, and 2 bytes give an empty
    // text, which still counts as plain text.
    std::u16string text(data.size() / 2 - 1, u'\0');
    std::memcpy(text.data(), data.data(), text.size() * 2);
    // The last code unit must be zero, and survivesUtf8() turns down a NUL before it, since
    // unescape() would refuse that text on reading.
    if (data[data.size() - 1] != 0 || data[data.size() - 2] != 0 || !survivesUtf8(text))
        return std::nullopt;
    return text;
}

// --- reading ---------------------------------------------------------------

int hexValue(char c)
{
    // Both letter cases are accepted although the writer emits lower case only. Callers have to
    // test for -1 before combining digits.
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Undoes appendEscaped; nothing for a bad escape, a character that should
// have been escaped, or bytes that are not UTF-8.
std::optional<std::u16string> unescape(std::string_view field, std::string_view special)
{
    std::string bytes;
    bytes.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        const char c = field[i];
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || special.find(c) != std::string_view::npos)
            return std::nullopt;
        if (c != '%') {
            bytes += c;
            continue;
        }
        // Both digits must lie inside the field: "%41" passes with i = 0 and size 3, while "%4"
        // stops here before reading past the end.
        if (i + 2 >= field.size())
            return std::nullopt;
        const int high = hexValue(field[i + 1]);
        const int low = hexValue(field[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes += static_cast<char>(high * 16 + low);
        i += 2;
    }
    std::u16string text = fromUtf8(bytes);
    // Converting back and comparing exposes malformed UTF-8 that the conversion altered. The NUL
    // test catches "%00", which decodes without trouble but which the writer never produces for a
    // name or text.
    if (toUtf8(text) != bytes || text.find(u'\0') != std::u16string::npos)
        return std::nullopt;
    return text;
}

std::optional<std::vector<uint8_t>> parseHex(std::string_view field)
{
    // An odd count would leave half a byte and make the loop read past the end. An empty field is
    // valid and gives a value with no data.
    if (field.size() % 2 != 0)
        return std::nullopt;
    std::vector<uint8_t> data;
    data.reserve(field.size() / 2);
    for (size_t i = 0; i < field.size(); i += 2) {
        const int high = hexValue(field[i]);
        const int low = hexValue(field[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        data.push_back(static_cast<uint8_t>(high * 16 + low));
    }
    return data;
}

// Accepts a field only if all of it is a number that fits 32 bits. "12x" fails because parsing
// stops before the end, and "4294967296" fails as out of range.
std::optional<uint32_t> parseNumber(std::string_view field, int base)
{
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value, base);
    if (error != std::errc() || end != field.data() + field.size() || field.empty() ||
        field.front() == '+' || field.front() == '-')
        return std::nullopt;
    return value;
}

// One value line: "kind:name=data".
std::optional<Value> parseValue(std::string_view line)
{
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    const std::string_view kind = line.substr(0, colon);
    const std::string_view rest = line.substr(colon + 1);
    // The first '=' ends the name, because names carry theirs escaped as "%3d". Later ones belong
    // to the data, so "sz:path=a=b" yields the name "path" and the text "a=b".
    const size_t equals = rest.find('=');
    if (equals == std::string_view::npos)
        return std::nullopt;
    auto name = unescape(rest.substr(0, equals), "=");
    if (!name)
        return std::nullopt;
    const std::string_view data = rest.substr(equals + 1);

    Value value;
    value.name = std::move(*name);
    if (kind == "sz") {
        auto text = unescape(data, "");
        if (!text)
            return std::nullopt;
        value.type = 1;
        // resize() zero-fills, and the copy below leaves the last two bytes alone, so they become
        // the terminator that the text form omits.
        value.data.resize((text->size() + 1) * 2);
        std::memcpy(value.data.data(), text->data(), text->size() * 2);
    } else if (kind == "dword") {
        // Exactly eight digits are required, as the writer always pads to that width.
        const auto number = data.size() == 8 ? parseNumber(data, 16) : std::nullopt;
        if (!number)
            return std::nullopt;
        // The number is stored lowest byte first: "00000102" becomes the bytes 02 01 00 00.
        value.type = 4;
        value.data = {static_cast<uint8_t>(*number), static_cast<uint8_t>(*number >> 8),
                      static_cast<uint8_t>(*number >> 16), static_cast<uint8_t>(*number >> 24)};
    } else if (kind.size() > 5 && kind.substr(0, 4) == "hex(" && kind.back() == ')') {
        // Cuts the type out from between the parentheses: "hex(7)" has size 6, so one character is
        // taken from position 4. The size test above ensures there is at least one.
        const auto type = parseNumber(kind.substr(4, kind.size() - 5), 10);
        auto bytes = parseHex(data);
        if (!type || !bytes)
            return std::nullopt;
        value.type = *type;
        value.data = std::move(*bytes);
    } else {
        return std::nullopt;
    }
    return value;
}

}  // namespace

// Produces the lookup form for the key index and for duplicate checks in parse(). Only ASCII
// letters are folded, so names differing in the case of other letters stay distinct here.
std::u16string foldedName(std::u16string_view name)
{
    std::u16string folded(name);
    for (char16_t& c : folded)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
    return folded;
}

// The root key, with an empty path, exists from the start, and erase() never removes it, so find()
// with an empty path always succeeds.
Hive::Hive()
{
    m_keys.push_back(Key{});
    reindex();
}

// The index stores positions, not pointers, so appending keys leaves it valid. Removing a key
// shifts the ones behind it and requires this full rebuild.
void Hive::reindex()
{
    m_index.clear();
    for (size_t i = 0; i < m_keys.size(); ++i)
        m_index.emplace(foldedName(m_keys[i].path), i);
}

// Returns null if no such key exists. The pointer leads into the key list, so do not hold it
// across a create() or erase().
Key* Hive::find(std::u16string_view path)
{
    const auto found = m_index.find(foldedName(path));
    return found == m_index.end() ? nullptr : &m_keys[found->second];
}

Key& Hive::create(std::u16string_view path)
{
    if (Key* key = find(path))
        return *key;
    // Missing ancestors are added first: creating "a\b\c" in an empty hive appends "a", then
    // "a\b", then "a\b\c". The recursion ends at an existing key or at a path without a separator.
    const size_t separator = path.rfind(kKeySeparator);
    if (separator != std::u16string_view::npos)
        create(path.substr(0, separator));
    m_keys.push_back(Key{std::u16string(path), {}});
    m_index.emplace(foldedName(path), m_keys.size() - 1);
    return m_keys.back();
}

bool Hive::hasSubkeys(std::u16string_view path) const
{
    return std::any_of(m_keys.begin(), m_keys.end(),
                       [&](const Key& key) { return isSubkeyPath(key.path, path); });
}

// Removes this key alone and leaves any subkeys in the list; hasSubkeys() tells whether there are
// some. An unknown path or the root changes nothing.
void Hive::erase(std::u16string_view path)
{
    std::erase_if(m_keys, [&](const Key& key) {
        return !key.path.empty() && key.path.size() == path.size() &&
               equalsIgnoringCase(key.path, path);
    });
    reindex();
}

// The pointer leads into the key's value list and may go stale once values are added or removed.
Value* Hive::findValue(Key& key, std::u16string_view name)
{
    for (Value& value : key.values)
        if (value.name.size() == name.size() && equalsIgnoringCase(value.name, name))
            return &value;
    return nullptr;
}

bool Hive::eraseValue(Key& key, std::u16string_view name)
{
    return std::erase_if(key.values, [&](const Value& value) {
               return value.name.size() == name.size() && equalsIgnoringCase(value.name, name);
           }) > 0;
}

// Drops empty parts, so "\a\\b\" becomes "a\b", and a path of separators alone becomes the root's
// empty path. Letter case is kept. Returns nothing if a part cannot be stored.
std::optional<std::u16string> canonicalKeyPath(std::u16string_view path)
{
    std::u16string canonical;
    size_t start = 0;
    // The bound includes size() so that an empty path or a trailing separator still passes through
    // once with an empty name, which is skipped.
    while (start <= path.size()) {
        size_t end = path.find(kKeySeparator, start);
        if (end == std::u16string_view::npos)
            end = path.size();
        const std::u16string_view name = path.substr(start, end - start);
        if (!name.empty()) {
            if (!survivesUtf8(name))
                return std::nullopt;
            if (!canonical.empty())
                canonical += kKeySeparator;
            canonical += name;
        }
        start = end + 1;
    }
    return canonical;
}

bool storableName(std::u16string_view name) { return survivesUtf8(name); }

// Empty input is a valid, empty hive; otherwise the first line must be the header. After it, blank
// lines and lines starting with ';' are skipped.
std::optional<Hive> parse(std::string_view text)
{
    Hive result;
    if (text.empty())
        return result;
    // Keys named by a line of their own; the keys above them come into
    // being on the way and may be named later.
    std::unordered_set<std::u16string> declared;  // folded
    std::unordered_set<std::u16string> names;     // of the current key, folded
    Key* current = nullptr;
    bool headerSeen = false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);

        if (!headerSeen) {
            if (line != kHeader)
                return std::nullopt;
            headerSeen = true;
            continue;
        }
        if (line.empty() || line.front() == ';')
            continue;
        if (line.front() == '[') {
            if (line.back() != ']' || line.size() < 2)
                return std::nullopt;
            const auto path = unescape(line.substr(1, line.size() - 2), "[]");
            // The path must already be in canonical form. Otherwise "a\\b" and "a\b" would pass
            // the duplicate test below as two different keys.
            if (!path || canonicalKeyPath(*path) != *path)
                return std::nullopt;
            // A key named twice would make one of its value lists silently win.
            if (!declared.insert(foldedName(*path)).second)
                return std::nullopt;
            // The pointer stays good while values are read, since no key is created until the next
            // key line replaces it.
            current = &result.create(*path);
            names.clear();
            continue;
        }
        if (!current)
            return std::nullopt;
        auto value = parseValue(line);
        // The limit applies to the decoded bytes, including the terminator added to text. Names
        // repeated within one key, ignoring ASCII case, reject the whole input.
        if (!value || value->data.size() > kMaxValueSize ||
            !names.insert(foldedName(value->name)).second)
            return std::nullopt;
        current->values.push_back(std::move(*value));
    }
    return result;
}

std::string serialize(const Hive& hive)
{
    std::string out(kHeader);
    out += '\n';
    for (const Key& key : hive.keys()) {
        // The root needs no line of its own unless it holds values.
        if (key.path.empty() && key.values.empty())
            continue;
        out += '[';
        appendEscaped(out, key.path, "[]");
        out += "]\n";
        for (const Value& value : key.values) {
            // Picks the most readable form that loses nothing. A text or number value whose bytes
            // do not fit its type is written as hex, so it comes back unchanged.
            const auto text = plainText(value);
            if (text) {
                out += "sz:";
            } else if (value.type == 4 && value.data.size() == 4) {
                out += "dword:";
            } else {
                out += "hex(" + std::to_string(value.type) + "):";
            }
            appendEscaped(out, value.name, "=");
            out += '=';
            if (text) {
                // No extra characters need escaping here, because the data runs to the end of the
                // line.
                appendEscaped(out, *text, "");
            } else if (value.type == 4 && value.data.size() == 4) {
                uint32_t number = 0;
                // Starting from the last byte undoes the low-byte-first storage: 02 01 00 00 gives
                // 0x102. The digits are then filled from the right, giving "00000102" with its
                // leading zeros.
                for (int i = 3; i >= 0; --i)
                    number = number << 8 | value.data[static_cast<size_t>(i)];
                char digits[9];
                for (int i = 7; i >= 0; --i) {
                    digits[i] = kHexDigits[number & 0xF];
                    number >>= 4;
                }
                digits[8] = 0;
                out += digits;
            } else {
                appendHex(out, value.data);
            }
            out += '\n';
        }
    }
    return out;
}

}  // namespace krs::platform::hive
