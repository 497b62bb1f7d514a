// What the tools' command lines share: --help and --version print and end
// with status 0; a wrong command line is one line on standard error, naming
// the tool, and status 2.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdio>
#include <optional>
#include <string>

namespace tools {

inline constexpr int STATUS_USAGE = 2;

// Gives app the --version flag, printing "TOOL (kelvane-flash-update) VERSION".
inline void add_version_flag(CLI::App& app, const char* tool, const char* version) {
    app.set_version_flag("--version", std::string(tool) + " (kelvane-flash-update) " + version);
}

// Parses the command line into app; the status to end with at once (help,
// version, a wrong command line), or nothing when the work is to be done.
inline std::optional<int> parse_command_line(CLI::App& app, int argc, char** argv, const char* tool) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return app.exit(e); // --help, --version
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "%s: %s (see %s --help)\n", tool, e.what(), tool);
        return STATUS_USAGE;
    }
    return std::nullopt;
}

} // namespace tools
