#pragma once

// The usage text of the program, exactly as it must be printed.
inline constexpr const char kUsageText[] =
    "Usage: zolma [options]\n"
    "\n"
    "Options:\n"
    "  -c, --config <file>                       config file\n"
    "  -h, --help                                display this help text and exit\n"
    "  -l, --logfile <file>                      log file (filename is optional)\n"
    "  -L, --loglevel <level>                    log level (none, error, warning, info)\n"
    "  -t, --configtest                          test config file\n"
    "  -v, --version                             output version information and exit\n"
    "\n"
    "Service control options:\n"
    "  --service-install                         install service\n"
    "  --service-uninstall                       uninstall service\n"
    "  --service-startup <type>                  start type (auto, auto-delayed, manual, disabled)\n"
    "  --service-start                           start service\n"
    "  --service-stop                            stop service\n"
    "  --service-restart                         restart service\n";
