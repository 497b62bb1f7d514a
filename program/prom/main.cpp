// Entry of kelvane-prom: reads the command line, refuses every machine but
// the one platform the programs serve, ignores the signals the update
// ignores, and runs the command.
#include "platform/host.h"
#include "platform/libc.h"
#include "program/prom/commands.h"
#include "program/util.h"
#include "program/version.h"

namespace {

// The status of a command line that is not one of the program's.
constexpr int STATUS_USAGE = 2;

// The most operands a command takes.
constexpr int MAX_OPERANDS = 2;

// The four commands.
enum Command { LIST, SAVE, VERIFY, RESTORE };

// The command line, read.
struct CommandLine {
    Command command;
    bool json;
    bool yes;
    int operands;
    const char* operand[MAX_OPERANDS];
};

// Shows how the program is called, on standard output.
void usage() {
    kvh_printf(gettext("Usage: kelvane-prom list [--json]\n"
                       "       kelvane-prom save DIR\n"
                       "       kelvane-prom verify [DIR]\n"
                       "       kelvane-prom restore [--yes] BOARD FILE\n"
                       "       kelvane-prom --help | --version\n"
                       "Lists, saves, verifies and restores the flash PROMs of the system boards.\n"));
}

// The board number written as decimal digits in s, or -1 when s is none.
int board_number(const char* s) {
    long n = 0;
    if (*s == '\0')
        return -1;
    for (const char* p = s; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9')
            return -1;
        n = n * 10 + (*p - '0');
        if (n > 0x7FFFFFFF)
            return -1;
    }
    return static_cast<int>(n);
}

// Reads argv into line; 0, or the status to end with (the help shown, or a
// command line said to be wrong).
int read_command_line(int argc, char** argv, CommandLine& line) {
    if (argc < 2) {
        prom_error(gettext("no command given; the commands are list, save, verify and restore "
                           "(kelvane-prom --help)\n"));
        return STATUS_USAGE;
    }
    const char* name = argv[1];
    if (strcmp(name, "--help") == 0 || strcmp(name, "-h") == 0) {
        usage();
        return -1;
    }
    if (strcmp(name, "--version") == 0) {
        // As the other tools of the project say theirs.
        kvh_printf("kelvane-prom (kelvane-flash-update) %s\n", KELVANE_VERSION);
        return -1;
    }
    if (strcmp(name, "list") == 0)
        line.command = LIST;
    else if (strcmp(name, "save") == 0)
        line.command = SAVE;
    else if (strcmp(name, "verify") == 0)
        line.command = VERIFY;
    else if (strcmp(name, "restore") == 0)
        line.command = RESTORE;
    else {
        prom_error(gettext("unknown command '%s'; the commands are list, save, verify and restore\n"), name);
        return STATUS_USAGE;
    }
    bool options_end = false;
    for (int i = 2; i < argc; ++i) {
        const char* a = argv[i];
        if (!options_end && strcmp(a, "--") == 0) {
            options_end = true;
        } else if (!options_end && (strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0)) {
            usage();
            return -1;
        } else if (!options_end && line.command == LIST && strcmp(a, "--json") == 0) {
            line.json = true;
        } else if (!options_end && line.command == RESTORE && strcmp(a, "--yes") == 0) {
            line.yes = true;
        } else if (!options_end && a[0] == '-' && a[1] != '\0') {
            prom_error(gettext("%s: unknown option '%s'\n"), name, a);
            return STATUS_USAGE;
        } else if (line.operands < MAX_OPERANDS) {
            line.operand[line.operands++] = a;
        } else {
            ++line.operands; // too many: said below
        }
    }
    switch (line.command) {
        case LIST:
            if (line.operands != 0) {
                prom_error(gettext("list takes no operand\n"));
                return STATUS_USAGE;
            }
            break;
        case SAVE:
            if (line.operands != 1) {
                prom_error(gettext("save takes one folder\n"));
                return STATUS_USAGE;
            }
            break;
        case VERIFY:
            if (line.operands > 1) {
                prom_error(gettext("verify takes at most one folder\n"));
                return STATUS_USAGE;
            }
            break;
        case RESTORE:
            if (line.operands != 2) {
                prom_error(gettext("restore takes a board number and a file\n"));
                return STATUS_USAGE;
            }
            if (board_number(line.operand[0]) < 0) {
                prom_error(gettext("restore: '%s' is not a board number\n"), line.operand[0]);
                return STATUS_USAGE;
            }
            break;
    }
    return 0;
}

} // namespace

// Sets the locale and text domain, reads the command line, checks the
// platform, names the program, ignores the terminal and output signals and
// returns the command's status.
int main(int argc, char** argv) {
    kvh_init_locale("VORQ_UXFL_SRVR", nullptr);
    CommandLine line{};
    int status = read_command_line(argc, argv, line);
    if (status != 0)
        return status < 0 ? 0 : status;

    if (!on_served_platform()) {
        kvh_printf(gettext("Wrong platform/architecture.\n"));
        exit(1);
    }
    setprogname(PROM_PROGRAM_NAME);
    ignore_stop_signals();

    switch (line.command) {
        case LIST: status = ListBoards(line.json); break;
        case SAVE: status = SaveProms(line.operand[0]); break;
        case VERIFY: status = VerifyProms(line.operands == 1 ? line.operand[0] : nullptr); break;
        case RESTORE: status = RestoreProm(board_number(line.operand[0]), line.operand[1], line.yes); break;
    }
    if (kvh_fflush(KVH_OUT) != 0 || kvh_ferror(KVH_OUT)) {
        // What was said is lost; a restore's status stays its board's.
        prom_error(gettext("standard output could not be written\n"));
        if (line.command != RESTORE && status == 0)
            status = 1;
    }
    return status;
}
