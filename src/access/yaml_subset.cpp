/*
 * Parses a restricted YAML subset into a YamlNode tree, or a YamlError that carries the line it
 * concerns. splitDocument cuts the text into Line records for the first document only, rejecting
 * control characters and any directive but %YAML. Reader then walks those lines with two cursors,
 * at_ for the line and rest_ for the unread part of it. blockNode dispatches to list, mapping or
 * value, and value dispatches to an alias, a block scalar, a flow collection, or a quoted or plain
 * scalar. Anchored nodes are kept as copies in anchors_, and copied_ counts every node that
 * anchoring and aliasing copy against yamlCopyLimit.
 */
#include "yaml_subset.h"

#include "console/excerpt.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>

namespace access_control {
namespace {

using Kind = YamlNode::Kind;
using console::excerpt;

// Bounds on nesting, so that a hostile file cannot exhaust the stack.
constexpr int blockDepthLimit = 32;
// blockNode refuses depths above 32 and flowCollection refuses depths above 16; value starts each
// flow collection again at depth 0, so a flow inside deep blocks is not charged for the block
// levels.
constexpr int flowDepthLimit = 16;
// go-yaml finds no key longer than this: its scanner gives up looking for the colon.
constexpr std::size_t keyLengthLimit = 1024;

// One line of the document. A list item's line is read again as the item's own content,
// indented to where that content starts.
struct Line {
    // The 1-based line number in the text, kept for error messages; the index into lines_ is a
    // different count.
    int number = 0;
    std::string_view raw;  // the whole line, its '\r' cut
    // Only spaces count, so a tab stays at the front of text, where blockNode and mapping reject
    // it.
    int indent = 0;        // spaces before the content
    // list() rewrites indent and text in place for a list item's line, which is why Reader keeps
    // its own copy of the lines.
    std::string_view text; // the content, trailing blanks cut; empty on a blank or comment line
};

std::unexpected<YamlError> failure(int line, std::string message) {
    return std::unexpected(YamlError{line, std::move(message)});
}

bool blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimLeft(std::string_view text) {
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    return text;
}

std::string_view trimRight(std::string_view text) {
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// True at the end of the text or before a blank, so "- a" and a lone "-" are list items, but "-1"
// is not.
bool endsToken(std::string_view text, std::size_t at) { return at >= text.size() || blank(text[at]); }

bool isListItem(std::string_view text) { return !text.empty() && text[0] == '-' && endsToken(text, 1); }

// Callers treat an exhausted line and a comment alike, as the end of what the line says.
bool startsComment(std::string_view text) { return text.empty() || text.front() == '#'; }

bool isFlowIndicator(char c) { return c == ',' || c == '[' || c == ']' || c == '{' || c == '}'; }

std::size_t characters(std::string_view text) {
    // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so "é", which takes two
    // bytes, counts as one.
    return static_cast<std::size_t>(std::ranges::count_if(text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Encodes one code point in one to four bytes; escape() has already rejected values above 0x10FFFF
// and surrogates. For example, 0xE9 gives 0xC3 (0xC0 | 3) and then 0xA9 (0x80 | 0x29).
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

// Shifts in four bits per digit, so the eight digits of \U fill 32 bits exactly. Any non-hex digit
// gives nullopt, e.g. "4e" gives 0x4E and "4g" gives nothing.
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

// Where a plain key's colon is: the first ':' followed by a blank or the end, before any comment.
std::optional<std::size_t> colonOfKey(std::string_view text) {
    // A '#' counts only after a blank, so "a#b: c" has the key "a#b". A colon counts only before a
    // blank, so "a:b: c" gives index 3 and the key "a:b".
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '#' && i > 0 && blank(text[i - 1])) return std::nullopt;
        if (text[i] == ':' && endsToken(text, i + 1)) return i;
    }
    return std::nullopt;
}

// Counts the node itself and all of its descendants; finish and alias weigh each copy with this
// count.
std::size_t nodeCount(const YamlNode& node) {
    std::size_t count = 1;
    for (const auto& item : node.items) count += nodeCount(item);
    for (const auto& entry : node.entries) count += nodeCount(entry.value);
    return count;
}

// What stands before a node: its anchor and its tag, each at most once.
struct Properties {
    std::string anchor;
    std::string tag;
};

// Tags must match one of these exactly, so "!foo" and verbatim tags fail in readProperties. finish
// treats the non-specific "!" like "!!str".
constexpr std::array coreTags{std::string_view("!!str"), std::string_view("!!map"),  std::string_view("!!seq"),
                              std::string_view("!!null"), std::string_view("!!bool"), std::string_view("!!int"),
                              std::string_view("!!float"), std::string_view("!")};

// The lines of the first document: after any %YAML directive and its "---", up to the next
// "---" or "...", as go-yaml reads no further.
struct Document {
    // Every line up to the end of the first document, blank lines included.
    std::vector<Line> lines;
    std::size_t startLine = 0;   // the "---" line's index, or lines.size() without one
    std::string_view afterStart; // what follows "---" on its line
};

// Both markers are three characters long, hence the fixed position: "--- x" is a marker, and
// "---x" is not.
bool isMarker(std::string_view raw, std::string_view marker) { return raw.starts_with(marker) && endsToken(raw, 3); }

std::expected<Document, YamlError> splitDocument(std::string_view text) {
    // A leading three-byte marker is dropped before any line is read, so it is not taken for
    // content on the first line.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    Document document;
    // npos stands for "no '---' seen yet" until the end of the loop.
    document.startLine = std::string_view::npos;
    bool content = false;
    int number = 0;
    while (!text.empty()) {
        ++number;
        // find gives npos on the last line without a newline; the min turns that into the text's
        // end.
        const auto end = std::min(text.find('\n'), text.size());
        auto raw = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        if (raw.ends_with('\r')) raw.remove_suffix(1);
        // "..." always ends the document. "---" ends it only after content or after an earlier
        // "---", so "%YAML 1.2\n---\na: 1\n---\nb: 2" keeps just "a: 1".
        if (isMarker(raw, "...") || (isMarker(raw, "---") && (content || document.startLine != std::string_view::npos))) break;
        for (const char c : raw) {
            const auto byte = static_cast<unsigned char>(c);
            // Tabs are the only control characters allowed. A '\r' anywhere but at the end of the
            // line fails here.
            if ((byte < 0x20 && c != '\t') || byte == 0x7F) return failure(number, "a control character");
        }
        Line line{number, raw, 0, {}};
        while (static_cast<std::size_t>(line.indent) < raw.size() && raw[static_cast<std::size_t>(line.indent)] == ' ') ++line.indent;
        line.text = trimRight(raw.substr(static_cast<std::size_t>(line.indent)));
        // Whole-line comments and blank lines get empty text; a '#' after content stays in text
        // and is handled by the reader.
        if (line.text.starts_with('#') || trimLeft(line.text).empty()) line.text = {};
        if (isMarker(raw, "---")) {
            // The marker line's own text is emptied so that it is not read as content; afterStart
            // keeps an inline value such as "--- foo".
            document.startLine = document.lines.size();
            document.afterStart = trimLeft(trimRight(raw.substr(3)));
            line.text = {};
        } else if (!content && line.indent == 0 && line.text.starts_with('%')) {
            if (document.startLine != std::string_view::npos) return failure(number, "a directive after '---'");
            if (!line.text.starts_with("%YAML ")) return failure(number, "directives other than %YAML are not supported");
            line.text = {};
        } else if (!line.text.empty()) {
            content = true;
        }
        // Empty lines are kept as well, because block and quoted scalars read their breaks from
        // the raw lines.
        document.lines.push_back(line);
    }
    if (document.startLine == std::string_view::npos) document.startLine = document.lines.size();
    return document;
}

// Recursive-descent reader over one document's lines. Each method consumes from rest_ and leaves
// at_ on the first line it has not consumed, so callers go on from wherever the callee stopped.
class Reader {
public:
    explicit Reader(Document document) : lines_(std::move(document.lines)) {
        start_ = document.startLine;
        afterStart_ = document.afterStart;
    }

    // With "---" present, the root is the value after the marker, read from afterStart as if after
    // a key at indentation -1. Without it, the root is the first line that holds something, read
    // as a block. Anything left after the root fails.
    std::expected<YamlNode, YamlError> document() {
        std::expected<YamlNode, YamlError> root;
        int rootIndent = 0;
        if (start_ < lines_.size()) {
            at_ = start_;
            rest_ = afterStart_;
            root = value(-1, false, 0);
        } else {
            at_ = 0;
            skipEmptyLines();
            // A document with no content gives a default-constructed YamlNode, not an error.
            if (at_ == lines_.size()) return YamlNode{};
            rootIndent = lines_[at_].indent;
            root = blockNode(-1, 0);
        }
        if (!root) return root;
        skipEmptyLines();
        if (at_ < lines_.size()) {
            const auto& line = lines_[at_];
            // For example, the root starts at indentation 2 and a later line sits at 0.
            if (line.indent < rootIndent) return failure(line.number, "unexpected indentation");
            return failure(line.number, "a second value at the top of the document");
        }
        return root;
    }

private:
    int lineNumber() const {
        if (at_ < lines_.size()) return lines_[at_].number;
        return lines_.empty() ? 1 : lines_.back().number;
    }

    void skipBlanks() { rest_ = trimLeft(rest_); }

    void skipEmptyLines() {
        while (at_ < lines_.size() && lines_[at_].text.empty()) ++at_;
    }

    // The next line that holds something is at `indent`.
    bool at(int indent) {
        skipEmptyLines();
        return at_ < lines_.size() && lines_[at_].indent == indent;
    }

    bool deeperThan(int indent) {
        skipEmptyLines();
        return at_ < lines_.size() && lines_[at_].indent > indent;
    }

    // What follows a value on its line: blanks, then the end or a comment. The line is then done.
    std::expected<void, YamlError> endOfLine() {
        skipBlanks();
        if (!startsComment(rest_)) return failure(lineNumber(), "unexpected text after the value: " + excerpt(rest_));
        ++at_;
        rest_ = {};
        return {};
    }

    // A node that starts a line of its own, at lines_[at_].indent, inside a block at parentIndent.
    std::expected<YamlNode, YamlError> blockNode(int parentIndent, int depth) {
        if (depth > blockDepthLimit) return failure(lineNumber(), "nested too deep");
        const auto& line = lines_[at_];
        if (line.text.front() == '\t') return failure(line.number, "a tab in the indentation");
        if (isListItem(line.text)) return list(line.indent, depth);
        if (line.text.front() == '?' && endsToken(line.text, 1)) return failure(line.number, "complex keys ('? ') are not supported");
        if (startsKey(line)) return mapping(line.indent, depth);
        rest_ = line.text;
        return value(parentIndent, false, depth);
    }

    // A quoted first character makes a key only when the quote closes on the line and ": "
    // follows. Any failure there is swallowed and the line is read as a value instead. rest_ is
    // moved as a side effect, but both callers overwrite it afterwards.
    bool startsKey(const Line& line) {
        const char first = line.text.front();
        if (first == '"' || first == '\'') {
            rest_ = line.text;
            std::string ignored;
            if (!quotedOnOneLine(ignored)) return false;
            skipBlanks();
            return rest_.starts_with(':') && endsToken(rest_, 1);
        }
        // A line such as "&a key: v" is not taken as a key; value() then reads the anchor and
        // fails on the key that follows it.
        if (std::string_view("[{&*!|>%@`").find(first) != std::string_view::npos) return false;
        return colonOfKey(line.text).has_value();
    }

    // The value after "key:", "- " or "---", from rest_ on; it ends with the line it ends on.
    // A value that stops at the end of its line is the block below, or null.
    std::expected<YamlNode, YamlError> value(int parentIndent, bool underKey, int depth) {
        // The line is taken before anything is read, so a null from nested() carries the key's or
        // item's own line.
        const int line = lineNumber();
        auto properties = readProperties();
        if (!properties) return std::unexpected(properties.error());
        skipBlanks();
        std::expected<YamlNode, YamlError> node;
        if (startsComment(rest_)) {
            ++at_;
            rest_ = {};
            // Nothing follows on the line, so the value is the block below it, or null.
            node = nested(parentIndent, line, underKey, depth);
        } else if (rest_.front() == '*') {
            if (!properties->anchor.empty() || !properties->tag.empty())
                return failure(line, "an alias cannot have an anchor or a tag");
            node = alias();
            if (node) {
                if (auto end = endOfLine(); !end) return std::unexpected(end.error());
            }
        } else if (rest_.front() == '|' || rest_.front() == '>') {
            node = blockScalar(parentIndent);
        } else if (rest_.front() == '[' || rest_.front() == '{') {
            node = flowCollection(0);
            if (node) {
                if (auto end = endOfLine(); !end) return std::unexpected(end.error());
            }
        } else if (rest_.front() == '"' || rest_.front() == '\'') {
            node = quotedScalar();
            if (node) {
                skipBlanks();
                // For example, "key: \"a\": b": a quoted key where the value of "key" was
                // expected.
                if (rest_.starts_with(':') && endsToken(rest_, 1)) return failure(lineNumber(), "a key where a value was expected");
                if (auto end = endOfLine(); !end) return std::unexpected(end.error());
            }
        } else {
            // For example, "&x a: 1" on a line of its own: an anchor or tag standing before a key.
            if (colonOfKey(rest_) && (!properties->anchor.empty() || !properties->tag.empty()))
                return failure(line, "an anchor or a tag on a key is not supported");
            node = plainScalar(parentIndent, false);
            if (node) {
                if (auto end = endOfLine(); !end) return std::unexpected(end.error());
            }
        }
        if (!node) return node;
        return finish(std::move(*node), *properties);
    }

    // The value of a key or list item whose line ends after it: a deeper block, a list at the
    // key's own indentation (YAML allows "key:" then "- item" below it), or null.
    std::expected<YamlNode, YamlError> nested(int indent, int line, bool underKey, int depth) {
        if (deeperThan(indent)) return blockNode(indent, depth + 1);
        if (underKey && at(indent) && isListItem(lines_[at_].text)) return list(indent, depth + 1);
        // null with empty text, and flowCollection relies on such a node when it detects empty
        // entries.
        return YamlNode{Kind::null, line, {}, false, {}, {}};
    }

    // Reads consecutive "- " lines at one indentation. Once the loop is done, a line deeper than
    // the list that no item consumed is an error.
    std::expected<YamlNode, YamlError> list(int indent, int depth) {
        YamlNode node{Kind::list, lines_[at_].number, {}, false, {}, {}};
        while (at(indent) && isListItem(lines_[at_].text)) {
            auto& line = lines_[at_];
            const auto content = trimLeft(line.text.substr(1));
            std::expected<YamlNode, YamlError> item;
            if (startsComment(content)) {
                ++at_;
                item = nested(indent, line.number, false, depth);
            } else {
                // The item's line is re-read as its content, indented by the dash and the blanks
                // after it. "- a: 1" at indentation 0 becomes "a: 1" at 2 (6 - 4), so a following
                // "  b: 2" joins the same mapping.
                line.indent += static_cast<int>(line.text.size() - content.size());
                line.text = content;
                item = blockNode(indent, depth + 1);
            }
            if (!item) return item;
            node.items.push_back(std::move(*item));
        }
        if (deeperThan(indent)) return failure(lines_[at_].number, "unexpected indentation");
        return node;
    }

    // Keys are checked for duplicates as they are read, "<<" included. Merged entries are held
    // back until the end, so explicit keys win whatever their order: with "<<: *base" above "x:
    // 2", x stays 2 even where base holds x: 1.
    std::expected<YamlNode, YamlError> mapping(int indent, int depth) {
        YamlNode node{Kind::mapping, lines_[at_].number, {}, false, {}, {}};
        std::set<std::string, std::less<>> keys;
        std::vector<YamlEntry> merged;
        while (at(indent)) {
            const auto& line = lines_[at_];
            if (line.text.front() == '\t') return failure(line.number, "a tab in the indentation");
            if (isListItem(line.text)) return failure(line.number, "a list item where a key was expected");
            if (line.text.front() == '?' && endsToken(line.text, 1)) return failure(line.number, "complex keys ('? ') are not supported");
            rest_ = line.text;
            auto key = blockKey();
            if (!key) return std::unexpected(key.error());
            // Duplicates compare the key text only, so a quoted "a" and a plain a collide.
            if (!keys.insert(key->text).second) return failure(line.number, "key " + excerpt(key->text) + " appears twice");
            auto read = value(indent, true, depth);
            if (!read) return read;
            // Only a plain "<<" merges; its value must be a mapping or a list of mappings.
            if (key->merge) {
                if (auto merging = merge(*read, merged, line.number); !merging) return std::unexpected(merging.error());
            } else {
                node.entries.push_back({std::move(key->text), line.number, std::move(*read)});
            }
        }
        if (deeperThan(indent)) return failure(lines_[at_].number, "unexpected indentation");
        addMerged(node, std::move(merged));
        return node;
    }

    struct Key {
        std::string text;
        // A quoted "<<" is an ordinary key.
        bool merge = false; // the plain key "<<"
    };

    // A key up to its colon, which must be followed by a blank or the end of the line.
    std::expected<Key, YamlError> blockKey() {
        const int line = lineNumber();
        Key key;
        if (rest_.front() == '"' || rest_.front() == '\'') {
            if (auto read = quotedOnOneLine(key.text); !read) return std::unexpected(read.error());
            skipBlanks();
        } else {
            const auto colon = colonOfKey(rest_);
            if (!colon) return failure(line, "expected 'key: value'");
            const auto plain = trimRight(rest_.substr(0, *colon));
            // These first characters are indicators and are refused as plain keys. The empty case
            // is a line that starts with ": ".
            if (plain.empty() || std::string_view("&*!|>%@`[{?").find(plain.front()) != std::string_view::npos)
                return failure(line, "unsupported key " + excerpt(plain));
            key.text = std::string(plain);
            key.merge = plain == "<<";
            rest_.remove_prefix(*colon);
        }
        if (characters(key.text) > keyLengthLimit) return failure(line, "a key longer than 1024 characters: " + excerpt(key.text));
        if (!rest_.starts_with(':') || !endsToken(rest_, 1))
            return failure(line, "expected ':' after the key " + excerpt(key.text));
        rest_.remove_prefix(1);
        return key;
    }

    // "<<: *base" or "<<: [*one, *two]": the keys of those mappings that the mapping does not
    // give itself, an earlier mapping's before a later one's.
    std::expected<void, YamlError> merge(const YamlNode& value, std::vector<YamlEntry>& merged, int line) {
        const auto add = [&](const YamlNode& source) -> std::expected<void, YamlError> {
            if (source.kind != Kind::mapping) return failure(line, "'<<' merges a mapping or a list of mappings");
            for (const auto& entry : source.entries)
                if (std::ranges::none_of(merged, [&](const YamlEntry& e) { return e.key == entry.key; })) merged.push_back(entry);
            return {};
        };
        // A null, a scalar or a nested list as the value fails inside add, because only mappings
        // are accepted.
        if (value.kind != Kind::list) return add(value);
        for (const auto& item : value.items)
            if (auto added = add(item); !added) return added;
        return {};
    }

    // Appends the collected entries after the explicit ones, skipping every key the mapping
    // already has.
    static void addMerged(YamlNode& node, std::vector<YamlEntry> merged) {
        for (auto& entry : merged)
            if (std::ranges::none_of(node.entries, [&](const YamlEntry& e) { return e.key == entry.key; }))
                node.entries.push_back(std::move(entry));
    }

    // Anchor and tag may come in either order, "&a !!str" or "!!str &a", but each may appear only
    // once. A token ends at a blank or a flow indicator, so "[&a x]" reads the anchor "a".
    std::expected<Properties, YamlError> readProperties() {
        Properties properties;
        while (true) {
            skipBlanks();
            if (rest_.empty() || (rest_.front() != '&' && rest_.front() != '!')) return properties;
            const char kind = rest_.front();
            std::size_t end = 1;
            while (end < rest_.size() && !blank(rest_[end]) && !isFlowIndicator(rest_[end])) ++end;
            const auto token = rest_.substr(0, end);
            rest_.remove_prefix(end);
            auto& slot = kind == '&' ? properties.anchor : properties.tag;
            if (!slot.empty()) return failure(lineNumber(), kind == '&' ? "two anchors on one value" : "two tags on one value");
            if (kind == '&') {
                if (token.size() == 1) return failure(lineNumber(), "an anchor without a name");
                slot = std::string(token.substr(1));
            } else {
                if (std::ranges::find(coreTags, token) == coreTags.end())
                    return failure(lineNumber(), "the tag " + excerpt(token) + " is not supported");
                slot = std::string(token);
            }
        }
    }

    // The tag's meaning applied, then the node kept under its anchor.
    std::expected<YamlNode, YamlError> finish(YamlNode node, const Properties& properties) {
        const auto& tag = properties.tag;
        const bool scalar = node.kind == Kind::scalar || node.kind == Kind::null;
        if (tag == "!!map" || tag == "!!seq") {
            const auto wanted = tag == "!!map" ? Kind::mapping : Kind::list;
            if (node.kind != wanted && node.kind != Kind::null)
                return failure(node.line, "'" + tag + "' on " + (scalar ? "a value" : tag == "!!map" ? "a list" : "a mapping"));
            node.kind = wanted;
        } else if (!tag.empty() && !scalar) {
            return failure(node.line, "'" + tag + "' on a list or mapping");
        } else if (tag == "!!str" || tag == "!") {
            node.kind = Kind::scalar;
            node.quoted = true;
        } else if (tag == "!!null") {
            node.kind = Kind::null;
        }
        if (!properties.anchor.empty()) {
            const auto count = nodeCount(node);
            // The check subtracts rather than adds: copied_ never rises above yamlCopyLimit, so
            // the subtraction cannot wrap, and an overflowing sum is never formed.
            if (count > yamlCopyLimit - copied_) return tooManyCopies(node.line);
            copied_ += count;
            // An anchor is stored only once its node is finished, so an alias inside the anchored
            // node cannot refer to that node. A name defined again replaces the earlier node for
            // later aliases.
            anchors_.insert_or_assign(properties.anchor, node);
        }
        return node;
    }

    std::unexpected<YamlError> tooManyCopies(int line) const {
        return failure(line, "anchors and aliases copy more than " + std::to_string(yamlCopyLimit) + " nodes");
    }

    // Aliases are resolved by copying the stored node, with its node count charged to copied_ just
    // as anchoring charges it. The copy takes the alias's line, so later errors point at the
    // alias.
    std::expected<YamlNode, YamlError> alias() {
        const int line = lineNumber();
        std::size_t end = 1;
        while (end < rest_.size() && !blank(rest_[end]) && !isFlowIndicator(rest_[end])) ++end;
        const auto name = rest_.substr(1, end - 1);
        rest_.remove_prefix(end);
        const auto found = anchors_.find(name);
        if (found == anchors_.end()) return failure(line, "unknown anchor " + excerpt(name));
        const auto count = nodeCount(found->second);
        if (count > yamlCopyLimit - copied_) return tooManyCopies(line);
        copied_ += count;
        auto node = found->second;
        node.line = line;
        return node;
    }

    // Moves to the next line for a value that goes on; false at the document's end.
    bool nextLine() {
        if (at_ + 1 >= lines_.size()) return false;
        ++at_;
        rest_ = trimLeft(lines_[at_].raw);
        return true;
    }

    // A plain scalar ends at " #", at ": " and, in a flow, at , [ ] { } ?. It goes on over the
    // lines below that are indented deeper than its block (in a flow: any line), each line break
    // read as a blank and each empty line as a line feed; a comment ends it.
    std::expected<YamlNode, YamlError> plainScalar(int parentIndent, bool inFlow) {
        const int line = lineNumber();
        const char first = rest_.front();
        if (std::string_view("@`%|>").find(first) != std::string_view::npos)
            return failure(line, std::string("'") + first + "' cannot start a value here");
        // "- ", "? " and ": " at the start are indicators, but "-1" or ":x" are plain text.
        if ((first == '-' || first == '?' || first == ':') && endsToken(rest_, 1))
            return failure(line, std::string("'") + first + " ' cannot start a value here");
        std::string text, separator; // what the line breaks before the next piece read as
        while (true) {
            std::size_t end = 0;
            while (end < rest_.size()) {
                const char c = rest_[end];
                if (c == '#' && end > 0 && blank(rest_[end - 1])) break;
                if (c == ':' && endsToken(rest_, end + 1)) break;
                if (inFlow && (isFlowIndicator(c) || c == '?')) break;
                ++end;
            }
            // Each piece is trimmed on the right and empty pieces are skipped, so no separator is
            // left dangling.
            if (const auto piece = trimRight(rest_.substr(0, end)); !piece.empty()) {
                text += separator;
                text += piece;
            }
            rest_.remove_prefix(end);
            // In a block, the scan stops at a colon only when a blank or the end follows. "key:
            // a\n  b: c" reads the second line as a continuation, meets ": " there and fails as
            // unexpected indentation.
            if (rest_.starts_with(':') && !inFlow) {
                // A colon that makes a key: on the value's own line a second ': ', below it a line
                // that is a key indented deeper than its mapping's.
                if (lineNumber() == line) return failure(line, "a value may not hold ': ' unquoted");
                return failure(lineNumber(), "unexpected indentation");
            }
            // What is left is a comment, or in a flow an indicator; it stays in rest_ for
            // endOfLine or flowCollection.
            if (!rest_.empty()) break; // a comment or an indicator
            std::size_t next = at_ + 1, breaks = 0;
            while (next < lines_.size() && trimLeft(lines_[next].raw).empty()) ++next, ++breaks;
            if (next >= lines_.size() || lines_[next].text.empty()) break; // the end, or a comment
            // A block continuation must sit deeper than the parent's indentation; a line at or
            // above it belongs to the enclosing block.
            if (!inFlow && lines_[next].indent <= parentIndent) break;
            at_ = next;
            rest_ = trimLeft(inFlow ? lines_[next].raw : lines_[next].text);
            // "a\n  b" gives "a b", while "a\n\n  b" gives "a\nb": one line feed for each empty
            // line and no blank.
            separator = breaks == 0 ? std::string(" ") : std::string(breaks, '\n');
        }
        // Quoted and block scalars are built elsewhere, so a quoted "null" stays a scalar.
        const bool null = text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL";
        return YamlNode{null ? Kind::null : Kind::scalar, line, std::move(text), false, {}, {}};
    }

    // A quoted key: it must end on its line, as a key cannot go on over several.
    std::expected<void, YamlError> quotedOnOneLine(std::string& text) {
        const int line = lineNumber();
        const auto saved = at_;
        auto read = quoted();
        const bool oneLine = at_ == saved;
        at_ = saved;
        if (!read) return std::unexpected(read.error());
        if (!oneLine) return failure(line, "a quoted key must end on its line");
        text = std::move(*read);
        return {};
    }

    std::expected<YamlNode, YamlError> quotedScalar() {
        const int line = lineNumber();
        auto text = quoted();
        if (!text) return std::unexpected(text.error());
        return YamlNode{Kind::scalar, line, std::move(*text), true, {}, {}};
    }

    // A quoted scalar may go on over several lines: a line break reads as a blank, each empty
    // line as a line feed, and a double-quoted line that ends in '\' joins the next without one.
    std::expected<std::string, YamlError> quoted() {
        const int line = lineNumber();
        const char quote = rest_.front();
        rest_.remove_prefix(1);
        std::string text;
        // text beyond kept may hold blanks from the source line, which a line break drops; blanks
        // that escapes wrote stay. "\"a\\t\n b\"" keeps its tab and gives "a\t b".
        std::size_t kept = 0; // what escapes wrote: blanks before a line break but these go
        while (true) {
            if (rest_.empty()) {
                text.erase(std::max(kept, trimRight(text).size()));
                std::size_t breaks = 0;
                while (true) {
                    if (!nextLine()) return failure(line, "a quoted value that does not end");
                    // An empty continuation line counts as one line feed; any line that holds
                    // something ends the run of breaks.
                    if (!rest_.empty()) break;
                    ++breaks;
                }
                if (breaks == 0) text += ' ';
                else text.append(breaks, '\n');
                continue;
            }
            const char c = rest_.front();
            rest_.remove_prefix(1);
            if (c == quote) {
                // In single quotes, a doubled quote stands for one quote and does not end the
                // value.
                if (quote == '\'' && rest_.starts_with('\'')) {
                    text += '\'';
                    rest_.remove_prefix(1);
                    continue;
                }
                return text;
            }
            if (c == '\\' && quote == '"') {
                // A backslash at the end of the line joins the next line that holds something,
                // with no blank between them. kept moves up so that blanks written before the
                // backslash survive.
                if (rest_.empty()) {
                    // An escaped line break: the next line's content follows at once.
                    if (!nextLine()) return failure(line, "a quoted value that does not end");
                    while (rest_.empty())
                        if (!nextLine()) return failure(line, "a quoted value that does not end");
                    kept = text.size();
                    continue;
                }
                auto escaped = escape();
                if (!escaped) return std::unexpected(escaped.error());
                text += *escaped;
                kept = text.size();
                continue;
            }
            text += c;
        }
    }

    // Called only with rest_ non-empty, because quoted() handles a backslash at the end of the
    // line itself. A backslash followed by a literal tab also gives a tab.
    std::expected<std::string, YamlError> escape() {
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
        case 'N': return std::string("\xC2\x85");
        case '_': return std::string("\xC2\xA0");
        case 'L': return std::string("\xE2\x80\xA8");
        case 'P': return std::string("\xE2\x80\xA9");
        case 'x':
        case 'u':
        case 'U': {
            const std::size_t width = c == 'x' ? 2 : c == 'u' ? 4 : 8;
            if (rest_.size() < width) return failure(lineNumber(), "a short \\" + std::string(1, c) + " escape");
            const auto code = hexValue(rest_.substr(0, width));
            rest_.remove_prefix(width);
            // Code points above 0x10FFFF and surrogates are rejected before they are encoded.
            if (!code || *code > 0x10FFFF || (*code >= 0xD800 && *code <= 0xDFFF))
                return failure(lineNumber(), "an invalid \\" + std::string(1, c) + " escape");
            std::string out;
            appendUtf8(out, *code);
            return out;
        }
        default: return failure(lineNumber(), "unknown escape " + excerpt(std::string("\\") + c));
        }
    }

    // | keeps the line breaks, > folds lines into one; then '-' drops the last line break, '+'
    // keeps every trailing one, neither keeps one; a digit gives the content's indentation
    // beyond the block's, else the first line that holds something does. As go-yaml's scanner.
    std::expected<YamlNode, YamlError> blockScalar(int parentIndent) {
        const int line = lineNumber();
        const bool folded = rest_.front() == '>';
        rest_.remove_prefix(1);
        // chomping is 0 for clip, 1 for keep ('+') and -1 for strip ('-'). The two indicators may
        // come in either order, each at most once, so "|2-" and "|-2" both work.
        int chomping = 0, increment = 0;
        for (int i = 0; i < 2 && !rest_.empty(); ++i) {
            const char c = rest_.front();
            // Only 1 to 9 are taken as an increment; a '0' ends the loop and fails at the next
            // check.
            if ((c == '+' || c == '-') && chomping == 0) chomping = c == '+' ? 1 : -1;
            else if (c >= '1' && c <= '9' && increment == 0) increment = c - '0';
            else break;
            rest_.remove_prefix(1);
        }
        if (!rest_.empty() && !blank(rest_.front()) && rest_.front() != '#')
            return failure(line, "unexpected text after the block scalar's indicator: " + excerpt(rest_));
        if (auto end = endOfLine(); !end) return std::unexpected(end.error());

        // parentIndent is -1 for a value at the top of the document; base treats that as 0.
        const int base = std::max(parentIndent, 0);
        // With a digit, the content sits that far beyond the parent: a key at indentation 2 with
        // "|2" reads its content from column 4.
        int indent = increment > 0 ? base + increment : 0;
        const auto spaces = [](std::string_view raw) {
            return static_cast<int>(std::min(raw.find_first_not_of(' '), raw.size()));
        };
        // Without a digit, the content's indentation is the larger of the widest all-space line
        // before the first content and that content's leading spaces, and at least parentIndent +
        // 1. "key: |\n   a" at the top level gives 3.
        if (indent == 0) {
            int widest = 0;
            std::size_t probe = at_;
            while (probe < lines_.size() && spaces(lines_[probe].raw) == static_cast<int>(lines_[probe].raw.size())) {
                widest = std::max(widest, spaces(lines_[probe].raw));
                ++probe;
            }
            indent = probe < lines_.size() ? std::max(widest, spaces(lines_[probe].raw)) : widest;
            indent = std::max({indent, parentIndent + 1, 1});
        }

        std::string text, leadingBreak, trailingBreaks;
        bool leadingBlank = false;
        while (at_ < lines_.size()) {
            const auto raw = lines_[at_].raw;
            const int lead = spaces(raw);
            // A line of spaces no wider than the indentation is empty and only adds a line break.
            // A wider one falls through and keeps its extra spaces as content.
            if (lead >= static_cast<int>(raw.size()) && lead <= indent) { // an empty line
                trailingBreaks += '\n';
                ++at_;
                continue;
            }
            // A less indented line with content, a comment included, ends the block and stays for
            // the caller.
            if (lead < indent) break;
            const auto content = raw.substr(static_cast<std::size_t>(indent));
            const bool trailingBlank = blank(content.front());
            // Folding turns a single break between two lines that both start without a blank into
            // a space. With empty lines between them, that break is dropped and the empty lines'
            // breaks remain: ">\n a\n b" gives "a b\n", and ">\n a\n\n b" gives "a\nb\n".
            if (folded && leadingBreak == "\n" && !leadingBlank && !trailingBlank) {
                if (trailingBreaks.empty()) text += ' ';
                leadingBreak.clear();
            }
            text += leadingBreak;
            text += trailingBreaks;
            leadingBreak.clear();
            trailingBreaks.clear();
            leadingBlank = trailingBlank;
            text += content;
            leadingBreak = "\n";
            ++at_;
        }
        // With "a" followed by one empty line, clip gives "a\n", strip gives "a" and keep gives
        // "a\n\n".
        if (chomping != -1) text += leadingBreak;
        if (chomping == 1) text += trailingBreaks;
        rest_ = {};
        // Marked as quoted so that a block holding "null" is not read as null.
        return YamlNode{Kind::scalar, line, std::move(text), true, {}, {}};
    }

    // Blanks, line breaks and comments between the parts of a flow collection.
    std::expected<void, YamlError> skipFlowSpace(int line) {
        while (true) {
            skipBlanks();
            if (!rest_.empty() && rest_.front() != '#') return {};
            if (!nextLine()) return failure(line, "a flow list or mapping that does not end");
        }
    }

    std::expected<YamlNode, YamlError> flowValue(int depth) {
        const int line = lineNumber();
        auto properties = readProperties();
        if (!properties) return std::unexpected(properties.error());
        if (auto space = skipFlowSpace(line); !space) return std::unexpected(space.error());
        std::expected<YamlNode, YamlError> node;
        const char first = rest_.front();
        // ',', ']' or '}' where a value should be gives an empty null, which flowCollection uses
        // to tell an empty entry.
        if (isFlowIndicator(first) && first != '[' && first != '{') {
            node = YamlNode{Kind::null, line, {}, false, {}, {}};
        } else if (first == '*') {
            if (!properties->anchor.empty() || !properties->tag.empty())
                return failure(line, "an alias cannot have an anchor or a tag");
            node = alias();
        } else if (first == '[' || first == '{') {
            node = flowCollection(depth + 1);
        } else if (first == '"' || first == '\'') {
            node = quotedScalar();
        } else {
            node = plainScalar(-1, true);
        }
        if (!node) return node;
        return finish(std::move(*node), *properties);
    }

    // Reads from the opening bracket through its close, across lines. It leaves rest_ just after
    // the close, for endOfLine in a block or for the enclosing flow.
    std::expected<YamlNode, YamlError> flowCollection(int depth) {
        const int line = lineNumber();
        if (depth > flowDepthLimit) return failure(line, "flow collections nested too deep");
        const bool isMapping = rest_.front() == '{';
        const char close = isMapping ? '}' : ']';
        rest_.remove_prefix(1);
        YamlNode node{isMapping ? Kind::mapping : Kind::list, line, {}, false, {}, {}};
        std::set<std::string, std::less<>> keys;
        std::vector<YamlEntry> merged;
        const auto space = [&] { return skipFlowSpace(line); };
        while (true) {
            // After a comma the loop comes back here, so a trailing comma as in "[a, b,]" is
            // accepted.
            if (auto s = space(); !s) return std::unexpected(s.error());
            if (rest_.front() == close) {
                rest_.remove_prefix(1);
                addMerged(node, std::move(merged));
                return node;
            }
            if (rest_.front() == '?' && endsToken(rest_, 1)) return failure(lineNumber(), "complex keys ('? ') are not supported");
            const int entryLine = lineNumber();
            auto first = flowValue(depth);
            if (!first) return first;
            if (auto s = space(); !s) return std::unexpected(s.error());
            // A plain scalar in a flow stops at a colon only before a blank, so "a:b" stays one
            // value, while the JSON form {"a":1} pairs straight after the quote.
            const bool paired = rest_.front() == ':';
            // "[a,,b]" fails here; "{a}" and "[a: 1]" do not, because they hold a key.
            if (!paired && first->kind == Kind::null && first->text.empty())
                return failure(entryLine, "an empty entry in a flow list or mapping");
            // In a mapping every entry is a key, and "{a}" gives a with a null value. In a list,
            // "[a: 1]" becomes one item, a mapping of one pair.
            if (isMapping || paired) {
                // A key: a value of its own (in a flow list, a mapping of one pair), or null.
                if (first->kind == Kind::list || first->kind == Kind::mapping)
                    return failure(entryLine, "complex keys (a list or mapping as a key) are not supported");
                // The value stays null when no ':' follows the key, as in "{a, b: 1}".
                YamlNode second{Kind::null, lineNumber(), {}, false, {}, {}};
                if (paired) {
                    rest_.remove_prefix(1);
                    auto read = flowValue(depth);
                    if (!read) return read;
                    second = std::move(*read);
                }
                if (characters(first->text) > keyLengthLimit) return failure(entryLine, "a key longer than 1024 characters: " + excerpt(first->text));
                const bool merge = first->text == "<<" && !first->quoted;
                // Each pair in a flow list is its own mapping, so duplicate and merge checks apply
                // only inside "{...}".
                if (!isMapping) {
                    YamlNode pair{Kind::mapping, entryLine, {}, false, {}, {}};
                    pair.entries.push_back({std::move(first->text), entryLine, std::move(second)});
                    node.items.push_back(std::move(pair));
                } else if (!keys.insert(first->text).second) {
                    return failure(entryLine, "key " + excerpt(first->text) + " appears twice");
                } else if (merge) {
                    if (auto merging = this->merge(second, merged, entryLine); !merging) return std::unexpected(merging.error());
                } else {
                    node.entries.push_back({std::move(first->text), entryLine, std::move(second)});
                }
            } else {
                node.items.push_back(std::move(*first));
            }
            if (auto s = space(); !s) return std::unexpected(s.error());
            // After a comma the loop reads the next entry or the close; anything else after an
            // entry fails.
            if (rest_.front() == ',') {
                rest_.remove_prefix(1);
            } else if (rest_.front() != close) {
                return failure(lineNumber(), std::string("expected ',' or '") + close + "'");
            }
        }
    }

    std::vector<Line> lines_;
    std::size_t start_ = 0;
    std::string_view afterStart_;
    std::size_t at_ = 0;    // the line being read
    std::string_view rest_; // what is left of it
    // Finished copies of anchored nodes by name; std::less<> lets alias() look names up with a
    // string_view.
    std::map<std::string, YamlNode, std::less<>> anchors_;
    // Nodes copied so far by anchoring and aliasing together; finish and alias keep it at or below
    // yamlCopyLimit.
    std::size_t copied_ = 0;
};

} // namespace

// Builds a fresh Reader for each call, so anchors and the copy count never carry over from one
// text to the next.
std::expected<YamlNode, YamlError> parseYaml(std::string_view text) {
    auto document = splitDocument(text);
    if (!document) return std::unexpected(document.error());
    return Reader(std::move(*document)).document();
}

} // namespace access_control
