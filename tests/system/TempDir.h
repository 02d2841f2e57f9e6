#pragma once

#include <string>

namespace systest {

// A folder of its own under the system's temporary folder, removed with
// everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path()/name
    std::string file(const std::string& name) const;
    // Writes text to path()/name (parent folders made as needed); the full path.
    std::string write(const std::string& name, const std::string& text) const;

private:
    std::string path_;
};

} // namespace systest
