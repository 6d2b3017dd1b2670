// Downloading a 2 GiB file through the static directory layer against
// nginx serving the same file, side by side on loopback, with curl as the
// client; also the server's peak RSS growth during our download.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "bench_util.h"
#include "framework/server/kit/engine.h"

namespace fs = std::filesystem;
namespace kit = framework::server::kit;

namespace {

// The ULL suffix matters, since 2^31 does not fit a 32-bit int. A double holds the value exactly,
// so Download can compare sizes with !=.
constexpr std::uint64_t kSize = 2ULL << 30;

// The field is matched as a line prefix and must include its colon. std::stol skips the padding
// and stops at the unit, so "VmRSS:   5120 kB" gives 5120. Answers -1 if no line matches.
long StatusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
  }
  return -1;
}

// Bytes per second that curl reports for one download.
double Download(const std::string& url) {
  std::string out = benchutil::Capture("curl -s -o /dev/null -w '%{speed_download} %{size_download}' " + url);
  double speed = 0, size = 0;
  // The size check rejects error pages and cut-off transfers, whose speed would mean nothing. The
  // 0 returned for them cannot win the best-of-rounds maximum.
  if (std::sscanf(out.c_str(), "%lf %lf", &speed, &size) != 2 || size != static_cast<double>(kSize)) {
    std::fprintf(stderr, "download of %s failed: %s\n", url.c_str(), out.c_str());
    return 0;
  }
  return speed;
}

// Binding with port 0 lets the kernel pick a free port, which getsockname reads back. The socket
// is closed again so that nginx can bind the port itself.
int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace

int main() {
  fs::path dir = fs::temp_directory_path() / ("static_download_" + std::to_string(::getpid()));
  fs::create_directories(dir / "root");
  fs::create_directories(dir / "tmp");
  {
    // A sparse file: both servers read the same pages, and the disk stays out of it.
    int fd = ::open((dir / "root" / "big.mp4").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    // ftruncate sets the length without writing data, and the hole reads as zeros.
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(kSize)) != 0) return 1;
    ::close(fd);
  }

  // nginx, one worker, sendfile on.
  int nginx_port = FreePort();
  {
    // The stream lives in its own block, so the file is flushed and closed before the fork and
    // nginx reads it whole.
    std::ofstream conf(dir / "nginx.conf");
    // With no daemon and no master process, nginx serves from the very process forked below, so
    // its pid is the right one to signal and wait for. The temp paths keep its working files
    // inside our directory.
    conf << "worker_processes 1;\ndaemon off;\nmaster_process off;\nerror_log " << (dir / "error.log").string()
         << ";\npid " << (dir / "nginx.pid").string() << ";\nevents { worker_connections 64; }\nhttp {\n"
         << "  access_log off;\n  sendfile on;\n  tcp_nopush on;\n"
         << "  client_body_temp_path " << (dir / "tmp").string() << ";\n"
         << "  proxy_temp_path " << (dir / "tmp").string() << ";\n"
         << "  fastcgi_temp_path " << (dir / "tmp").string() << ";\n"
         << "  uwsgi_temp_path " << (dir / "tmp").string() << ";\n"
         << "  scgi_temp_path " << (dir / "tmp").string() << ";\n"
         << "  server { listen 127.0.0.1:" << nginx_port << "; root " << (dir / "root").string()
         << "; location /ftp/ { alias " << (dir / "root").string() << "/; } }\n}\n";
  }
  pid_t nginx = ::fork();
  if (nginx == 0) {
    ::execlp("nginx", "nginx", "-p", dir.c_str(), "-c", (dir / "nginx.conf").c_str(), static_cast<char*>(nullptr));
    // _exit skips the exit handlers and stdio buffers inherited from the parent, which still needs
    // them. It is reached only if nginx could not be started.
    _exit(127);
  }

  // Ours.
  kit::Options opts;
  kit::Engine engine(opts);
  // The prefix matches the nginx location, so both URLs have the same path.
  if (!engine.Root().Static("/ftp", dir / "root")) return 1;
  auto port = engine.Bind("127.0.0.1", 0);
  if (!port) return 1;
  // Serve occupies its thread while the downloads run. Bind comes first, so the port is already
  // known here.
  std::thread serving([&] { (void)engine.Serve(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // nginx start-up

  const std::string ours_url = "http://127.0.0.1:" + std::to_string(*port) + "/ftp/big.mp4";
  const std::string nginx_url = "http://127.0.0.1:" + std::to_string(nginx_port) + "/ftp/big.mp4";
  double best_ours = 0, best_nginx = 0;
  long rss_growth_kib = 0;
  for (int round = 0; round < 3; ++round) {
    double n = Download(nginx_url);
    long before = StatusKiB("VmRSS:");
    // The engine runs in this process, so its own status file shows the server's memory. Writing 5
    // sets VmHWM back to the current RSS, and the temporary stream closes at the end of the
    // statement, before the download starts. With 20000 KiB before and a peak of 23072, growth is
    // 3072 KiB.
    std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak
    double o = Download(ours_url);
    long peak = StatusKiB("VmHWM:");
    rss_growth_kib = std::max(rss_growth_kib, peak - before);
    std::printf("round %d: nginx %.0f MB/s, ours %.0f MB/s, peak RSS growth %ld KiB\n", round + 1, n / 1e6, o / 1e6,
                peak - before);
    std::fflush(stdout);
    best_nginx = std::max(best_nginx, n);
    best_ours = std::max(best_ours, o);
  }

  // Stop has to come before the join, which waits for Serve to return.
  engine.Stop();
  serving.join();
  ::kill(nginx, SIGTERM);
  ::waitpid(nginx, nullptr, 0);
  // Removed only after nginx has been waited for, as its log and pid file lie in here.
  fs::remove_all(dir);
  std::printf("nginx %.0f MB/s, ours %.0f MB/s, peak RSS growth %.1f MiB (goal < 16)\n", best_nginx / 1e6,
              best_ours / 1e6, rss_growth_kib / 1024.0);
  std::printf("static_download: ratio %.3f (goal 0.95)\n", best_nginx > 0 ? best_ours / best_nginx : 0.0);
  return 0;
}
