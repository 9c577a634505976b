// Start-up to the first painted window: the program against a plain Qt main
// window of the same size (alone, with a menu bar, and linked like the
// program, so that its libraries are loaded and relocated), in alternating
// rounds, each a fresh process with its own settings folders (a returning
// user: one warm-up start fills them). Prints figures; run on demand
// (offscreen unless a display is set):
//   startup_bench [rounds=20]
// As on a desktop, with a display and a session bus:
//   dbus-run-session -- xvfb-run -a startup_bench [rounds]
// (under xvfb-run alone, the first menu bar of a program looks for a
// global-menu service, and libdbus starts a session bus for it first).

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

long long monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

struct Start {
    double ms = -1;
    long rssKiB = -1;
};

// Runs one start and reads the child's "<first paint ns> <rss KiB>" line.
Start runOnce(const std::string& program, const std::vector<std::string>& environment, const char* argument = nullptr)
{
    int out[2];
    if (pipe(out) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(argument), nullptr};
    std::vector<char*> envp;
    for (const std::string& entry : environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    const long long started = monotonicNs();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        std::fprintf(stderr, "cannot start %s: %s\n", program.c_str(), std::strerror(spawned));
        return {};
    }
    std::string line;
    char buffer[256];
    ssize_t got = 0;
    while ((got = read(out[0], buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
        if (got > 0)
            line.append(buffer, static_cast<std::size_t>(got));
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    long long painted = 0;
    long rss = -1;
    if (std::sscanf(line.c_str(), "%lld %ld", &painted, &rss) != 2) {
        std::fprintf(stderr, "%s printed no first paint (exit status %d)\n", program.c_str(), status);
        return {};
    }
    return {double(painted - started) / 1e6, rss};
}

void report(const char* what, std::vector<double> values, const char* unit)
{
    std::sort(values.begin(), values.end());
    std::printf("%-26s median %8.2f %s   min %8.2f   p90 %8.2f   max %8.2f   (%zu rounds)\n", what,
                values[values.size() / 2], unit, values.front(), values[values.size() * 9 / 10], values.back(),
                values.size());
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char* argv[])
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    namespace fs = std::filesystem;
    const fs::path here = fs::read_symlink("/proc/self/exe").parent_path();
    const std::string dravo = (here / "startup_probe_dravo").string();
    const std::string plain = (here / "startup_probe_plain").string();
    const std::string linked = (here / "startup_probe_plain_linked").string();

    char folderTemplate[] = "/tmp/dravo-startup-XXXXXX";
    if (!mkdtemp(folderTemplate))
        return 1;
    const fs::path home = folderTemplate;
    for (const char* sub : {"config", "data", "cache", "runtime"})
        fs::create_directories(home / sub);
    fs::permissions(home / "runtime", fs::perms::owner_all, fs::perm_options::replace);

    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string variable = *entry;
        static const char* replaced[] = {"HOME=", "XDG_CONFIG_HOME=", "XDG_DATA_HOME=", "XDG_CACHE_HOME=",
                                         "XDG_RUNTIME_DIR="};
        if (std::none_of(std::begin(replaced), std::end(replaced),
                         [&](const char* prefix) { return variable.rfind(prefix, 0) == 0; }))
            environment.push_back(variable);
    }
    environment.push_back("HOME=" + home.string());
    environment.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
    environment.push_back("XDG_DATA_HOME=" + (home / "data").string());
    environment.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
    environment.push_back("XDG_RUNTIME_DIR=" + (home / "runtime").string());
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY"))
        environment.push_back("QT_QPA_PLATFORM=offscreen");

    // Warm-up: the settings folders get filled and the files are in the page cache.
    if (runOnce(dravo, environment).ms < 0 || runOnce(plain, environment).ms < 0 ||
        runOnce(linked, environment).ms < 0) {
        fs::remove_all(home);
        return 1;
    }
    // Four programs in turn, the order rotating from round to round.
    enum { dravoStart, plainStart, menuStart, linkedStart, programs };
    std::vector<double> ms[programs], rss[programs];
    for (int round = 0; round < rounds; ++round) {
        for (int turn = 0; turn < programs; ++turn) {
            const int which = (round + turn) % programs;
            const Start start = which == dravoStart    ? runOnce(dravo, environment)
                                : which == plainStart  ? runOnce(plain, environment)
                                : which == menuStart   ? runOnce(plain, environment, "menu")
                                                       : runOnce(linked, environment);
            if (start.ms < 0) {
                fs::remove_all(home);
                return 1;
            }
            ms[which].push_back(start.ms);
            rss[which].push_back(double(start.rssKiB) / 1024.0);
        }
    }
    fs::remove_all(home);

    std::printf("Start-up to the first painted window, alternating rounds (%s)\n",
                std::getenv("DISPLAY") ? "display" : "offscreen");
    report("Dravo", ms[dravoStart], "ms ");
    report("plain Qt window", ms[plainStart], "ms ");
    report("plain window with menu bar", ms[menuStart], "ms ");
    report("plain window, Dravo's libs", ms[linkedStart], "ms ");
    report("Dravo memory", rss[dravoStart], "MiB");
    report("plain window memory", rss[plainStart], "MiB");
    report("plain, Dravo's libs, memory", rss[linkedStart], "MiB");
    std::printf("Dravo / plain window: %.2f× (medians); Dravo / plain window with menu bar: %.2f×\n",
                median(ms[dravoStart]) / median(ms[plainStart]), median(ms[dravoStart]) / median(ms[menuStart]));
    // The libraries' share and the program's own start.
    std::printf("plain window with Dravo's libraries / plain window: %.2f×; Dravo / plain window with Dravo's "
                "libraries: %.2f×\n",
                median(ms[linkedStart]) / median(ms[plainStart]), median(ms[dravoStart]) / median(ms[linkedStart]));
    return 0;
}
