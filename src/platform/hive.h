#pragma once

// One registry tree as it is kept in memory and in its text file. The file
// is meant to be read and, with care, edited by a person:
//
//     KRSSTRMU hive 1
//     [Software\Example]
//     sz:KRSTRMChahePath=/home/someone/.cache/example
//     dword:TapSize=00000020
//     hex(3):Picture=0102ff
//
// A key line names the key's whole path; the value lines below it belong to
// it. `sz` holds text (stored with its terminator), `dword` a 32-bit number
// in hexadecimal, `hex(N)` raw bytes of registry type N. In names and texts
// '%' followed by two hexadecimal digits stands for that byte of the UTF-8
// form, which is how '%', '=', ']', line breaks and other control characters
// are written. Lines beginning with ';' and blank lines are ignored.
//
// Anything else makes the whole file damaged: the parser refuses rather than
// guess, because a hive written back from a guess would lose what it
// dropped.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace krs::platform::hive {

struct Value {
    std::u16string name;
    uint32_t type = 0;
    std::vector<uint8_t> data;
};

struct Key {
    std::u16string path;  // canonical: names joined by '\', no empty names; "" is the root
    std::vector<Value> values;
};

class Hive {
public:
    Hive();

    const std::vector<Key>& keys() const { return m_keys; }
    Key* find(std::u16string_view path);
    // Creates the key and the keys above it, which come first in the file.
    Key& create(std::u16string_view path);
    bool hasSubkeys(std::u16string_view path) const;
    // Removes the key itself; the caller has checked that it may go.
    void erase(std::u16string_view path);

    static Value* findValue(Key& key, std::u16string_view name);
    static bool eraseValue(Key& key, std::u16string_view name);

private:
    void reindex();

    std::vector<Key> m_keys;  // the root first, every key after the keys above it
    // Key paths with ASCII letters folded, to their place in m_keys, so that
    // a hive of many keys is read in linear time.
    std::unordered_map<std::u16string, size_t> m_index;
};

// A name with ASCII letters folded to lower case: names equal without regard
// to case fold to the same text.
std::u16string foldedName(std::u16string_view name);

// The canonical form of a key path, or nothing for a path whose names
// cannot be stored (a NUL, or text that does not survive UTF-8).
std::optional<std::u16string> canonicalKeyPath(std::u16string_view path);
// True when a value name can be stored.
bool storableName(std::u16string_view name);

// Nothing when the text is damaged; an empty text is an empty hive.
std::optional<Hive> parse(std::string_view text);
std::string serialize(const Hive& hive);

}  // namespace krs::platform::hive
