#include "server/ServiceController.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "server/limits/LimitFigures.h"
#include "server/Service.h"
#include "server/Subprocess.h"
#include "server/SystemdText.h"

// How the service control manager's operations map onto systemd:
//   creating the service          the unit file, daemon-reload, enable
//   deleting it                   disable, the files removed, daemon-reload
//   start type automatic          the service enabled (multi-user.target)
//   delayed automatic start       the timer enabled instead (OnBootSec)
//   start type on demand          neither enabled
//   start type disabled           neither enabled, RefuseManualStart=yes
//   StartService, stop control    systemctl --no-block start / stop
//   user control 128 (reload)     ExecReload: SIGHUP to the main process

namespace {

const char kDefaultUnitFolder[] = "/etc/systemd/system";
const char kDefaultSystemctl[] = "/bin/systemctl";
// A delayed automatic start comes about two minutes after the automatic ones.
const char kDelayedStart[] = "2min";

const char kInstallFailed[] = "Failed to install service";
const char kUninstallFailed[] = "Failed to uninstall service";
const char kStartupTypeFailed[] = "Failed to configure startup type service";

std::string environmentOr(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

// One word of a unit file's command line, quoted whole and escaped so that no
// text can end the word or the line, add a directive, be expanded when the
// service starts or make systemd ignore the line: "%" (specifiers) and "$"
// (environment variables) are doubled, a backslash or double quote is escaped
// with a backslash, and control characters (a line end among them) and bytes
// that are not UTF-8 are written as \xhh, which systemd turns back into the
// bytes themselves.
std::string unitWord(const std::string& text)
{
    std::string word;
    for (const char c : text) {
        if (c == '%' || c == '$')
            word += c;
        else if (c == '\\' || c == '"')
            word += '\\';
        word += c;
    }
    return "\"" + escapeForSystemd(word) + "\"";
}

// The log file option comes as -l with the file name in double quotes inside
// its one argument, as a command line that is split at blanks needs it.
// Each word of the unit file is quoted whole already, so the inner quotes go
// and the service receives -l directly followed by the name. The words behind
// -c and -L are values and are taken as they are.
std::string serviceCommandLine(const std::string& program, const std::list<std::string>& arguments)
{
    std::string line = unitWord(program);
    bool isValue = false;
    for (const std::string& argument : arguments) {
        const bool quotedLogFile = !isValue && argument.size() >= 4 && argument.compare(0, 3, "-l\"") == 0
            && argument.back() == '"';
        line += ' ';
        line += unitWord(quotedLogFile ? "-l" + argument.substr(3, argument.size() - 4) : argument);
        isValue = !isValue && (argument == "-c" || argument == "-L");
    }
    return line;
}

std::string serviceUnitText(const std::string& commandLine)
{
    return "[Unit]\n"
           "Description=" + g_serviceDisplayName + "\n"
           "\n"
           "[Service]\n"
           "Type=notify\n"
           "ExecStart=" + commandLine + "\n"
           "ExecReload=/bin/kill -HUP $MAINPID\n"
           // Each connection and each detached session is a thread: the
           // manager's usual task limit would cap the server below its caps.
           "TasksMax=" + std::to_string(LimitFigures::tasksForTheCaps()) + "\n"
           "\n"
           "[Install]\n"
           "WantedBy=multi-user.target\n";
}

std::string timerUnitText()
{
    return "[Unit]\n"
           "Description=" + g_serviceDisplayName + ", delayed start\n"
           "\n"
           "[Timer]\n"
           "OnBootSec=" + kDelayedStart + "\n"
           "Unit=" + g_serviceName + ".service\n"
           "\n"
           "[Install]\n"
           "WantedBy=timers.target\n";
}

const char kDisabledDropInText[] = "[Unit]\n"
                                   "RefuseManualStart=yes\n";

// Writes a file of mode 0644 in one go; exclusive: it must not exist yet. A
// symbolic link in its place is never followed.
bool writeFile(const std::string& path, const std::string& text, bool exclusive)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (exclusive ? O_EXCL : O_TRUNC),
                          0644);
    if (fd < 0)
        return false;
    bool written = fchmod(fd, 0644) == 0;
    for (size_t done = 0; written && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        written = n > 0;
        done += written ? size_t(n) : 0;
    }
    return ::close(fd) == 0 && written;
}

