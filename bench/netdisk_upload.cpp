// UploadFile of a large file to the fake drive over loopback TLS, end to end
// (digests included), against a bare libcurl program doing the same work:
// read the file, compute the same digests, precreate, post the same 4 MiB
// multipart parts over one reused connection, create. Each side runs in a
// process of its own (the fake in a third), so our peak RSS is measured
// alone. Ratio = reference time / our time.
#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fakes/netdisk/fake_netdisk.h"
#include "tools/netdisk/client.h"

namespace {

// Only printed next to the ratio at the end; missing it does not change the exit status.
constexpr double kGoal = 0.85;
// 65536 KiB, in the unit Linux uses for ru_maxrss. The default 256 MiB file is four times this, so
// a client holding the whole file in memory would exceed it.
constexpr long kRssLimitKiB = 64 * 1024;
// The digest pass and the upload pass of the reference both step by this size, so blocks[i] is the
// digest of the bytes sent as part i.
constexpr std::size_t kBlock = 4'194'304;
constexpr const char* kToken = "bench-access-token";
constexpr const char* kUserAgent = "pan.baidu.com";

// StartFake fills this by position from the lines its child writes, so the member order must match
// the order of those lines.
struct Peer {
  std::string base_url;
  std::string ca_file;
  std::string app_key, secret_key;
};

// High half of each byte first: 0xAF becomes "af", so n bytes give 2n characters.
std::string Hex(const unsigned char* d, unsigned n) {
  static constexpr char k[] = "0123456789abcdef";
  std::string s;
  for (unsigned i = 0; i < n; ++i) {
    s += k[d[i] >> 4];
    s += k[d[i] & 15];
  }
  return s;
}

// Owns its context and frees it on destruction. Use it in place: an implicit copy would share the
// pointer and free it twice.
struct Md5 {
  EVP_MD_CTX* c = EVP_MD_CTX_new();
  Md5() { EVP_DigestInit_ex(c, EVP_md5(), nullptr); }
  ~Md5() { EVP_MD_CTX_free(c); }
  void Update(const char* p, std::size_t n) { EVP_DigestUpdate(c, p, n); }
  // Ends the digest, so no Update may follow. MD5 sets n to 16, giving 32 hex characters.
  std::string Final() {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_DigestFinal_ex(c, d, &n);
    return Hex(d, n);
  }
};

// ---- the reference: bare libcurl --------------------------------------------

size_t Collect(char* p, size_t s, size_t n, void* out) {
  static_cast<std::string*>(out)->append(p, s * n);
  // Any count other than the bytes offered would make libcurl abort the transfer.
  return s * n;
}

std::string Escape(CURL* h, const std::string& s) {
  char* e = curl_easy_escape(h, s.c_str(), static_cast<int>(s.size()));
  std::string out(e);
  curl_free(e);
  return out;
}

// True means the transfer completed, whatever the HTTP status; callers judge the reply's JSON. The
// reply is cleared first because Collect only appends.
bool Perform(CURL* h, const std::string& url, std::string& reply) {
  reply.clear();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);
  return curl_easy_perform(h) == CURLE_OK;
}

