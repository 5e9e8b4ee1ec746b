#include "yaml_subset.h"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace access_control {
namespace {

// A line that holds something, its indentation apart. A list item's line is read again as the
// item's own content, indented to where that content starts.
struct Line {
    int number = 0;
    int indent = 0;
    std::string_view text; // from the first character after the indentation, trailing blanks cut
};

std::unexpected<YamlError> failure(int line, std::string message) {
    return std::unexpected(YamlError{line, std::move(message)});
}

bool blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimLeft(std::string_view text) {
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    return text;
}

bool isListItem(std::string_view text) { return text == "-" || (text.size() > 1 && text[0] == '-' && blank(text[1])); }

bool startsComment(std::string_view text) { return text.empty() || text.front() == '#'; }

void appendUtf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

std::optional<std::uint32_t> hexValue(std::string_view digits) {
    std::uint32_t value = 0;
    for (const char c : digits) {
        value <<= 4;
        if (c >= '0' && c <= '9') value |= static_cast<std::uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f') value |= static_cast<std::uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') value |= static_cast<std::uint32_t>(c - 'A' + 10);
        else return std::nullopt;
    }
    return value;
}

// Reads values within one line; `rest` is what is left of it after each step.
class LineReader {
public:
    LineReader(std::string_view text, int line) : rest_(text), line_(line) {}

    std::string_view rest() const { return rest_; }
    void skipBlanks() { rest_ = trimLeft(rest_); }

    // What follows a value: blanks, then the end of the line or a comment.
    std::expected<void, YamlError> expectEnd() {
        skipBlanks();
        if (!startsComment(rest_)) return failure(line_, "unexpected text after the value: '" + std::string(rest_) + "'");
        return {};
    }

    // A value as it stands in a block: a flow list or mapping, a quoted or a plain scalar.
    std::expected<YamlNode, YamlError> blockValue() {
        skipBlanks();
        if (!rest_.empty() && (rest_.front() == '[' || rest_.front() == '{')) return flowCollection(0);
        if (!rest_.empty() && (rest_.front() == '"' || rest_.front() == '\'')) return quotedNode();
        return plainNode(false);
    }

    std::expected<std::string, YamlError> quoted() {
        const char quote = rest_.front();
        rest_.remove_prefix(1);
        std::string text;
        while (true) {
            if (rest_.empty()) return failure(line_, "a quoted value must end on its line");
            const char c = rest_.front();
            rest_.remove_prefix(1);
            if (c == quote) {
                if (quote == '\'' && !rest_.empty() && rest_.front() == '\'') {
                    text += '\'';
                    rest_.remove_prefix(1);
                    continue;
                }
                return text;
            }
            if (c == '\\' && quote == '"') {
                auto escaped = escape();
                if (!escaped) return std::unexpected(escaped.error());
                text += *escaped;
                continue;
            }
            text += c;
        }
    }

    // A plain scalar ends at a comment, at the end of the line, and in a flow also at , ] } or ": ".
    std::expected<std::string, YamlError> plain(bool inFlow) {
        if (!rest_.empty()) {
            const char first = rest_.front();
            if (std::string_view("&*!|>%@`").find(first) != std::string_view::npos)
                return failure(line_, std::string("'") + first + "' (anchors, aliases, tags, block scalars) is not supported");
            if ((first == '?' || first == '-') && (rest_.size() == 1 || blank(rest_[1])))
                return failure(line_, std::string("'") + first + " ' is not supported here");
        }
        std::size_t end = 0;
        while (end < rest_.size()) {
            const char c = rest_[end];
            if (c == '#' && end > 0 && blank(rest_[end - 1])) break;
            if (c == ':' && (end + 1 == rest_.size() || blank(rest_[end + 1]) ||
                             (inFlow && std::string_view(",]}").find(rest_[end + 1]) != std::string_view::npos))) {
                if (!inFlow) return failure(line_, "a value may not hold ': ' unquoted");
                break;
            }
            if (inFlow && (c == ',' || c == ']' || c == '}' || c == '[' || c == '{')) break;
            ++end;
        }
        auto text = rest_.substr(0, end);
        rest_.remove_prefix(end);
        while (!text.empty() && blank(text.back())) text.remove_suffix(1);
        return std::string(text);
    }

