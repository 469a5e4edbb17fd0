#pragma once
// The command-line conventions every Tessel tool keeps (CLI11 underneath):
// - `--help` lists every option with its default; `--version` prints "<tool> <version>"; both exit 0;
// - a usage error (an unknown sub-command or option, a missing or bad value) is one line on
//   standard error, "<tool>: error: <what>", naming the word at fault, and exits with 2;
// - every other failure is one line "<tool>: error: <why>" and exits with 1 (the tools' own code).
//
//   CLI::App app{"..."};
//   Tessel::CommandLine::Setup(app);              // before adding options
//   ... options and sub-commands ...
//   if (auto code = Tessel::CommandLine::Parse(app, "tessel-content", argc, argv)) return *code;

#include <CLI/CLI.hpp>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#ifndef TESSEL_VERSION
#define TESSEL_VERSION "unknown"
#endif

namespace Tessel::CommandLine {

inline void Setup(CLI::App& app, const std::string& tool) {
    app.option_defaults()->always_capture_default();
    app.set_version_flag("--version", tool + " " TESSEL_VERSION, "Print the version and exit");
}

namespace Detail {

// The innermost sub-command given on the command line (the app itself when none).
inline CLI::App* Innermost(CLI::App* app) {
    for (CLI::App* sub : app->get_subcommands())
        if (sub->parsed()) return Innermost(sub);
    return app;
}

inline std::string Names(CLI::App* app) {
    std::string names;
    for (CLI::App* sub : app->get_subcommands({})) {
        if (!names.empty()) names += ", ";
        names += sub->get_name();
    }
    return names;
}

// The text of a usage error, naming the word at fault where CLI11 does not.
inline std::string Describe(CLI::App& app, const CLI::ParseError& error) {
    CLI::App* where = Innermost(&app);
    const bool wantsSubcommand =
        where->get_require_subcommand_min() > 0 && !where->get_subcommands({}).empty();
    if (wantsSubcommand) {
        std::vector<std::string> extra = where->remaining();
        if (!extra.empty() && !extra.front().starts_with("-"))
            return "unknown subcommand '" + extra.front() + "' (one of: " + Names(where) + ")";
        if (dynamic_cast<const CLI::RequiredError*>(&error) && where->get_subcommands().empty())
            return "missing subcommand (one of: " + Names(where) + ")";
    }
    // CLI11 reports a missing required option before an unknown one; the unknown one is the mistake.
    if (std::vector<std::string> extra = where->remaining(); !extra.empty() && extra.front().starts_with("-"))
        return "unknown option '" + extra.front() + "'";
    if (auto* extras = dynamic_cast<const CLI::ExtrasError*>(&error); extras && !where->remaining().empty())
        return "unexpected argument '" + where->remaining().front() + "'";
    return error.what();
}

// "tessel net connect": the tool and the sub-commands given.
inline std::string CommandPath(CLI::App& app, const std::string& tool) {
    std::string path;
    for (CLI::App* sub = Innermost(&app); sub && sub != &app; sub = sub->get_parent())
        path = " " + sub->get_name() + path;
    return tool + path;
}

}  // namespace Detail

// The text of a failure for the user's console: a socket or system error's what() ends with the
// library's source location ("bind: Address already in use [system:98 at /usr/include/...]"),
// which is cut off.
inline std::string ErrorText(const std::exception& error) {
    std::string text = error.what();
    if (const size_t at = text.find(" [system:"); at != std::string::npos && text.ends_with("]"))
        text.resize(at);
    return text;
}

// Parses; hands back the exit code when the process should end now (help, version, usage error).
inline std::optional<int> Parse(CLI::App& app, const std::string& tool, int argc, char** argv) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& done) {  // --help, --version
        return app.exit(done);
    } catch (const CLI::ParseError& error) {
        std::fprintf(stderr, "%s: error: %s (see %s --help)\n", tool.c_str(),
                     Detail::Describe(app, error).c_str(), Detail::CommandPath(app, tool).c_str());
        return 2;
    }
    return std::nullopt;
}

}  // namespace Tessel::CommandLine