// Reads the file twice: once for the digests precreate needs up front, once to send the parts. A
// missing JSON member throws, nothing catches it, and the child's abnormal end reaches InChild as
// a failed run.
bool ReferenceUpload(const Peer& peer, const std::string& local, const std::string& net) {
  int fd = open(local.c_str(), O_RDONLY);
  if (fd < 0) return false;
  off_t size = lseek(fd, 0, SEEK_END);
  std::vector<char> buf(kBlock);
  Md5 whole, slice;
  std::vector<std::string> blocks;
  for (off_t off = 0; off < size;) {
    ssize_t n = pread(fd, buf.data(), kBlock, off);
    if (n <= 0) return false;
    whole.Update(buf.data(), static_cast<std::size_t>(n));
    Md5 b;
    b.Update(buf.data(), static_cast<std::size_t>(n));
    blocks.push_back(b.Final());
    // The slice digest covers the first 262144 bytes, or the whole file when it is shorter, so
    // only the first block feeds it.
    if (off == 0) slice.Update(buf.data(), std::min<std::size_t>(static_cast<std::size_t>(n), 262'144));
    off += n;
  }
  std::string md5 = whole.Final(), slice_md5 = slice.Final();
  std::string list = nlohmann::json(blocks).dump();

  CURL* h = curl_easy_init();
  curl_easy_setopt(h, CURLOPT_CAINFO, peer.ca_file.c_str());
  curl_slist* ua = curl_slist_append(nullptr, (std::string("User-Agent: ") + kUserAgent).c_str());
  std::string reply;
  std::string form = "autoinit=1&block_list=" + Escape(h, list) + "&content-md5=" + md5 +
                     "&isdir=0&path=" + Escape(h, net) + "&rtype=3&size=" + std::to_string(size) +
                     "&slice-md5=" + slice_md5;
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, ua);
  // libcurl keeps the pointer without copying, so form must outlive the request; the same holds
  // for create below.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, form.c_str());
  if (!Perform(h, peer.base_url + "/rest/2.0/xpan/file?method=precreate&access_token=" + kToken, reply)) return false;
  auto pre = nlohmann::json::parse(reply);
  std::string upload_id = pre.at("uploadid").get<std::string>();
  auto seqs = pre.at("block_list");
  // The header list applies to precreate only; the parts and create go out without it.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);

  for (std::size_t i = 0; i < blocks.size(); ++i) {
    // Part 2, for example, starts at 2 * 4194304 = 8388608; the last part may be shorter.
    ssize_t n = pread(fd, buf.data(), kBlock, static_cast<off_t>(i * kBlock));
    if (n < 0) return false;
    curl_mime* mime = curl_mime_init(h);
    curl_mimepart* part = curl_mime_addpart(mime);
    curl_mime_name(part, "file");
    curl_mime_filename(part, net.c_str());
    // The mime part takes its own copy of the bytes, so buf can be refilled for the next part.
    curl_mime_data(part, buf.data(), static_cast<std::size_t>(n));
    curl_easy_setopt(h, CURLOPT_MIMEPOST, mime);
    std::string url = peer.base_url + "/rest/2.0/pcs/superfile2?access_token=" + kToken +
                      "&method=upload&partseq=" + std::to_string(seqs.at(i).get<long long>()) +
                      "&path=" + Escape(h, net) + "&type=tmpfile&uploadid=" + Escape(h, upload_id);
    bool ok = Perform(h, url, reply);
    curl_mime_free(mime);
    // The server's digest of the part must equal the one computed in the first pass.
    if (!ok || nlohmann::json::parse(reply).at("md5").get<std::string>() != blocks[i]) return false;
  }
  close(fd);

  std::string create = "block_list=" + Escape(h, list) +
                       "&exif_info=&is_revision=0&isdir=0&local_ctime=0&"
                       "local_mtime=0&mode=0&path=" +
                       Escape(h, net) + "&rtype=0&size=" + std::to_string(size) + "&uploadid=" + Escape(h, upload_id) +
                       "&zip_quality=0&zip_sign=";
  // Drops the handle's pointer to the last mime, already freed, before the handle turns back to a
  // plain form post.
  curl_easy_setopt(h, CURLOPT_MIMEPOST, nullptr);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, create.c_str());
  // A reply without "errno" reads as -1 and so counts as failure.
  bool ok = Perform(h, peer.base_url + "/rest/2.0/xpan/file?method=create&access_token=" + kToken, reply) &&
            nlohmann::json::parse(reply).value("errno", -1) == 0;
  curl_easy_cleanup(h);
  curl_slist_free_all(ua);
  return ok;
}

// ---- ours -------------------------------------------------------------------

bool OurUpload(const Peer& peer, const std::string& local, const std::string& net) {
  tools::netdisk::Settings s;
  s.oauth_host = s.api_host = s.upload_host = peer.base_url;
  s.ca_file = peer.ca_file;
  auto client = tools::netdisk::NewNetdiskClient(peer.app_key, peer.secret_key, "sign", s);
  auto r = client.UploadFile(tools::request::Context(), kToken, local, net);
  if (!r) std::fprintf(stderr, "upload: %s\n", r.error().Text().c_str());
  return r.has_value();
}

// ---- processes --------------------------------------------------------------

struct Run {
  double seconds = 0;
  long max_rss_kib = 0;
  bool ok = false;
};

// The child times only work(), leaving out fork and exit, and sends the seconds through the pipe;
// its exit code carries success. wait4 returns the usage of that one child, so runs do not mix
// their peaks.
template <typename F>
Run InChild(F work) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    auto t0 = std::chrono::steady_clock::now();
    bool ok = work();
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    (void)!write(fds[1], &secs, sizeof secs);
    // Skips exit handlers and stdio flushing, so output still buffered from the parent is not
    // printed twice.
    _exit(ok ? 0 : 1);
  }
  // With the parent's copy closed, the read below sees end of file if the child dies before
  // writing, and seconds stays 0.
  close(fds[1]);
  Run run;
  (void)!read(fds[0], &run.seconds, sizeof run.seconds);
  close(fds[0]);
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  run.max_rss_kib = ru.ru_maxrss;
  return run;
}

