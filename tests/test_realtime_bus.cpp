// test_realtime_bus.cpp -- the feeding thread's scheduling through rtkit, against a fake rtkit
// (fake_rtkit.py) on a private system bus: a throwaway user with no real-time allowance of its own
// asks for one of its threads, and what that thread has is read from outside, from /proc, beside
// the line the program would say and what rtkit was asked. Needs root, for the user and for the
// fake to set a thread's class; one process for the whole suite, which has one bus and one user.
#include "platform/sdl/shared.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

// What a hang is given before the test fails; nothing is timed against it: the asking itself is
// bounded at a few seconds by realtime.cpp.
constexpr int HANG_MS = 30000;

const char *const PYTHON = "/usr/bin/python3"; // Debian's, with python3-dbus and python3-gi
const char *const FAKE_RTKIT = TOLVANE_SOURCE_DIR "/tests/fake_rtkit.py";

uint64_t NowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

// Starts `argv` with its stdout into `out` (or nowhere) and its stderr into `log`; it dies with
// this process, should the test itself die first.
pid_t Spawn(const std::vector<std::string> &argv, int out, const std::string &log) {
    std::vector<char *> args;
    for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid != 0) return pid;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int null = open("/dev/null", O_RDWR);
    const int err = log.empty() ? null : open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    dup2(null, 0);
    dup2(out >= 0 ? out : null, 1);
    dup2(err >= 0 ? err : null, 2);
    execv(args[0], args.data());
    _exit(127);
}

// Waits for `pid` to end, killing it first if `signal` is given.
int Reap(pid_t pid, int signal = 0) {
    if (pid <= 0) return -1;
    if (signal) kill(pid, signal);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// The status of a program run to its end.
int Run(const std::vector<std::string> &argv) { return Reap(Spawn(argv, -1, "")); }

// A line read from `fd` until its newline, its end or the deadline; false if no whole line came.
bool ReadLine(int fd, std::string *line, int waitMs) {
    line->clear();
    const uint64_t deadline = NowMs() + (uint64_t)waitMs;
    for (;;) {
        const uint64_t now = NowMs();
        if (now >= deadline) return false;
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, (int)(deadline - now)) <= 0) continue;
        char c;
        const ssize_t n = read(fd, &c, 1);
        if (n <= 0) return false;
        if (c == '\n') return true;
        *line += c;
    }
}

