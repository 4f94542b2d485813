// What docs/deploy.md shows, run: the nginx example in front of two
// instances on loopback, and the systemd unit checked by systemd itself.
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/chart/raw_http.h"
#include "tests/chart/server_process.h"

// Runs the deployment pieces for real: nginx with the example site before two chart servers, the
// unit through systemd-analyze, and cmake --install into a scratch prefix. The nginx test rewrites
// the example's addresses and cache path, starts the proxy, sends requests through Get, and reads
// the instances' access logs once both have stopped. Each test works in a directory named after
// the process id and removes it at the end.
extern char** environ;

namespace {

using chart_test::ChartServer;
using chart_test::Connection;

// A file that cannot be opened gives an empty string, by which the unit test notices a missing
// unit.
std::string ReadFile(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Changes the first occurrence only. The ASSERT leaves just this function, so the caller carries
// on with the text unchanged and the test marked as failed.
void Replace(std::string& text, const std::string& from, const std::string& to)
{
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << "the example no longer has " << from;
    text.replace(at, from.size(), to);
}

// Binding to port 0, left by the zeroed address, lets the kernel choose; getsockname then tells
// which port it chose. The socket is closed so that nginx can bind the same number.
int FreeLoopbackPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// CMake's find_program stores a value ending in NOTFOUND when it finds nothing, so that counts as
// missing just as an empty path does.
bool Missing(const char* program)
{
    return std::string(program).empty() || std::string(program).ends_with("NOTFOUND");
}

// nginx in the foreground, in one process, with everything it writes in dir.
class Nginx {
public:
    Nginx(const std::string& dir, const std::string& siteConfig, int port) : dir_(dir), port_(port)
    {
        std::ofstream(dir + "/site.conf") << siteConfig;
        // With daemon and master process off, the spawned pid is the process that serves, which
        // the destructor's signal and wait depend on. The temp paths replace built-in defaults
        // that an ordinary user may be unable to write.
        std::ofstream(dir + "/nginx.conf") << "daemon off;\n"
                                              "master_process off;\n"
                                              "pid " + dir + "/nginx.pid;\n"
                                              "error_log " + dir + "/error.log;\n"
                                              "events { worker_connections 128; }\n"
                                              "http {\n"
                                              "  access_log off;\n"
                                              "  client_body_temp_path " + dir + "/body;\n"
                                              "  proxy_temp_path " + dir + "/proxy;\n"
                                              "  fastcgi_temp_path " + dir + "/fastcgi;\n"
                                              "  uwsgi_temp_path " + dir + "/uwsgi;\n"
                                              "  scgi_temp_path " + dir + "/scgi;\n"
                                              "  include " + dir + "/site.conf;\n"
                                              "}\n";
        // -e sends errors met before the configuration is read to the same log that Errors()
        // returns. The strings must outlive the pointers taken from them below.
        std::vector<std::string> argv = {QR_NGINX, "-p", dir, "-e", dir + "/error.log", "-c", dir + "/nginx.conf"};
        std::vector<char*> args;
        for (std::string& arg : argv) args.push_back(arg.data());
        args.push_back(nullptr);
        // posix_spawn does not search PATH, so QR_NGINX has to be a path. After a failure pid_
        // goes back to -1, which skips the wait and the destructor's kill.
        if (posix_spawn(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0) pid_ = -1;
        // Tries up to 100 times with 50 ms pauses, about 5 s, until the port accepts a connection.
        // Running out is not reported here; the test asserts on a connection of its own.
        for (int i = 0; i < 100 && pid_ > 0; ++i) {
            if (Connection(port_).Connected()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~Nginx()
    {
        // Without this guard kill could get -1, which signals every process the user may signal.
        if (pid_ <= 0) return;
        kill(pid_, SIGQUIT);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    std::string Errors() const { return ReadFile(dir_ + "/error.log"); }

private:
    std::string dir_;
    int port_;
    pid_t pid_ = -1;
};

chart_test::Answer Get(int port, const std::string& target, const std::string& headers = "")
{
    return chart_test::Exchange(port, "GET " + target + " HTTP/1.1\r\nHost: qr.example.org\r\n" + headers +
                                          "Connection: close\r\n\r\n");
}

TEST(Deploy, NginxExampleCachesAndSpreadsOverTwoInstances)
{
    if (Missing(QR_NGINX)) GTEST_SKIP() << "nginx is not installed (scripts/install-deps installs nginx-light); skipped";

    const std::string dir = testing::TempDir() + "chart_nginx_" + std::to_string(getpid());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir + "/cache");
    const std::string logs[2] = {dir + "/first.log", dir + "/second.log"};
    auto first = std::make_unique<ChartServer>(std::vector<std::string>{"--access-log", logs[0]});
    ChartServer second({"--access-log", logs[1]});
    ASSERT_GT(first->Port(), 0);
    ASSERT_GT(second.Port(), 0);

    std::string site = ReadFile(QR_DEPLOY_DIR "/nginx-qr-chart.conf");
    const int port = FreeLoopbackPort();
    Replace(site, "127.0.0.1:8081", "127.0.0.1:" + std::to_string(first->Port()));
    Replace(site, "127.0.0.1:8082", "127.0.0.1:" + std::to_string(second.Port()));
    Replace(site, "listen 80;", "listen 127.0.0.1:" + std::to_string(port) + ";");
    Replace(site, "/var/cache/nginx/qr-chart", dir + "/cache");
    Nginx nginx(dir, site, port);
    ASSERT_TRUE(Connection(port).Connected()) << "nginx did not start: " << nginx.Errors();

    // A picture, then the same from the cache.
    const std::string target = "/chart?cht=qr&chs=300x300&chld=M&chl=cached";
    const chart_test::Answer miss = Get(port, target);
    ASSERT_EQ(miss.status, 200) << nginx.Errors();
    EXPECT_EQ(miss.Header("Content-Type"), "image/png");
    EXPECT_EQ(miss.Header("X-Cache-Status"), "MISS");
    const chart_test::Answer hit = Get(port, target);
    EXPECT_EQ(hit.Header("X-Cache-Status"), "HIT");
    EXPECT_EQ(hit.body, miss.body);
    const chart_test::Answer notModified = Get(port, target, "If-None-Match: " + miss.Header("ETag").value_or("none") + "\r\n");
    EXPECT_EQ(notModified.status, 304);

    // The service's second face passes through too, and is cached the same way.
    const std::string qr = "/qr?text=cached&size=120&format=svg";
    const chart_test::Answer qrMiss = Get(port, qr);
    ASSERT_EQ(qrMiss.status, 200) << nginx.Errors();
    EXPECT_EQ(qrMiss.Header("Content-Type").value_or("").rfind("image/svg+xml", 0), 0u);
    EXPECT_EQ(Get(port, qr).Header("X-Cache-Status"), "HIT");

    // Distinct requests go to both instances.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(Get(port, "/chart?cht=qr&chs=100x100&chl=spread" + std::to_string(i)).status, 200);
    // POST passes through, uncached; refusals come through as they are.
    const std::string form = "chs=100x100&cht=qr&chld=M&chl=posted";
    const chart_test::Answer posted = chart_test::Exchange(
        port, "POST /chart HTTP/1.0\r\nHost: qr.example.org\r\nContent-Type: application/x-www-form-urlencoded\r\n"
              "Content-Length: " + std::to_string(form.size()) + "\r\n\r\n" + form);
    EXPECT_EQ(posted.status, 200);
    EXPECT_EQ(posted.Header("Content-Type"), "image/png");
    const chart_test::Answer bad = Get(port, "/chart?cht=qr&chs=0x0&chl=a");
    EXPECT_EQ(bad.status, 400);
    EXPECT_NE(bad.body.find("chs"), std::string::npos);
    EXPECT_EQ(Get(port, "/healthz").body, "ok\n");
    EXPECT_EQ(Get(port, "/other").status, 404);

    // The page and its files pass through with the service's headers, are
    // not kept by nginx, and a browser's revalidation gets 304.
    for (const std::string path : {"/", "/page.css", "/page.js"}) {
        const chart_test::Answer page = Get(port, path);
        ASSERT_EQ(page.status, 200) << path << ": " << nginx.Errors();
        EXPECT_EQ(page.Header("Cache-Control"), "no-cache") << path;
        EXPECT_TRUE(page.Header("Content-Security-Policy")) << path;
        EXPECT_EQ(page.Header("X-Cache-Status"), std::nullopt) << path;
        EXPECT_EQ(Get(port, path, "If-None-Match: " + page.Header("ETag").value_or("none") + "\r\n").status, 304) << path;
    }
    EXPECT_EQ(Get(port, "/page.html").status, 404);

    // One instance stops; the other answers for both.
    EXPECT_EQ(first->Stop(SIGTERM), 0);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Get(port, "/chart?cht=qr&chs=100x100&chl=failover" + std::to_string(i)).status, 200) << nginx.Errors();
    first.reset();
    second.Stop(SIGTERM);

    EXPECT_NE(ReadFile(logs[0]).find("GET /chart 200"), std::string::npos);
    EXPECT_NE(ReadFile(logs[1]).find("GET /chart 200"), std::string::npos);
    EXPECT_NE((ReadFile(logs[0]) + ReadFile(logs[1])).find("POST /chart 200"), std::string::npos);
    EXPECT_EQ((ReadFile(logs[0]) + ReadFile(logs[1])).find("cached"), std::string::npos) << "queries are not logged";
    std::filesystem::remove_all(dir);
}

TEST(Deploy, SystemdUnitIsValidAndHardened)
{
    const std::string unit = ReadFile(QR_UNIT_FILE);
    ASSERT_FALSE(unit.empty()) << QR_UNIT_FILE;
    // These text checks come before the skip and so run without systemd-analyze too. The newline
    // after CapabilityBoundingSet= demands an empty value, which leaves the service no
    // capabilities; MemoryMax= is checked for presence alone.
    for (const char* setting : {"DynamicUser=yes", "ProtectSystem=strict", "NoNewPrivileges=yes", "MemoryMax=",
                                "CapabilityBoundingSet=\n", "KillSignal=SIGTERM", "--port %i"})
        EXPECT_NE(unit.find(setting), std::string::npos) << setting;

    if (Missing(QR_SYSTEMD_ANALYZE)) GTEST_SKIP() << "systemd-analyze is not installed; the unit was not verified";
    // An instance of the template, pointing at the program just built.
    const std::string dir = testing::TempDir() + "chart_unit_" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    // systemd puts the part between @ and .service in place of %i, so this instance gets port
    // 8081.
    const std::string instance = dir + "/qr-chart-server@8081.service";
    std::string text = unit;
    const std::size_t start = text.find("ExecStart=") + std::string("ExecStart=").size();
    const std::size_t end = text.find("/qr-chart-server ", start) + std::string("/qr-chart-server").size();
    // If the program is not found, npos + 16 wraps round to 15, which lies before start when other
    // lines precede ExecStart=.
    ASSERT_LT(start, end);
    text.replace(start, end - start, QR_CHART_SERVER);
    std::ofstream(instance) << text;

    const chart_test::Finished verify = chart_test::RunProgram({QR_SYSTEMD_ANALYZE, "verify", instance});
    EXPECT_EQ(verify.exitCode, 0) << verify.output;
    const chart_test::Finished security =
        chart_test::RunProgram({QR_SYSTEMD_ANALYZE, "security", "--offline=true", "--no-pager", instance});
    const std::size_t overall = security.output.find("Overall exposure level for ");
    ASSERT_NE(overall, std::string::npos) << security.output;
    const std::size_t colon = security.output.find(": ", overall);
    ASSERT_NE(colon, std::string::npos) << security.output;
    // For a line ending in ".service: 1.3 OK" the number starts two characters after the colon's
    // position, and atof stops at the space. Text without a number gives 0.0, which the next check
    // refuses. Lower is tighter on systemd's scale of 0 to 10.
    const double level = std::atof(security.output.c_str() + colon + 2);
    EXPECT_GT(level, 0.0) << security.output.substr(overall, 80);
    EXPECT_LT(level, 2.0) << "systemd rates the unit's exposure " << level;
    std::filesystem::remove_all(dir);
}

TEST(Deploy, InstallPutsTheProgramAndTheUnitUnderThePrefix)
{
    const std::string prefix = testing::TempDir() + "chart_install_" + std::to_string(getpid());
    std::filesystem::remove_all(prefix);
    const chart_test::Finished install =
        chart_test::RunProgram({QR_CMAKE, "--install", QR_BINARY_DIR "/tools/chart-server", "--prefix", prefix});
    ASSERT_EQ(install.exitCode, 0) << install.output;
    EXPECT_TRUE(std::filesystem::exists(prefix + "/bin/qr-chart-server"));
    const std::string unit = ReadFile(prefix + "/lib/systemd/system/qr-chart-server@.service");
    // The unit has to point at the prefix given to the install command. The closing space makes
    // sure the path ends with the program's name.
    EXPECT_NE(unit.find("ExecStart=" + prefix + "/bin/qr-chart-server "), std::string::npos) << unit;
    std::filesystem::remove_all(prefix);
}

}  // namespace