// Starts the fake drive in a child process; answers its address and CA file.
pid_t StartFake(Peer& peer, int& keep_alive_fd) {
  // "up" brings the fake's details to the parent. Nothing is ever written to "down": its closing
  // tells the child to stop.
  int up[2], down[2];
  if (pipe(up) != 0 || pipe(down) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(up[0]);
    // Holding its own write end would keep the child's read loop from ever seeing end of file.
    close(down[1]);
    fakes::netdisk::FakeNetdisk fake;
    if (!fake.Start()) _exit(1);
    fake.AddAccessToken(kToken);
    std::string info = fake.BaseUrl() + "\n" + fake.CaFile() + "\n" + fake.GetOptions().app_key + "\n" +
                       fake.GetOptions().secret_key + "\n";
    (void)!write(up[1], info.data(), info.size());
    // The parent reads until end of file, so this close is what lets it go on.
    close(up[1]);
    char c;
    while (read(down[0], &c, 1) > 0) {
    }
    fake.Stop();
    _exit(0);
  }
  close(up[1]);
  close(down[0]);
  std::string info;
  char chunk[512];
  ssize_t n;
  while ((n = read(up[0], chunk, sizeof chunk)) > 0) info.append(chunk, static_cast<std::size_t>(n));
  close(up[0]);
  std::vector<std::string> lines;
  for (std::size_t at = 0, nl; (nl = info.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(info.substr(at, nl - at));
  // A fake that failed to start wrote nothing, which leaves no lines.
  if (lines.size() < 4) return -1;
  peer = {lines[0], lines[1], lines[2], lines[3]};
  keep_alive_fd = down[1];
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t mib = argc > 1 ? static_cast<std::size_t>(std::atol(argv[1])) : 256;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 3;

  auto dir = std::filesystem::temp_directory_path() / fmt::format("stelvo-bench-netdisk-{}", getpid());
  std::filesystem::create_directories(dir);
  std::string local = (dir / "upload.bin").string();
  {
    std::vector<char> chunk(1 << 20);
    // A fixed seed gives the same file contents on every run. It must not be zero, since the
    // xorshift steps below would then yield only zeros.
    std::uint64_t x = 88172645463325252ULL;
    FILE* f = std::fopen(local.c_str(), "wb");
    for (std::size_t i = 0; i < mib; ++i) {
      for (auto& c : chunk) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = static_cast<char>(x);
      }
      std::fwrite(chunk.data(), 1, chunk.size(), f);
    }
    std::fclose(f);
  }

  Peer peer;
  int keep_alive = -1;
  pid_t fake = StartFake(peer, keep_alive);
  if (fake < 0) {
    std::fprintf(stderr, "fake drive did not start\n");
    return 1;
  }

  std::vector<double> ours, ref;
  long peak = 0;
  bool ok = true;
  for (int r = 0; r < rounds; ++r) {
    // The round number in the remote path gives each upload a new target. The two sides run one
    // after the other, never at once.
    Run a = InChild([&] { return ReferenceUpload(peer, local, fmt::format("/bench/ref-{}.bin", r)); });
    Run b = InChild([&] { return OurUpload(peer, local, fmt::format("/bench/ours-{}.bin", r)); });
    ok = ok && a.ok && b.ok;
    ref.push_back(a.seconds);
    ours.push_back(b.seconds);
    peak = std::max(peak, b.max_rss_kib);
    std::printf("round %d: reference %.3f s, ours %.3f s (peak RSS %ld KiB)\n", r + 1, a.seconds, b.seconds,
                b.max_rss_kib);
  }
  // Upload children inherited this descriptor too, but InChild has waited for them, so this closes
  // the last write end and the fake stops. Waiting before closing would hang.
  close(keep_alive);
  waitpid(fake, nullptr, 0);
  std::filesystem::remove_all(dir);

  std::sort(ours.begin(), ours.end());
  std::sort(ref.begin(), ref.end());
  // Three rounds take index 1 of the sorted times; four take index 2, the upper middle. At least
  // one round is needed. A reference of 1.0 s against 1.25 s gives 0.80, below the goal.
  double ratio = ref[ref.size() / 2] / ours[ours.size() / 2];
  std::printf("file %zu MiB; median reference %.3f s, median ours %.3f s\n", mib, ref[ref.size() / 2],
              ours[ours.size() / 2]);
  std::printf("peak RSS of ours: %ld KiB (limit %ld KiB): %s\n", peak, kRssLimitKiB,
              peak < kRssLimitKiB ? "ok" : "OVER");
  if (!ok) std::printf("an upload failed\n");
  std::printf("netdisk_upload: ratio %.2f (goal %.2f)\n", ratio, kGoal);
  // Failed uploads or too much memory fail the run; a low ratio does not.
  return ok && peak < kRssLimitKiB ? 0 : 1;
}