// Removes a file; one that is not there counts as removed.
bool removeFile(const std::string& path)
{
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool isFolder(const std::string& path)
{
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

} // namespace

ServiceController::ServiceController()
    : m_unitFolder(environmentOr("ZOLMA_SYSTEMD_UNIT_DIR", kDefaultUnitFolder))
    , m_systemctl(environmentOr("ZOLMA_SYSTEMCTL", kDefaultSystemctl))
{
    if (!isFolder(m_unitFolder) || access(m_systemctl.c_str(), X_OK) != 0)
        throw std::runtime_error("Failed to open service manager");
}

std::string ServiceController::unitFile() const
{
    return m_unitFolder + "/" + g_serviceName + ".service";
}

std::string ServiceController::timerFile() const
{
    return m_unitFolder + "/" + g_serviceName + ".timer";
}

std::string ServiceController::disabledDropIn() const
{
    return unitFile() + ".d/disabled.conf";
}

void ServiceController::install(const std::list<std::string>& arguments)
{
    const std::optional<std::string> program = Subprocess::ownProgramPath();
    if (!program)
        throw std::runtime_error(kInstallFailed);
    // Like creating a service, the unit file must not exist yet.
    if (!writeFile(unitFile(), serviceUnitText(serviceCommandLine(*program, arguments)), true))
        throw std::runtime_error(kInstallFailed);
    try {
        if (!writeFile(timerFile(), timerUnitText(), false))
            throw std::runtime_error(kInstallFailed);
        systemctl({"daemon-reload"}, kInstallFailed);
        systemctl({"--quiet", "enable", g_serviceName + ".service"}, kInstallFailed);
    } catch (...) {
        removeFile(timerFile());
        removeFile(unitFile());
        throw;
    }
}

void ServiceController::uninstall()
{
    requireInstalled(kUninstallFailed);
    // Disabled while the files exist: systemctl finds the links through them.
    systemctl({"--quiet", "disable", g_serviceName + ".service", g_serviceName + ".timer"}, kUninstallFailed);
    removeFile(disabledDropIn());
    // The drop-in folder goes only when nothing else lies in it.
    ::rmdir((unitFile() + ".d").c_str());
    if (!removeFile(timerFile()) || !removeFile(unitFile()))
        throw std::runtime_error(kUninstallFailed);
    systemctl({"daemon-reload"}, kUninstallFailed);
}

void ServiceController::setStartupType(ServiceStartupType type)
{
    requireInstalled(kStartupTypeFailed);
    if (type == ServiceStartupDisabled) {
        const std::string folder = unitFile() + ".d";
        if ((::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
            || !writeFile(disabledDropIn(), kDisabledDropInText, false))
            throw std::runtime_error(kStartupTypeFailed);
    } else if (!removeFile(disabledDropIn())) {
        throw std::runtime_error(kStartupTypeFailed);
    }
    systemctl({"daemon-reload"}, kStartupTypeFailed);
    // The delayed start is the timer's, the automatic start the service's own
    // link; whichever of the two the type asks for is enabled.
    systemctl({"--quiet", "disable", g_serviceName + ".service", g_serviceName + ".timer"}, kStartupTypeFailed);
    if (type == ServiceStartupAuto)
        systemctl({"--quiet", "enable", g_serviceName + ".service"}, kStartupTypeFailed);
    else if (type == ServiceStartupAutoDelayed)
        systemctl({"--quiet", "enable", g_serviceName + ".timer"}, kStartupTypeFailed);
}

void ServiceController::start()
{
    systemctl({"--no-block", "start", g_serviceName + ".service"}, "Failed to start service");
}

void ServiceController::stop(bool waitForStopped)
{
    if (waitForStopped)
        systemctl({"stop", g_serviceName + ".service"}, "Failed to stop service");
    else
        systemctl({"--no-block", "stop", g_serviceName + ".service"}, "Failed to stop service");
}

void ServiceController::systemctl(std::initializer_list<std::string> arguments, const char* failure) const
{
    std::vector<std::string> command{m_systemctl};
    command.insert(command.end(), arguments);
    int exitCode = -1;
    try {
        // Its output is not the program's: only the success lines are.
        exitCode = Subprocess::run(command, true);
    } catch (const std::exception&) {
    }
    if (exitCode != 0)
        throw std::runtime_error(failure);
}

void ServiceController::requireInstalled(const char* failure) const
{
    struct stat status;
    if (::lstat(unitFile().c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        throw std::runtime_error(failure);
}