    // A key up to its colon, which must be followed by a blank or the end of the line.
    std::expected<std::string, YamlError> key() {
        std::string text;
        if (rest_.front() == '"' || rest_.front() == '\'') {
            auto read = quoted();
            if (!read) return read;
            text = std::move(*read);
            skipBlanks();
        } else {
            const auto colon = colonOfKey(rest_);
            if (!colon) return failure(line_, "expected 'key: value'");
            auto plainKey = rest_.substr(0, *colon);
            while (!plainKey.empty() && blank(plainKey.back())) plainKey.remove_suffix(1);
            if (plainKey.empty() || std::string_view("&*!|>%@`[{?").find(plainKey.front()) != std::string_view::npos)
                return failure(line_, "unsupported key '" + std::string(plainKey) + "'");
            text = std::string(plainKey);
            rest_.remove_prefix(*colon);
        }
        if (rest_.empty() || rest_.front() != ':' || (rest_.size() > 1 && !blank(rest_[1])))
            return failure(line_, "expected ':' after the key '" + text + "'");
        rest_.remove_prefix(1);
        return text;
    }

    // Where a plain key's colon is: the first ':' followed by a blank or the end, before any comment.
    static std::optional<std::size_t> colonOfKey(std::string_view text) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '#' && i > 0 && blank(text[i - 1])) return std::nullopt;
            if (text[i] == ':' && (i + 1 == text.size() || blank(text[i + 1]))) return i;
        }
        return std::nullopt;
    }

private:
    std::expected<std::string, YamlError> escape() {
        if (rest_.empty()) return failure(line_, "a quoted value must end on its line");
        const char c = rest_.front();
        rest_.remove_prefix(1);
        switch (c) {
        case '0': return std::string(1, '\0');
        case 'a': return std::string("\a");
        case 'b': return std::string("\b");
        case 't':
        case '\t': return std::string("\t");
        case 'n': return std::string("\n");
        case 'v': return std::string("\v");
        case 'f': return std::string("\f");
        case 'r': return std::string("\r");
        case 'e': return std::string("\x1b");
        case ' ': return std::string(" ");
        case '"': return std::string("\"");
        case '/': return std::string("/");
        case '\\': return std::string("\\");
        case 'x':
        case 'u':
        case 'U': {
            const std::size_t width = c == 'x' ? 2 : c == 'u' ? 4 : 8;
            if (rest_.size() < width) return failure(line_, "a short \\" + std::string(1, c) + " escape");
            const auto code = hexValue(rest_.substr(0, width));
            rest_.remove_prefix(width);
            if (!code || *code > 0x10FFFF || (*code >= 0xD800 && *code <= 0xDFFF))
                return failure(line_, "an invalid \\" + std::string(1, c) + " escape");
            std::string out;
            appendUtf8(out, *code);
            return out;
        }
        default: return failure(line_, std::string("unknown escape '\\") + c + "'");
        }
    }

    std::expected<YamlNode, YamlError> quotedNode() {
        auto text = quoted();
        if (!text) return std::unexpected(text.error());
        return YamlNode{YamlNode::Kind::scalar, line_, std::move(*text), true, {}, {}};
    }

    std::expected<YamlNode, YamlError> plainNode(bool inFlow) {
        auto text = plain(inFlow);
        if (!text) return std::unexpected(text.error());
        const bool null = text->empty() || *text == "~" || *text == "null" || *text == "Null" || *text == "NULL";
        if (null) return YamlNode{YamlNode::Kind::null, line_, {}, false, {}, {}};
        return YamlNode{YamlNode::Kind::scalar, line_, std::move(*text), false, {}, {}};
    }

    std::expected<YamlNode, YamlError> flowValue(int depth) {
        skipBlanks();
        if (rest_.empty()) return failure(line_, "a flow list or mapping must end on its line");
        if (rest_.front() == '[' || rest_.front() == '{') return flowCollection(depth + 1);
        if (rest_.front() == '"' || rest_.front() == '\'') return quotedNode();
        return plainNode(true);
    }

    std::expected<YamlNode, YamlError> flowCollection(int depth) {
        // Nesting is bounded so that a hostile file cannot exhaust the stack.
        if (depth > 16) return failure(line_, "flow collections nested too deep");
        const bool mapping = rest_.front() == '{';
        const char close = mapping ? '}' : ']';
        rest_.remove_prefix(1);
        YamlNode node{mapping ? YamlNode::Kind::mapping : YamlNode::Kind::list, line_, {}, false, {}, {}};
        while (true) {
            skipBlanks();
            if (rest_.empty() || rest_.front() == '#') return failure(line_, "a flow list or mapping must end on its line");
            if (rest_.front() == close) {
                rest_.remove_prefix(1);
                return node;
            }
            if (mapping) {
                std::string keyText;
                if (rest_.front() == '"' || rest_.front() == '\'') {
                    auto read = quoted();
                    if (!read) return std::unexpected(read.error());
                    keyText = std::move(*read);
                } else {
                    auto read = plain(true);
                    if (!read) return std::unexpected(read.error());
                    keyText = std::move(*read);
                }
                skipBlanks();
                if (rest_.empty() || rest_.front() != ':') return failure(line_, "expected ':' after the key '" + keyText + "'");
                rest_.remove_prefix(1);
                if (std::ranges::any_of(node.entries, [&](const YamlEntry& e) { return e.key == keyText; }))
                    return failure(line_, "key '" + keyText + "' appears twice");
                auto value = flowValue(depth);
                if (!value) return value;
                node.entries.push_back({std::move(keyText), line_, std::move(*value)});
            } else {
                auto value = flowValue(depth);
                if (!value) return value;
                skipBlanks();
                if (!rest_.empty() && rest_.front() == ':') return failure(line_, "a mapping inside a flow list is not supported");
                node.items.push_back(std::move(*value));
            }
            skipBlanks();
            if (rest_.empty() || rest_.front() == '#') return failure(line_, "a flow list or mapping must end on its line");
            if (rest_.front() == ',') {
                rest_.remove_prefix(1);
            } else if (rest_.front() != close) {
                return failure(line_, std::string("expected ',' or '") + close + "'");
            }
        }
    }

    std::string_view rest_;
    int line_;
};

