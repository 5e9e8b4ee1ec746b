#pragma once
// Writes the text exposition format (version 0.0.4) straight into one string: no sample or label
// set is built on its own.
#include <string>
#include <string_view>

namespace snapshot {

class Exposition {
public:
    Exposition() { text_.reserve(96 * 1024); }

    void family(std::string_view name, std::string_view type, std::string_view help);
    // A sample: start(name), then label(key, value) for each label, then value(v).
    Exposition& start(std::string_view name);
    // The value escaped, each byte of it that starts no valid UTF-8 sequence written as U+FFFD.
    Exposition& label(std::string_view key, std::string_view value);
    Exposition& label(std::string_view key, unsigned value);
    void value(double value);
    // A family of one unlabelled sample.
    void single(std::string_view name, std::string_view type, std::string_view help, double value);

    std::string take() { return std::move(text_); }

private:
    std::string text_;
    bool labelled_ = false;
};

// Shortest text that reads back exactly; whole numbers without a fraction or an exponent.
void appendNumber(std::string& out, double value);

} // namespace snapshot
