#include "platform/FileLog.h"

#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <stdexcept>
#include <unistd.h>
#include <vector>

#include "platform/Files.h"

namespace {

// $HOME, else the home folder of the user's password database entry.
std::string profileFolder()
{
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0')
        return home;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry;
    passwd* result = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) != 0 || result == nullptr ||
        result->pw_dir == nullptr || *result->pw_dir == '\0')
        throw std::runtime_error("Failed to get user's profile folder");
    return result->pw_dir;
}

// The folder part of a file name: up to its last '/'; none for a bare name.
std::string folderOf(const std::string& fileName)
{
    size_t slash = fileName.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    return slash == 0 ? std::string("/") : fileName.substr(0, slash);
}

} // namespace

FileLog::FileLog(const std::string& fileName)
    : m_fileName(fileName.empty() ? profileFolder() + "/zolma/zolma.log" : fileName)
{
    std::string folder = folderOf(m_fileName);
    if (!folder.empty() && !createDirectories(folder))
        throw std::runtime_error("Failed to create directory");
    const int fd = ::open(m_fileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        throw std::runtime_error("Couldn't open log file");
    m_buffer = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(fd, std::ios::out | std::ios::app);
    if (!m_buffer->is_open()) {
        ::close(fd);
        throw std::runtime_error("Couldn't open log file");
    }
    m_file.rdbuf(m_buffer.get());
}

void FileLog::write(int level, const std::string& text)
{
    if (!m_buffer->is_open())
        return;
    writePrefix(level, m_file);
    m_file << text << std::endl;
    // A failed line (disk full) is dropped; the next one is tried again.
    m_file.clear();
}
