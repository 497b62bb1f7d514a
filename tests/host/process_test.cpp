// The process's host side (host/process.c) against this machine's own C
// library: its signal numbers, errno and texts, standard input through a
// real pipe, and its streams.
#include "platform/host.h"
#include "tests/host/snprintf_cases.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <libintl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// Writes text to standard output at once, past the C library's buffer: a
// child that a signal ends has said what it had to.
void say(const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
        ssize_t n = ::write(1, text.data() + done, text.size() - done);
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

struct SignalCase {
    int project;
    int host;
    const char* name;
};

const std::vector<SignalCase> signal_cases = {
    {KVH_SIGHUP, SIGHUP, "SIGHUP"},    {KVH_SIGINT, SIGINT, "SIGINT"},    {KVH_SIGQUIT, SIGQUIT, "SIGQUIT"},
    {KVH_SIGTERM, SIGTERM, "SIGTERM"}, {KVH_SIGPIPE, SIGPIPE, "SIGPIPE"}, {KVH_SIGXFSZ, SIGXFSZ, "SIGXFSZ"},
};

// The six signals' dispositions in the order of signal_cases: I ignored, D
// default, H a handler.
std::string dispositions() {
    std::string s;
    for (const SignalCase& c : signal_cases) {
        struct sigaction action {};
        sigaction(c.host, nullptr, &action);
        s += action.sa_handler == SIG_IGN ? 'I' : action.sa_handler == SIG_DFL ? 'D' : 'H';
    }
    return s;
}

// A fresh child's start: every signal of the table at its default (the test
// process ignores SIGPIPE for its pipes), and no core file from those whose
// default dumps one.
void default_signals() {
    struct rlimit no_core {};
    setrlimit(RLIMIT_CORE, &no_core);
    for (const SignalCase& c : signal_cases) {
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        sigaction(c.host, &action, nullptr);
    }
}

// Each signal sent to a child that ignored it by the project's number leaves
// it running, and only that signal's disposition changed; the same signal
// ends a child that did not ignore it, so the sending is real.
TEST(IgnoreSignal, EachSignalSentLeavesTheProcessRunning) {
    for (std::size_t i = 0; i < signal_cases.size(); ++i) {
        const SignalCase& c = signal_cases[i];
        SCOPED_TRACE(c.name);
        for (bool ignore : {true, false}) {
            ProgramRun run = run_in_child([&] {
                default_signals();
                std::string before = dispositions();
                int result = ignore ? kvh_ignore_signal(c.project) : 0;
                say(std::to_string(result) + " " + before + " " + dispositions() + "\n");
                // A signal a process sends itself, unblocked, is delivered
                // before kill returns.
                kill(getpid(), c.host);
                say("running\n");
            });
            std::string after = "DDDDDD";
            if (ignore) {
                after[i] = 'I';
                EXPECT_EQ(run.out, "0 DDDDDD " + after + "\nrunning\n");
                EXPECT_EQ(run.signal, 0);
                EXPECT_EQ(run.status, 0);
            } else {
                EXPECT_EQ(run.out, "0 DDDDDD DDDDDD\n");
                EXPECT_EQ(run.signal, c.host);
            }
        }
    }
}

// Numbers outside the project's six, this machine's own among them, are
// refused and change nothing.
TEST(IgnoreSignal, UnknownNumbersAreRefused) {
    const std::string before = dispositions();
    for (int sig : {0, -1, 7, SIGPIPE, SIGTERM, SIGXFSZ, SIGKILL}) {
        EXPECT_EQ(kvh_ignore_signal(sig), -1) << sig;
        EXPECT_EQ(dispositions(), before) << sig;
    }
}

// errno and its text pass through unchanged, and only EAGAIN, ENXIO and
// ENOENT are told apart.
TEST(Errno, PassesThroughAndIsToldApart) {
    struct Case {
        int err;
        int code;
    };
    for (const Case& c : std::vector<Case>{{EAGAIN, KVH_EAGAIN},
                                           {ENXIO, KVH_ENXIO},
                                           {EPERM, KVH_E_OTHER},
                                           {EBUSY, KVH_E_OTHER},
                                           {ENOENT, KVH_ENOENT},
                                           {ENOTDIR, KVH_E_OTHER},
                                           {0, KVH_E_OTHER}}) {
        SCOPED_TRACE(c.err);
        kvh_set_errno(c.err);
        int seen = errno;
        EXPECT_EQ(seen, c.err);
        errno = c.err;
        seen = kvh_errno();
        EXPECT_EQ(seen, c.err);
        std::string own = std::strerror(c.err);
        EXPECT_EQ(std::string(kvh_strerror(c.err)), own);
        EXPECT_EQ(kvh_errno_code(c.err), c.code);
    }
    // A failed call's errno, as the program reads it after a refused request.
    errno = 0;
    ASSERT_EQ(::close(-1), -1);
    int err = kvh_errno();
    EXPECT_EQ(err, EBADF);
    EXPECT_EQ(std::string(kvh_strerror(err)), std::string(std::strerror(EBADF)));
}

// Reads answers of standard input with a buffer of size bytes until its
// end: per call its value, then the bytes stored (a NUL written \0), and a
// mark if the stored text lacks its NUL or a byte past the buffer changed.
std::string answers(std::size_t size) {
    constexpr std::size_t guard = 8;
    std::string transcript;
    for (;;) {
        std::vector<char> buf(size + guard, '#');
        long n = kvh_read_answer(buf.data(), size);
        transcript += std::to_string(n);
        if (n >= 0) {
            std::size_t stored = std::min(static_cast<std::size_t>(n), size - 1);
            transcript += ":";
            for (std::size_t k = 0; k < stored; ++k)
                transcript += buf[k] == '\0' ? "\\0"s : std::string(1, buf[k]);
            if (buf[stored] != '\0')
                transcript += " (no NUL)";
        }
        if (std::string(buf.data() + size, guard) != std::string(guard, '#'))
            transcript += " (past the buffer)";
        transcript += "\n";
        if (n < 0)
            return transcript;
    }
}

// Answers through a real pipe on standard input: a line is its bytes up to
// its newline, whatever they hold, and its tail beyond the buffer is gone.
TEST(ReadAnswer, LinesFromAPipe) {
    struct Case {
        const char* what;
        std::string input;
        std::size_t size;
        std::string transcript;
    };
    const std::vector<Case> cases = {
        {"a NUL inside the line", "y\0junk\nn\n"s, 64, "6:y\\0junk\n1:n\n-1\n"},
        {"a last line without newline", "yes\nlast", 64, "3:yes\n4:last\n-1\n"},
        {"an over-long line", "abcdefghijkl\nnext\n", 8, "12:abcdefg\n4:next\n-1\n"},
        {"lines that just fit and just do not", "abcdefg\nabcdefgh\nz\n", 8, "7:abcdefg\n8:abcdefg\n1:z\n-1\n"},
        {"a one-byte buffer", "abc\n\n", 1, "3:\n0:\n-1\n"},
        {"empty lines", "\n\n", 64, "0:\n0:\n-1\n"},
        {"no input", "", 64, "-1\n"},
    };
    for (const Case& c : cases) {
        ProgramRun run = run_in_child([&] { say(answers(c.size)); }, {.input = c.input});
        EXPECT_EQ(run.status, 0) << c.what;
        EXPECT_EQ(run.out, c.transcript) << c.what;
    }
}

// kvh_vfprintf as the program's own printf-like functions call it.
int print_on(int stream, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int n = kvh_vfprintf(stream, format, ap);
    va_end(ap);
    return n;
}

// Each call's text reaches its own stream, numbered arguments in the order
// the format gives, and each returns what it wrote.
TEST(Output, StreamsAndNumberedArguments) {
    ProgramRun run = run_in_child([] {
        int printed = kvh_printf(catalogue("%2$s, %1$s!\n"), "world", "Hello");
        int put = kvh_fputs("tail", KVH_OUT);
        int byte = kvh_putchar('\n');
        int passed = print_on(KVH_OUT, catalogue("%3$c%1$d%2$s\n"), 7, "x", '#');
        int twice = kvh_fprintf(KVH_ERR, catalogue("%1$s%1$s\n"), "ab");
        int nowhere = kvh_fputs("lost", 0) < 0 && kvh_fprintf(3, "lost") < 0;
        int flushed = kvh_fflush(KVH_OUT) == 0 && kvh_fflush(KVH_ERR) == 0;
        kvh_fprintf(KVH_ERR, "%d %d %d %d %d %d %d\n", printed, put >= 0, byte, passed, twice, nowhere, flushed);
    });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "Hello, world!\ntail\n#7x\n");
    EXPECT_EQ(run.err, "abab\n14 1 10 4 5 1 1\n");
}