std::string FileText(const std::string &path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The suite's: a throwaway user, a folder it may reach and a private system bus in it.
struct Suite {
    std::string skip; // why the suite cannot run here, if it cannot
    std::string user, folder, address;
    uid_t uid;
    gid_t gid;
    pid_t bus;
} g;

// useradd and userdel wait for no one: another test changing the user files at the same moment
// makes them fail, so each is tried again for a while.
bool UserFilesCommand(const std::vector<std::string> &argv) {
    const uint64_t deadline = NowMs() + HANG_MS;
    for (;;) {
        const int status = Run(argv);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
        if (NowMs() > deadline) return false;
        const timespec pause = {0, 100000000};
        nanosleep(&pause, nullptr);
    }
}

// Users left by a run that died before its end (its process is gone): removed.
void RemoveLeftUsers() {
    std::istringstream lines(FileText("/etc/passwd"));
    std::string line;
    const std::string prefix = "tolvane-rt-";
    while (std::getline(lines, line)) {
        if (line.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string name = line.substr(0, line.find(':'));
        const int pid = atoi(name.c_str() + prefix.size());
        if (pid > 0 && kill(pid, 0) != 0 && errno == ESRCH)
            UserFilesCommand({"/usr/sbin/userdel", name});
    }
}

std::string BusConfig(const std::string &socket) {
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>system</type>\n"
           "  <listen>unix:path=" +
           socket +
           "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow user=\"*\"/>\n"
           "    <allow own=\"*\"/>\n"
           "    <allow send_destination=\"*\"/>\n"
           "    <allow receive_sender=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
}

void StartSuite() {
    if (geteuid() != 0) {
        g.skip = "needs root: to make a throwaway user and to let the fake rtkit set a class";
        return;
    }
    for (const char *tool : {"/usr/sbin/useradd", "/usr/sbin/userdel", "/usr/bin/dbus-daemon"})
        if (access(tool, X_OK) != 0) {
            g.skip = std::string(tool) + " is not installed";
            return;
        }
    if (Run({PYTHON, "-c", "import dbus, gi"}) != 0) {
        g.skip = "Debian's python3-dbus and python3-gi are not installed";
        return;
    }
    char folder[] = "/tmp/tolvane-rtkit-XXXXXX";
    if (!mkdtemp(folder) || chmod(folder, 0711) != 0) {
        g.skip = std::string("no folder for the bus: ") + strerror(errno);
        return;
    }
    g.folder = folder;
    RemoveLeftUsers();
    g.user = "tolvane-rt-" + std::to_string(getpid());
    if (!UserFilesCommand({"/usr/sbin/useradd", "--system", "--no-create-home", "--home-dir",
                           "/nonexistent", "--shell", "/usr/sbin/nologin", "--user-group",
                           g.user})) {
        g.skip = "useradd " + g.user + " failed";
        g.user.clear();
        return;
    }
    const passwd *pw = getpwnam(g.user.c_str());
    if (!pw) {
        g.skip = "the new user " + g.user + " is not found";
        return;
    }
    g.uid = pw->pw_uid, g.gid = pw->pw_gid;
    const std::string config = g.folder + "/bus.conf";
    std::ofstream(config) << BusConfig(g.folder + "/system_bus_socket");
    int out[2];
    if (pipe(out) != 0) return;
    g.bus =
        Spawn({"/usr/bin/dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"},
              out[1], g.folder + "/bus.log");
    close(out[1]);
    if (!ReadLine(out[0], &g.address, HANG_MS) || g.address.empty())
        g.skip = "the private system bus did not start: " + FileText(g.folder + "/bus.log");
    close(out[0]);
}

void EndSuite() {
    if (g.bus > 0) Reap(g.bus, SIGTERM);
    g.bus = 0;
    if (!g.user.empty()) UserFilesCommand({"/usr/sbin/userdel", g.user});
    if (!g.folder.empty()) Run({"/bin/rm", "-rf", g.folder});
}

// How the bus and rtkit behave in a case.
enum BusKind {
    RTKIT,         // the fake rtkit, with the options given
    NO_RTKIT,      // the bus, with no one owning rtkit's name
    NO_BUS,        // nothing at the address
    SILENT_SOCKET, // a socket that takes the connection and never says a word
};

struct Case {
    const char *name;
    BusKind bus;
    std::vector<std::string> rtkitOptions;
    const char *said;     // the line's start: what the thread has
    const char *reason;   // in the line, or "" where rtkit gave the thread its class
    int policy, priority; // the thread's, from /proc
    const char *asked;    // the request rtkit recorded ({tid}: the thread asked for), or ""
};

// The thread asked for, in the child: parked until the test has looked at it.
struct Parked {
    int tidOut, hold;
};
void *Park(void *arg) {
    const Parked *p = (const Parked *)arg;
    const pid_t tid = (pid_t)syscall(SYS_gettid);
    if (write(p->tidOut, &tid, sizeof tid) != (ssize_t)sizeof tid) return nullptr;
    char c;
    while (read(p->hold, &c, 1) > 0) {
    }
    return nullptr;
}

// In the child: the throwaway user, no real-time of its own and no limit on real-time CPU time
// (realtime.cpp must set one for rtkit), asks for a thread of its own through `address`; writes
// the thread's id and the line, then waits for `hold` to close.
[[noreturn]] void AskAsUser(const std::string &address, int result, int hold) {
    const rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY}, none = {0, 0};
    if (setrlimit(RLIMIT_RTTIME, &unlimited) != 0 || setrlimit(RLIMIT_RTPRIO, &none) != 0 ||
        setrlimit(RLIMIT_NICE, &none) != 0 || setgroups(0, nullptr) != 0 ||
        setresgid(g.gid, g.gid, g.gid) != 0 || setresuid(g.uid, g.uid, g.uid) != 0)
        _exit(3);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
    int tids[2];
    if (pipe(tids) != 0) _exit(4);
    Parked parked = {tids[1], hold};
    pthread_t thread;
    pid_t tid = 0;
    if (pthread_create(&thread, nullptr, Park, &parked) != 0 ||
        read(tids[0], &tid, sizeof tid) != (ssize_t)sizeof tid)
        _exit(5);
    char said[400];
    MakeThreadRealtime((int)tid, said, sizeof said);
    const std::string line = std::to_string(tid) + " " + said + "\n";
    if (write(result, line.c_str(), line.size()) != (ssize_t)line.size()) _exit(6);
    pthread_join(thread, nullptr);
    _exit(0);
}

// The thread's scheduling class and real-time priority, as /proc/<pid>/task/<tid>/stat has them.
bool Scheduling(pid_t pid, pid_t tid, int *policy, int *priority) {
    const std::string stat =
        FileText("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/stat");
    const size_t end = stat.rfind(')');
    if (end == std::string::npos) return false;
    std::istringstream fields(stat.substr(end + 1));
    std::string field;
    // After the name: the state is field 3, rt_priority 40 and policy 41.
    for (int n = 3; n <= 41 && fields >> field; n++) {
        if (n == 40) *priority = std::stoi(field);
        if (n == 41) *policy = std::stoi(field);
    }
    return (bool)fields;
}

// The request for real-time that rtkit recorded, as the test states it, or "" for none.
std::string Asked(const std::string &record) {
    std::istringstream lines(FileText(record));
    std::string line, asked;
    while (std::getline(lines, line)) {
        if (line.find("\"method\": \"MakeThreadRealtime") == std::string::npos) continue;
        auto value = [&](const char *key) {
            const std::string k = std::string("\"") + key + "\": ";
            const size_t at = line.find(k);
            if (at == std::string::npos) return std::string("?");
            // The answer is the last value, and its message may hold commas.
            const size_t from = at + k.size();
            const size_t end = strcmp(key, "answer") == 0 ? line.rfind('}') : line.find(',', from);
            return line.substr(from, end - from);
        };
        asked += "priority " + value("priority") + ", RLIMIT_RTTIME " + value("rttime") +
                 ", thread " + value("thread") + ": " + value("answer") + ";";
    }
    return asked;
}

class RtkitBus : public testing::Test {
  protected:
    static void SetUpTestSuite() { StartSuite(); }
    static void TearDownTestSuite() { EndSuite(); }
    void SetUp() override {
        if (!g.skip.empty()) GTEST_SKIP() << g.skip;
    }
};

TEST_F(RtkitBus, TheThreadIsMadeRealtimeWithinRtkitsBoundsOrTheRefusalIsSaid) {
    const char *const refusedFrom = "sound thread: not real-time, SCHED_OTHER priority 0 "
                                    "(directly: Operation not permitted; ";
    const Case cases[] = {
        {"rtkit's defaults: our own priority",
         RTKIT,
         {},
         "sound thread: real-time through rtkit, SCHED_RR priority 10 (directly: Operation not "
         "permitted)",
         "",
         SCHED_RR,
         10,
         "priority 10, RLIMIT_RTTIME 200000, thread {tid}: \"granted\";"},
        {"rtkit allows less than ours: its most is asked for",
         RTKIT,
         {"--max-priority", "5"},
         "sound thread: real-time through rtkit, SCHED_RR priority 5 (directly: Operation not "
         "permitted)",
         "",
         SCHED_RR,
         5,
         "priority 5, RLIMIT_RTTIME 200000, thread {tid}: \"granted\";"},
        {"rtkit allows less real-time CPU time than ours: its limit is set",
         RTKIT,
         {"--rttime-max", "50000"},
         "sound thread: real-time through rtkit, SCHED_RR priority 10 (directly: Operation not "
         "permitted)",
         "",
         SCHED_RR,
         10,
         "priority 10, RLIMIT_RTTIME 50000, thread {tid}: \"granted\";"},
        {"an rtkit without its properties allows less: refused, and said",
         RTKIT,
         {"--max-priority", "5", "--no-properties"},
         refusedFrom,
         "rtkit: org.freedesktop.DBus.Error.AccessDenied: priority 10 is outside 1 to 5;",
         SCHED_OTHER,
         0,
         "priority 10, RLIMIT_RTTIME 200000, thread {tid}: \"org.freedesktop.DBus.Error."
         "AccessDenied: priority 10 is outside 1 to 5\";"},
        {"no rtkit on the bus",
         NO_RTKIT,
         {},
         refusedFrom,
         "rtkit: org.freedesktop.DBus.Error.ServiceUnknown: ",
         SCHED_OTHER,
         0,
         ""},
        {"no system bus", NO_BUS, {}, refusedFrom, "rtkit: no system bus: ", SCHED_OTHER, 0, ""},
        {"rtkit takes the calls and never answers",
         RTKIT,
         {"--silent"},
         refusedFrom,
         "rtkit: the system bus did not answer in time;",
         SCHED_OTHER,
         0,
         ""},
        {"a bus that takes the connection and never answers",
         SILENT_SOCKET,
         {},
         refusedFrom,
         "rtkit: the system bus did not answer in time;",
         SCHED_OTHER,
         0,
         ""},
    };
    int n = 0;
    for (const Case &t : cases) {
        SCOPED_TRACE(t.name);
        n++;
        const std::string record = g.folder + "/asked-" + std::to_string(n) + ".json";
        const std::string log = g.folder + "/rtkit-" + std::to_string(n) + ".log";
        std::string address = g.address;
        pid_t rtkit = 0;
        int silent = -1;
        if (t.bus == RTKIT) {
            std::vector<std::string> argv = {PYTHON, FAKE_RTKIT, g.address, record};
            argv.insert(argv.end(), t.rtkitOptions.begin(), t.rtkitOptions.end());
            int out[2];
            ASSERT_EQ(0, pipe(out));
            rtkit = Spawn(argv, out[1], log);
            close(out[1]);
            std::string ready;
            const bool started = ReadLine(out[0], &ready, HANG_MS);
            close(out[0]);
            if (!started || ready != "ready") {
                Reap(rtkit, SIGKILL);
                FAIL() << "the fake rtkit did not start: " << FileText(log);
            }
        } else if (t.bus == NO_BUS) {
            address = "unix:path=" + g.folder + "/no-bus";
        } else if (t.bus == SILENT_SOCKET) {
            // Connections wait in the backlog, taken by the kernel, never accepted nor answered.
            const std::string path = g.folder + "/silent-bus";
            silent = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un a = {};
            a.sun_family = AF_UNIX;
            snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
            ASSERT_EQ(0, bind(silent, (sockaddr *)&a, sizeof a));
            ASSERT_EQ(0, chmod(path.c_str(), 0777));
            ASSERT_EQ(0, listen(silent, 8));
            address = "unix:path=" + path;
        }

        int result[2], hold[2];
        ASSERT_EQ(0, pipe2(result, O_CLOEXEC));
        ASSERT_EQ(0, pipe2(hold, O_CLOEXEC));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(result[0]);
            close(hold[1]);
            AskAsUser(address, result[1], hold[0]);
        }
        close(result[1]);
        close(hold[0]);
        std::string line;
        const bool answered = ReadLine(result[0], &line, HANG_MS);
        close(result[0]);
        int policy = -1, priority = -1;
        const size_t space = line.find(' ');
        const pid_t tid = answered && space != std::string::npos ? std::stoi(line) : 0;
        const bool seen = tid > 0 && Scheduling(child, tid, &policy, &priority);
        close(hold[1]);
        const int status = Reap(child);
        if (rtkit) Reap(rtkit, SIGTERM);
        if (silent >= 0) close(silent);

        ASSERT_TRUE(answered) << "no answer from the asking child within " << HANG_MS
                              << " ms (status " << status << ")";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        const std::string said = line.substr(space + 1);
        EXPECT_EQ(0u, said.find(t.said)) << said;
        if (*t.reason)
            EXPECT_NE(std::string::npos, said.find(t.reason)) << said;
        else
            EXPECT_EQ(std::string::npos, said.find("rtkit:")) << said;
        ASSERT_TRUE(seen) << "the thread's scheduling was not found in /proc";
        EXPECT_EQ(t.policy, policy) << "the class seen from outside";
        EXPECT_EQ(t.priority, priority) << "the real-time priority seen from outside";
        std::string asked = t.asked;
        const size_t mark = asked.find("{tid}");
        if (mark != std::string::npos) asked.replace(mark, 5, std::to_string(tid));
        EXPECT_EQ(asked, Asked(record)) << FileText(log);
    }
}

} // namespace
