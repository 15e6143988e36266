#include "CatalogTestSupport.h"

#include "support/TestSupport.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace catalogtest {

LoopbackServer::LoopbackServer(const std::string& root)
{
    char logTemplate[] = "/tmp/catalog-httpd-log-XXXXXX";
    int logFd = mkstemp(logTemplate);
    if (logFd < 0) {
        throw std::runtime_error("mkstemp failed");
    }
    close(logFd);
    logPath = logTemplate;

    int out[2];
    if (pipe(out) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const std::string script = std::string(MORVANE_TEST_DIR) + "/catalog/httpd.py";
    pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execlp("python3", "python3", script.c_str(), root.c_str(), logPath.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') {
        line += c;
    }
    close(out[0]);
    port = line.empty() ? 0 : std::stoi(line);
    if (port == 0) {
        throw std::runtime_error("the loopback server did not start");
    }
}

LoopbackServer::~LoopbackServer()
{
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    std::remove(logPath.c_str());
}

std::string LoopbackServer::url() const
{
    return "http://127.0.0.1:" + std::to_string(port) + "/";
}

std::string LoopbackServer::requests() const
{
    return testsupport::readFile(logPath);
}

std::string writeFixture(const std::string& name, const std::string& content)
{
    // Fixtures stay until the process ends: a record may name its file in messages.
    static auto* dir = new testsupport::TempDir;
    const std::string path = *dir / name;
    testsupport::writeFile(path, content);
    return path;
}

std::string dataFile(const std::string& name)
{
    return std::string(MORVANE_TEST_DIR) + "/catalog/data/" + name;
}

}  // namespace catalogtest