// At most size bytes, the NUL included, and always the whole text's length.
TEST(Output, SnprintfTruncates) {
    expect_snprintf_contract();
}

// A write to a pipe nobody reads, with SIGPIPE ignored: the process goes on,
// the flush fails with EPIPE and the stream's error indicator is set, the
// other stream's not.
TEST(Output, FerrorAfterTheReaderHasGone) {
    ChildOptions options;
    options.input = "go\n"; // written once the reader has gone
    options.output_end.reader_dies_after = 0;
    ProgramRun run = run_in_child(
        [] {
            default_signals();
            int ignored = kvh_ignore_signal(KVH_SIGPIPE);
            char go[8];
            kvh_read_answer(go, sizeof go);
            int before = kvh_ferror(KVH_OUT);
            kvh_printf("nobody reads this\n");
            int flushed = kvh_fflush(KVH_OUT);
            int err = kvh_errno();
            kvh_fprintf(KVH_ERR, "ignored %d, before %d, flush %s, %s, ferror %s, stderr %d\n", ignored, before,
                        flushed == 0 ? "ok" : "failed", err == EPIPE ? "EPIPE" : kvh_strerror(err),
                        kvh_ferror(KVH_OUT) != 0 ? "set" : "clear", kvh_ferror(KVH_ERR));
        },
        options);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "ignored 0, before 0, flush failed, EPIPE, ferror set, stderr 0\n");
}