class BlockReader {
public:
    explicit BlockReader(std::vector<Line> lines) : lines_(std::move(lines)) {}

    std::expected<YamlNode, YamlError> document() {
        if (lines_.empty()) return YamlNode{};
        auto root = block(lines_.front().indent, 0);
        if (!root) return root;
        if (at_ < lines_.size()) return failure(lines_[at_].number, "unexpected indentation");
        return root;
    }

private:
    bool more(int indent) const { return at_ < lines_.size() && lines_[at_].indent == indent; }
    bool deeper(int indent) const { return at_ < lines_.size() && lines_[at_].indent > indent; }

    std::expected<YamlNode, YamlError> block(int indent, int depth) {
        if (depth > 32) return failure(lines_[at_].number, "nested too deep");
        const auto& line = lines_[at_];
        if (isListItem(line.text)) return list(indent, depth);
        const bool keyed = line.text.front() == '"' || line.text.front() == '\''
                               ? quotedKeyFollows(line)
                               : line.text.front() != '[' && line.text.front() != '{' &&
                                     LineReader::colonOfKey(line.text).has_value();
        if (keyed) return mapping(indent, depth);
        LineReader reader(line.text, line.number);
        auto value = reader.blockValue();
        if (!value) return value;
        if (auto end = reader.expectEnd(); !end) return std::unexpected(end.error());
        ++at_;
        if (deeper(indent)) return failure(lines_[at_].number, "a value may not go on over several lines");
        return value;
    }

    static bool quotedKeyFollows(const Line& line) {
        LineReader reader(line.text, line.number);
        if (!reader.quoted()) return false;
        reader.skipBlanks();
        return reader.rest().starts_with(':');
    }

