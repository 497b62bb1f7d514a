// kelvane-sim: the simulator's command-line front end.
//
//   kelvane-sim create DIR [--from FILE | --example NAME]
//   kelvane-sim show [--json] [MACHINE | --example NAME]
//   kelvane-sim reset DIR
//   kelvane-sim diff MACHINE1 MACHINE2
//   kelvane-sim export [--force] MACHINE BOARD FILE
//   kelvane-sim console DIR
//   kelvane-sim examples
//   kelvane-sim --version
//
// Exit status 0 on success, 1 when the work failed (a description that
// cannot be used, a folder that cannot be made) or diff found a difference,
// 2 for a wrong command line.
#include "tools/sim/front.h"

#include "sim/description/description.h"
#include "sim/description/machine_folder.h"

#include "tools/command_line.h"

#include <CLI/CLI.hpp>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr const char* TOOL = "kelvane-sim";
constexpr int STATUS_FAILED = 1;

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

// show [--json] [MACHINE | --example NAME]; without either, the machine the
// program would run on: KELVANE_MACHINE's, or the default machine.
void show(std::string machine, const std::string& example_name, bool json) {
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
    std::fputs((json ? simfront::machine_json(*m, label) : simfront::machine_table(*m, label)).c_str(), stdout);
}

// reset DIR: every PROM file back to the described contents.
void reset(const std::string& dir) {
    std::size_t proms = simfront::reset_machine_folder(dir);
    std::printf("Reset %zu PROM file%s of %s to the description's contents.\n", proms, proms == 1 ? "" : "s",
                dir.c_str());
}

// diff MACHINE1 MACHINE2; false when a board differs.
bool diff(const std::string& a, const std::string& b) {
    std::unique_ptr<sim::Machine> ma = simfront::load_existing_machine(a);
    std::unique_ptr<sim::Machine> mb = simfront::load_existing_machine(b);
    bool same = true;
    std::fputs(simfront::machine_diff(*ma, a, *mb, b, same).c_str(), stdout);
    return same;
}

// export [--force] MACHINE BOARD FILE: the board's PROM bytes into FILE
// ("-": stdout). A file that is there is written over only with force, as
// kelvane-prom save never writes over a copy; 512 KiB of binary never go to
// a terminal.
void export_prom(const std::string& machine, const std::string& board, const std::string& file, bool force) {
    if (file == "-" && ::isatty(STDOUT_FILENO))
        throw simfront::Failure("standard output is a terminal; name a file, or send standard output elsewhere");
    std::error_code ec;
    if (file != "-" && !force && std::filesystem::exists(std::filesystem::symlink_status(file, ec)))
        throw simfront::Failure(file + ": exists; --force writes over it");
    std::unique_ptr<sim::Machine> m = simfront::load_existing_machine(machine);
    const sim::Prom& p = simfront::find_board(*m, board);
    std::string bytes(reinterpret_cast<const char*>(p.storage.data()), p.storage.size());
    if (file == "-") {
        if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size())
            throw simfront::Failure(std::string("standard output: cannot write: ") + std::strerror(errno));
        return;
    }
    simfront::write_file(file, bytes);
}

// The subcommands of app, "a, b and c".
std::string subcommand_list(const CLI::App& app) {
    std::vector<const CLI::App*> all = app.get_subcommands([](const CLI::App*) { return true; });
    std::string list;
    for (std::size_t i = 0; i < all.size(); ++i)
        list += (i == 0 ? "" : i + 1 == all.size() ? " and " : ", ") + all[i]->get_name();
    return list;
}

// Whether word, the first of the command line, names no subcommand of app
// (CLI11 would take it for a stray operand); says so, naming the subcommands.
bool unknown_subcommand(const CLI::App& app, const char* word) {
    if (word[0] == '-')
        return false;
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
        if (sub->get_name() == word)
            return false;
    std::fprintf(stderr, "%s: unknown command '%s'; the commands are %s (see %s --help)\n", TOOL, word,
                 subcommand_list(app).c_str(), TOOL);
    return true;
}

