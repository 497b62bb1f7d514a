// kelvane-sim: the simulator's command-line front end.
//
//   kelvane-sim create DIR [--from FILE | --example NAME]
//   kelvane-sim show [MACHINE | --example NAME]
//   kelvane-sim examples
//
// Exit status 0 on success, 1 when the work failed (a description that
// cannot be used, a folder that cannot be made), 2 for a wrong command line.
#include "tools/sim/front.h"

#include "sim/description.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

constexpr const char* TOOL = "kelvane-sim";
constexpr int STATUS_FAILED = 1;
constexpr int STATUS_USAGE = 2;

// The example called name; a Failure naming the listing when there is none.
const simfront::Example& example(const std::string& name) {
    const simfront::Example* e = simfront::find_example(name);
    if (e == nullptr)
        throw simfront::Failure("no example machine '" + name + "' (kelvane-sim examples lists them)");
    return *e;
}

// The text of a description file, with the loader's message when unreadable.
std::string read_description(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw simfront::Failure(path + ": cannot read: " + std::strerror(errno));
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// create DIR [--from FILE | --example NAME]; the default machine otherwise.
void create(const std::string& dir, const std::string& from, const std::string& example_name) {
    std::size_t proms;
    if (!from.empty()) {
        std::string base = std::filesystem::path(from).parent_path().string();
        proms = simfront::create_machine_folder(dir, read_description(from), from, base.empty() ? "." : base);
    } else if (!example_name.empty()) {
        const simfront::Example& e = example(example_name);
        proms = simfront::create_machine_folder(dir, e.text, std::string(e.name) + ".toml", ".");
    } else {
        proms = simfront::create_machine_folder(dir, sim::default_machine_description, "<default machine>", ".");
    }
    std::printf("Created machine folder %s with %zu PROM file%s.\n", dir.c_str(), proms, proms == 1 ? "" : "s");
}

// show [MACHINE | --example NAME]; without either, the machine the program
// would run on: KELVANE_MACHINE's, or the default machine.
void show(std::string machine, const std::string& example_name) {
    std::unique_ptr<sim::Machine> m;
    std::string label;
    if (!example_name.empty()) {
        const simfront::Example& e = example(example_name);
        m = sim::parse_description(e.text, std::string(e.name) + ".toml");
        label = "example " + example_name;
    } else {
        if (machine.empty()) {
            const char* named = std::getenv(sim::MACHINE_ENV);
            machine = named ? named : "";
        }
        if (machine.empty()) {
            m = sim::default_machine();
            label = "the built-in default machine";
        } else {
            m = simfront::load_existing_machine(machine);
            label = machine;
        }
    }
    std::fputs(simfront::machine_table(*m, label).c_str(), stdout);
}

} // namespace

// Parses the command line and runs the subcommand; every failure is one line
// on standard error.
int main(int argc, char** argv) {
    CLI::App app("The simulated server's machines: create a machine folder, show a machine's boards, "
                 "list the example machines.",
                 TOOL);
    app.require_subcommand(1);

    std::string dir, from, create_example;
    CLI::App* create_cmd = app.add_subcommand("create", "make a machine folder (default: the default machine)");
    create_cmd->add_option("DIR", dir, "the folder to make")->required();
    CLI::Option* from_opt = create_cmd->add_option("--from", from, "a machine description file");
    create_cmd->add_option("--example", create_example, "an example machine (see examples)")->excludes(from_opt);

    std::string machine, show_example;
    CLI::App* show_cmd = app.add_subcommand("show", "show a machine's boards and the revisions in their PROMs");
    CLI::Option* machine_opt = show_cmd->add_option(
        "MACHINE", machine, "a description file or machine folder (default: $KELVANE_MACHINE, else the default machine)");
    show_cmd->add_option("--example", show_example, "an example machine (see examples)")->excludes(machine_opt);

    CLI::App* examples_cmd = app.add_subcommand("examples", "list the example machines");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "%s: %s (see %s --help)\n", TOOL, e.what(), TOOL);
        return STATUS_USAGE;
    }

    try {
        if (create_cmd->parsed())
            create(dir, from, create_example);
        else if (show_cmd->parsed())
            show(machine, show_example);
        else if (examples_cmd->parsed())
            std::fputs(simfront::examples_listing().c_str(), stdout);
    } catch (const std::exception& e) {
        // The loader's messages already name the file and line.
        std::fprintf(stderr, "%s: %s\n", TOOL, e.what());
        return STATUS_FAILED;
    }
    return std::fflush(stdout) == 0 ? 0 : STATUS_FAILED;
}
