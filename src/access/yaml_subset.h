#pragma once
// The part of YAML that web configuration files use: block mappings and lists, one-line flow lists
// and mappings, plain and quoted scalars, comments. Anything else (anchors, tags, block scalars,
// scalars over several lines) is refused with its line rather than read some other way.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace access_control {

struct YamlEntry;

struct YamlNode {
    enum class Kind { null, scalar, list, mapping };
    Kind kind = Kind::null;
    int line = 0;                    // 1-based, where the node starts
    std::string text;                // a scalar's value, escapes resolved
    bool quoted = false;             // a quoted scalar is never null or a boolean
    std::vector<YamlNode> items;     // a list's
    std::vector<YamlEntry> entries;  // a mapping's, in file order, no key twice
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

// The document the text holds; an empty one (only comments) is a null node.
std::expected<YamlNode, YamlError> parseYaml(std::string_view text);

} // namespace access_control