// console DIR: the kernel's messages of the last run on the folder.
void console(const std::string& dir) {
    simfront::load_existing_machine(dir); // refuses what is no machine folder
    if (!std::filesystem::is_directory(dir))
        throw simfront::Failure(dir + ": a description file keeps no console log; give a machine folder");
    std::string path = (std::filesystem::path(dir) / sim::FOLDER_CONSOLE_LOG).string();
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw simfront::Failure(path + ": no console log yet: the program has not run on this folder");
    std::ostringstream all;
    all << in.rdbuf();
    std::fputs(all.str().c_str(), stdout);
}

} // namespace

// Parses the command line and runs the subcommand; every failure is one line
// on standard error.
int main(int argc, char** argv) {
    CLI::App app("The simulated server's machines: create a machine folder, show a machine's boards, "
                 "reset, compare and export PROMs, list the example machines.",
                 TOOL);
    tools::add_version_flag(app, TOOL, KELVANE_VERSION);
    app.require_subcommand(1);

    std::string dir, from, create_example;
    CLI::App* create_cmd = app.add_subcommand("create", "make a machine folder (default: the default machine)");
    create_cmd->add_option("DIR", dir, "the folder to make")->required();
    CLI::Option* from_opt = create_cmd->add_option("--from", from, "a machine description file");
    create_cmd->add_option("--example", create_example, "an example machine (see examples)")->excludes(from_opt);

    std::string machine, show_example;
    bool json = false;
    CLI::App* show_cmd = app.add_subcommand("show", "show a machine's boards and the revisions in their PROMs");
    CLI::Option* machine_opt = show_cmd->add_option(
        "MACHINE", machine,
        "a description file or machine folder (default: $KELVANE_MACHINE, else the default machine)");
    show_cmd->add_option("--example", show_example, "an example machine (see examples)")->excludes(machine_opt);
    show_cmd->add_flag("--json", json, "one JSON object (fields: see the manual page)");

    std::string reset_dir;
    CLI::App* reset_cmd =
        app.add_subcommand("reset", "put every PROM of a machine folder back to its described contents");
    reset_cmd->add_option("DIR", reset_dir, "the machine folder")->required();

    std::string diff_a, diff_b;
    CLI::App* diff_cmd = app.add_subcommand("diff", "compare two machines' PROMs board by board");
    diff_cmd->add_option("MACHINE1", diff_a, "a machine folder or description file")->required();
    diff_cmd->add_option("MACHINE2", diff_b, "a machine folder or description file")->required();

    std::string export_machine, export_board, export_file;
    bool export_force = false;
    CLI::App* export_cmd = app.add_subcommand("export", "write a board's PROM bytes to a file");
    export_cmd->add_flag("--force", export_force, "write over a file that is there");
    export_cmd->add_option("MACHINE", export_machine, "a machine folder or description file")->required();
    export_cmd->add_option("BOARD", export_board, "a board number, or a PROM file name such as prom-2")->required();
    export_cmd
        ->add_option("FILE", export_file,
                     "the file to write (a new one unless --force); - for standard output "
                     "(not a terminal)")
        ->required();

    std::string console_dir;
    CLI::App* console_cmd = app.add_subcommand("console", "print the kernel's messages of the last run on a folder");
    console_cmd->add_option("DIR", console_dir, "the machine folder")->required();

    CLI::App* examples_cmd = app.add_subcommand("examples", "list the example machines");

    if (argc > 1 && unknown_subcommand(app, argv[1]))
        return tools::STATUS_USAGE;
    if (std::optional<int> status = tools::parse_command_line(app, argc, argv, TOOL))
        return *status;

    int status = 0;
    try {
        if (create_cmd->parsed())
            create(dir, from, create_example);
        else if (show_cmd->parsed())
            show(machine, show_example, json);
        else if (reset_cmd->parsed())
            reset(reset_dir);
        else if (diff_cmd->parsed())
            status = diff(diff_a, diff_b) ? 0 : STATUS_FAILED;
        else if (export_cmd->parsed())
            export_prom(export_machine, export_board, export_file, export_force);
        else if (console_cmd->parsed())
            console(console_dir);
        else if (examples_cmd->parsed())
            std::fputs(simfront::examples_listing().c_str(), stdout);
    } catch (const std::exception& e) {
        // The loader's messages already name the file and line.
        std::fprintf(stderr, "%s: %s\n", TOOL, e.what());
        return STATUS_FAILED;
    }
    return std::fflush(stdout) == 0 ? status : STATUS_FAILED;
}
