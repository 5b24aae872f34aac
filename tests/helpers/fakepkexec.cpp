// A stand-in for pkexec that tests install setuid root: it "asks" by running the hook in the file
// "hook" beside it (when there is one) as the calling user with the command's arguments, then runs
// the command as root in "/" with a plain PATH, as pkexec does once a request is granted. A hook
// that exits 126 or 127 stands for a dismissed or refused request: nothing runs then.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string ownDirectory()
{
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return std::string();
    std::string self(path, size_t(length));
    return self.substr(0, self.rfind('/'));
}

int runHook(const std::string& hook, int argc, char** argv)
{
    if (::access(hook.c_str(), R_OK) != 0)
        return 0;
    const pid_t child = ::fork();
    if (child < 0)
        return 127;
    if (child == 0) {
        if (::setgid(::getgid()) != 0 || ::setuid(::getuid()) != 0)
            ::_exit(127);
        std::vector<char*> args {const_cast<char*>("/bin/sh"), const_cast<char*>(hook.c_str())};
        for (int i = 1; i < argc; ++i)
            args.push_back(argv[i]);
        args.push_back(nullptr);
        ::execv("/bin/sh", args.data());
        ::_exit(127);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return 127;
    return WEXITSTATUS(status);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 127;
    const int asked = runHook(ownDirectory() + "/hook", argc, argv);
    if (asked == 126 || asked == 127)
        return asked;
    if (::setgid(0) != 0 || ::setuid(0) != 0)
        return 127;
    ::clearenv();
    ::setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 1);
    if (::chdir("/") != 0)
        return 127;
    ::execv(argv[1], argv + 1);
    return 127;
}
