#pragma once

namespace bench {

// The command line of a bench program: an option as its first argument, and
// figures by their position, each with a default and a floor.
class BenchArguments {
public:
    BenchArguments(int argc, char** argv) : argc_(argc), argv_(argv) {}

    // Whether the first argument is this option.
    bool firstIs(const char* option) const;
    // The whole number at this position, at least 1; the fallback when the
    // command line does not reach it.
    int count(int position, int fallback) const;
    // The number at this position, at least `least`; the fallback when the
    // command line does not reach it.
    double number(int position, double fallback, double least) const;

private:
    int argc_;
    char** argv_;
};

} // namespace bench