    // The value of a key or list item whose line ends after it: a deeper block, a list at the
    // key's own indentation (YAML allows "key:" then "- item" below it), or null.
    std::expected<YamlNode, YamlError> nested(int indent, int line, bool underKey, int depth) {
        if (deeper(indent)) return block(lines_[at_].indent, depth + 1);
        if (underKey && more(indent) && isListItem(lines_[at_].text)) return list(indent, depth + 1);
        return YamlNode{YamlNode::Kind::null, line, {}, false, {}, {}};
    }

    std::expected<YamlNode, YamlError> list(int indent, int depth) {
        YamlNode node{YamlNode::Kind::list, lines_[at_].number, {}, false, {}, {}};
        while (more(indent) && isListItem(lines_[at_].text)) {
            auto& line = lines_[at_];
            const auto content = trimLeft(line.text.substr(1));
            std::expected<YamlNode, YamlError> item;
            if (startsComment(content)) {
                ++at_;
                item = nested(indent, line.number, false, depth);
            } else {
                // The item's content is read as a line of its own, indented where it starts.
                line.indent += static_cast<int>(line.text.size() - content.size());
                line.text = content;
                item = block(line.indent, depth + 1);
            }
            if (!item) return item;
            node.items.push_back(std::move(*item));
        }
        if (deeper(indent)) return failure(lines_[at_].number, "unexpected indentation");
        return node;
    }

    std::expected<YamlNode, YamlError> mapping(int indent, int depth) {
        YamlNode node{YamlNode::Kind::mapping, lines_[at_].number, {}, false, {}, {}};
        while (more(indent)) {
            const auto& line = lines_[at_];
            if (isListItem(line.text)) return failure(line.number, "a list item where a key was expected");
            LineReader reader(line.text, line.number);
            auto key = reader.key();
            if (!key) return std::unexpected(key.error());
            if (std::ranges::any_of(node.entries, [&](const YamlEntry& e) { return e.key == *key; }))
                return failure(line.number, "key '" + *key + "' appears twice");
            reader.skipBlanks();
            std::expected<YamlNode, YamlError> value;
            if (startsComment(reader.rest())) {
                ++at_;
                value = nested(indent, line.number, true, depth);
            } else {
                value = reader.blockValue();
                if (!value) return value;
                if (auto end = reader.expectEnd(); !end) return std::unexpected(end.error());
                ++at_;
                if (deeper(indent)) return failure(lines_[at_].number, "a value may not go on over several lines");
            }
            if (!value) return value;
            node.entries.push_back({std::move(*key), line.number, std::move(*value)});
        }
        if (deeper(indent)) return failure(lines_[at_].number, "unexpected indentation");
        return node;
    }

    std::vector<Line> lines_;
    std::size_t at_ = 0;
};

std::expected<std::vector<Line>, YamlError> splitLines(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    std::vector<Line> lines;
    int number = 0;
    bool started = false;
    while (!text.empty()) {
        ++number;
        const auto end = std::min(text.find('\n'), text.size());
        auto line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        if (line.ends_with('\r')) line.remove_suffix(1);
        for (const char c : line) {
            const auto byte = static_cast<unsigned char>(c);
            if ((byte < 0x20 && c != '\t') || byte == 0x7F) return failure(number, "a control character");
        }
        int indent = 0;
        while (static_cast<std::size_t>(indent) < line.size() && line[static_cast<std::size_t>(indent)] == ' ') ++indent;
        auto content = line.substr(static_cast<std::size_t>(indent));
        while (!content.empty() && blank(content.back())) content.remove_suffix(1);
        if (content.empty() || content.front() == '#') continue;
        if (content.front() == '\t') return failure(number, "a tab in the indentation");
        if (indent == 0 && (content == "---" || content.starts_with("--- #"))) {
            if (started) return failure(number, "only one document is supported");
            started = true;
            continue;
        }
        if (indent == 0 && (content == "..." || content.starts_with("... #"))) break;
        if (indent == 0 && content.front() == '%') return failure(number, "directives are not supported");
        started = true;
        lines.push_back({number, indent, content});
    }
    return lines;
}

} // namespace

std::expected<YamlNode, YamlError> parseYaml(std::string_view text) {
    auto lines = splitLines(text);
    if (!lines) return std::unexpected(lines.error());
    return BlockReader(std::move(*lines)).document();
}

} // namespace access_control
