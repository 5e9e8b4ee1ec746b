#pragma once
// The YAML of configuration files, read as go-yaml reads it for the Prometheus tools: block
// mappings and lists, flow lists and mappings (over several lines too), plain, quoted and block
// scalars (| and >, with chomping and indentation indicators), anchors, aliases and merge keys
// (<<), the core tags (!!str, !!int, ...), comments; of several documents, the first. Anything
// else (complex keys "? ", anchors or tags on keys, other tags, directives but %YAML, keys over
// 1024 characters) is refused with its line rather than read some other way.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace access_control {

struct YamlEntry;

struct YamlNode {
    enum class Kind { null, scalar, list, mapping };
    Kind kind = Kind::null;
    int line = 0;                    // 1-based, where the node starts (an alias: where it is used)
    std::string text;                // a scalar's value, escapes resolved and lines folded
    bool quoted = false;             // quoted, a block scalar or !!str: never null or a boolean
    std::vector<YamlNode> items;     // a list's
    std::vector<YamlEntry> entries;  // a mapping's, no key twice; merged keys after the file's own
};

struct YamlEntry {
    std::string key;
    int line = 0;
    YamlNode value;
};

struct YamlError {
    int line = 0;
    std::string message;
};

// Anchors and aliases copy at most this many nodes in one document, so that a file of nested
// aliases (a "billion laughs") is refused instead of filling the memory.
inline constexpr std::size_t yamlCopyLimit = 10'000;

// The first document the text holds; an empty one (only comments) is a null node.
std::expected<YamlNode, YamlError> parseYaml(std::string_view text);

} // namespace access_control