// The environment's locale is taken or refused, and the text domain set and
// bound whether or not it was.
TEST(InitLocale, TakesTheEnvironmentsLocaleAndTheDomain) {
    struct Case {
        const char* lc_all;
        const char* domain;
        const char* localedir; // null: the folder the build binds, or the C library's
        std::string line;
    };
    const std::vector<Case> cases = {
        {"C", "kelvane-host-a", "/qpt/locale", "0 kelvane-host-a /qpt/locale\n"},
        {"xx_ZDV.nowhere", "kelvane-host-b", "/qpt/locale", "-1 kelvane-host-b /qpt/locale\n"},
        {"C", "kelvane-host-c", nullptr,
         std::string("0 kelvane-host-c ") + (*KELVANE_BOUND_LOCALEDIR != '\0' ? KELVANE_BOUND_LOCALEDIR : "unbound") +
             "\n"},
    };
    for (const Case& c : cases) {
        ProgramRun run = run_in_child(
            [&] {
                std::string unbound = bindtextdomain("kelvane-host-never", nullptr);
                int result = kvh_init_locale(c.domain, c.localedir);
                std::string bound = bindtextdomain(c.domain, nullptr);
                say(std::to_string(result) + " " + textdomain(nullptr) + " " + (bound == unbound ? "unbound"s : bound) +
                    "\n");
            },
            {.env = {{"LC_ALL", c.lc_all}}});
        EXPECT_EQ(run.out, c.line) << c.lc_all << " " << c.domain;
    }
}

} // namespace
