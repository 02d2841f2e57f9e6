#pragma once

#include <fstream>
#include <map>
#include <string>

namespace soak {

// Reads the server's log file as it grows and counts its warnings and
// errors, by their text with every number replaced by '#', so that
// "Client #12 ..." and "Client #40 ..." count as one.
class ServerLog {
public:
    explicit ServerLog(const std::string& path) : path_(path) {}

    // Reads the lines written since the last call.
    void update();
    long warnings() const { return warnings_; }
    long errors() const { return errors_; }
    void print() const;

private:
    void count(const std::string& line);

    std::string path_;
    std::ifstream in_;
    std::string partial_;
    long warnings_ = 0;
    long errors_ = 0;
    std::map<std::string, long> texts_;
};

} // namespace soak
