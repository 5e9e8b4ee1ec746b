#include "snapshot/exposition.h"

#include "utf8.h"

#include <charconv>
#include <cmath>

namespace snapshot {

void appendNumber(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    if (std::isinf(value)) {
        out += value > 0 ? "+Inf" : "-Inf";
        return;
    }
    char buffer[32];
    // Exact below 2^53; the counters' usual case, and without a float conversion's cost.
    const bool whole = value == std::trunc(value) && std::fabs(value) < 9007199254740992.0;
    const auto end = whole ? std::to_chars(buffer, buffer + sizeof buffer, static_cast<long long>(value)).ptr
                           : std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out.append(buffer, end);
}

void Exposition::family(std::string_view name, std::string_view type, std::string_view help) {
    text_ += "# HELP ";
    text_ += name;
    text_ += ' ';
    text_ += help;
    text_ += "\n# TYPE ";
    text_ += name;
    text_ += ' ';
    text_ += type;
    text_ += '\n';
}

Exposition& Exposition::start(std::string_view name) {
    text_ += name;
    labelled_ = false;
    return *this;
}

Exposition& Exposition::label(std::string_view key, std::string_view value) {
    text_ += labelled_ ? ',' : '{';
    labelled_ = true;
    text_ += key;
    text_ += "=\"";
    // Label values escape backslash, double quote and line feed. A value that is not valid UTF-8
    // (an interface or mount point may be named with any bytes) fails the whole scrape in
    // Prometheus, so each stray byte becomes U+FFFD, as in the JSON.
    for (std::size_t i = 0; i < value.size();) {
        const char c = value[i];
        if (static_cast<unsigned char>(c) >= 0x80) {
            const auto length = utf8::sequenceLength(value, i);
            text_ += length == 0 ? utf8::replacement : value.substr(i, length);
            i += length == 0 ? 1 : length;
            continue;
        }
        if (c == '\\')
            text_ += "\\\\";
        else if (c == '"')
            text_ += "\\\"";
        else if (c == '\n')
            text_ += "\\n";
        else
            text_ += c;
        ++i;
    }
    text_ += '"';
    return *this;
}

Exposition& Exposition::label(std::string_view key, unsigned value) {
    char buffer[16];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return label(key, std::string_view(buffer, static_cast<std::size_t>(end - buffer)));
}

void Exposition::value(double value) {
    if (labelled_) text_ += '}';
    text_ += ' ';
    appendNumber(text_, value);
    text_ += '\n';
}

void Exposition::single(std::string_view name, std::string_view type, std::string_view help, double value) {
    family(name, type, help);
    start(name).value(value);
}

} // namespace snapshot
